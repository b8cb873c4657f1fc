/*
 * The GFWX block coder and stream layout (codec/gfwx_coder.h). After the
 * planes are lifted and quantised, the coefficients are sent pass by pass,
 * coarsest step first; each pass cuts the three planes into square blocks
 * of step x 2^blockSize samples and sends a table of block lengths in words
 * followed by the blocks. Every block is coded with fresh adaptive state, so
 * the blocks of one pass are independent: large passes are coded by the
 * workers of the codec's crew, each run of blocks into its own part of the
 * output, and the parts are moved together in block order, which gives the
 * bytes of a serial run. The three planes are lifted side by side the same
 * way. The decoder mirrors the encoder per coefficient.
 */
#include "codec/gfwx_coder.h"

#include <algorithm>
#include <array>
#include <sched.h>
#include <atomic>
#include <immintrin.h>
#include <cstring>
#include <thread>
#include <vector>

#include "codec/gfwx_bits.h"
#include "codec/gfwx_quantiser.h"
#include "primitives/cpu_features.h"
#include "primitives/primitives.h"

namespace
{

using quor::gfwx::BitReader;
using quor::gfwx::BitWriter;

/* Quality of a lossless frame; lossy frames carry samples boosted x8. */
constexpr uint32_t kLossless = 1024;
constexpr uint32_t kBoost = 8;
/* Contexts square magnitudes clipped to this. */
constexpr uint32_t kClip = 4096;

/* Frames of fewer pixels, and passes with fewer coefficients, are coded on
 * the caller's thread alone. One thread codes a frame under a megapixel in
 * a few milliseconds; in a live session (a frame every 33 ms, the workers
 * asleep in between) spreading it over the crew cost a fifth to a third
 * more CPU for at most 2 ms less wall time. */
constexpr uint64_t kParallelPixels = 1u << 20;
constexpr uint64_t kParallelCoefficients = 1u << 16;
constexpr unsigned kMaxWorkers = ORU_GFWX_CREW_MAX_WORKERS;

/* What every block of a frame shares. */
struct Frame
{
    uint32_t width;
    uint32_t height;
    uint32_t blockSize;
    int encoder;
    uint32_t quality[3]; /* per channel: luma's, then chroma's twice */
    uint32_t maxQuality;
    bool plain;         /* the generic block loop and separate plane passes */
    int16_t* planes[3]; /* Y, Co, Cg */
    uint32_t topStep;   /* the first (coarsest) pass's step */
    OruGfwxCrew* crew;  /* workers for large passes, or NULL */
};

/* The blocks of one pass. */
struct Pass
{
    uint32_t step;
    uint64_t edge;   /* block edge in samples: step x 2^blockSize */
    uint64_t across; /* blocks per row */
    uint64_t down;   /* blocks per column */
    uint64_t count;  /* across x down x 3 */
};

/* One block: its channel and region (x1, y1 exclusive), in samples. */
struct Block
{
    int channel;
    uint32_t x0, y0, x1, y1;
    bool dc; /* the first pass's top-left block: the DC goes first */
};

bool ParamsOk(const OruGfwxCoderParams* p)
{
    return p && p->quality >= 1 && p->quality <= kLossless && p->chromaScale >= 1 &&
           p->blockSize >= 1 && p->blockSize <= ORU_GFWX_CODER_MAX_BLOCK_SIZE && p->width >= 1 &&
           p->height >= 1 && p->width <= ORU_GFWX_CODER_MAX_DIMENSION &&
           p->height <= ORU_GFWX_CODER_MAX_DIMENSION;
}

uint32_t MaxQuality(const OruGfwxCoderParams* p)
{
    return p->quality == kLossless ? kLossless : kLossless * kBoost;
}

Frame MakeFrame(const OruGfwxCoderParams* p, int16_t* planes)
{
    Frame f{};
    f.width = p->width;
    f.height = p->height;
    f.blockSize = p->blockSize;
    f.encoder = p->encoder;
    const uint32_t chroma =
        std::max<uint32_t>(1, (p->quality + p->chromaScale / 2) / p->chromaScale);
    f.quality[0] = p->quality;
    f.quality[1] = f.quality[2] = chroma;
    f.maxQuality = MaxQuality(p);
    f.plain = p->plain != 0;
    f.crew = p->crew;
    const size_t size = static_cast<size_t>(p->width) * p->height;
    for (int c = 0; c < 3; c++)
        f.planes[c] = planes + c * size;
    f.topStep = 1;
    while (f.topStep * 2 < p->width || f.topStep * 2 < p->height)
        f.topStep *= 2;
    return f;
}

Pass MakePass(const Frame& f, uint32_t step)
{
    Pass pass{};
    pass.step = step;
    pass.edge = static_cast<uint64_t>(step) << f.blockSize;
    pass.across = (f.width + pass.edge - 1) / pass.edge;
    pass.down = (f.height + pass.edge - 1) / pass.edge;
    pass.count = pass.across * pass.down * 3;
    return pass;
}

Block BlockOf(const Frame& f, const Pass& pass, uint64_t index)
{
    const uint64_t perChannel = pass.across * pass.down;
    Block b{};
    b.channel = static_cast<int>(index / perChannel);
    const uint64_t bx = index % pass.across;
    const uint64_t by = (index / pass.across) % pass.down;
    b.x0 = static_cast<uint32_t>(bx * pass.edge);
    b.y0 = static_cast<uint32_t>(by * pass.edge);
    b.x1 = static_cast<uint32_t>(std::min<uint64_t>(b.x0 + pass.edge, f.width));
    b.y1 = static_cast<uint32_t>(std::min<uint64_t>(b.y0 + pass.edge, f.height));
    b.dc = pass.step == f.topStep && bx == 0 && by == 0;
    return b;
}

/* Number of coefficients of a pass, for the choice of workers. */
uint64_t PassCoefficients(const Frame& f, uint32_t step)
{
    const uint64_t across = (f.width + step - 1) / step;
    const uint64_t down = (f.height + step - 1) / step;
    const uint64_t coarser = ((f.width + 2 * step - 1) / (2 * step)) *
                             static_cast<uint64_t>((f.height + 2 * step - 1) / (2 * step));
    return 3 * (across * down - coarser);
}

/* ---- Adaptive state ---- */

uint32_t Magnitude(int32_t v) { return BitWriter::Magnitude(v); }

/* Mean magnitude and mean clipped square of the neighbourhood of (x, y)
 * (block-relative) at step s, weighted, in 1/16 units: the coarser
 * coefficient of the same orientation, the siblings above and to the left,
 * and same-level neighbours two and four steps away. Reads only inside the
 * block and only what the decoder has by then. */
void Context(const int16_t* plane, uint32_t width, const Block& b, uint32_t x, uint32_t y,
             uint32_t s, uint32_t* m1, uint32_t* m2)
{
    const int16_t* origin = plane + static_cast<size_t>(b.y0) * width + b.x0;
    const uint32_t blockWidth = b.x1 - b.x0;
    uint32_t sumA = 0, sumB = 0, n = 0;
    auto add = [&](uint32_t px, uint32_t py, uint32_t w)
    {
        const uint32_t a = Magnitude(origin[static_cast<size_t>(py) * width + px]);
        const uint32_t clipped = std::min(a, kClip);
        sumA += a * w;
        sumB += clipped * clipped * w;
        n += w;
    };
    uint32_t ax = x - (x & 2 * s) + (x & s);
    if (b.x0 + ax >= b.x1)
        ax -= 2 * s;
    uint32_t ay = y - (y & 2 * s) + (y & s);
    if (b.y0 + ay >= b.y1)
        ay -= 2 * s;
    add(ax, ay, 2);
    if ((y & s) && (x | s) < blockWidth)
    {
        add(x | s, y - s, 2);
        if (x & s)
            add(x - s, y, 2);
    }
    /* Rings two and four steps away, the nearer one weighing double. */
    for (uint32_t d = 2 * s, w = 2; w > 0 && x >= d && y >= d; d *= 2, w /= 2)
    {
        add(x, y - d, 2 * w);
        add(x - d, y, 2 * w);
        add(x - d, y - d, w);
        if (x + d < blockWidth)
            add(x + d, y - d, w);
    }
    *m1 = (16 * sumA + n / 2) / n;
    *m2 = (16 * sumB + n / 2) / n;
}

/* The code of one value from the context: signed or interleaved, and k. */
struct Code
{
    bool isSigned;
    uint32_t k;
};

Code ChooseCode(uint32_t s2, uint32_t m2, bool chroma)
{
    const uint32_t t = chroma ? 250 : 100;
    if (s2 < 2 * m2 + t)
        return {false, 0};
    if (s2 < 2 * m2 + 950)
        return {false, 1};
    if (s2 < 3 * m2 + 3000)
        return s2 < 5 * m2 + 400 ? Code{true, 1} : Code{false, 2};
    if (s2 < 3 * m2 + 12000)
        return s2 < 5 * m2 + 3000 ? Code{true, 2} : Code{false, 3};
    if (s2 < 4 * m2 + 44000)
        return s2 < 6 * m2 + 12000 ? Code{true, 3} : Code{false, 4};
    return {true, 4};
}

/* Run-length code after a fast-mode update of the mean magnitude. */
uint32_t FastRunCoder(uint32_t m1) { return 4 - (m1 >= 1) - (m1 >= 2) - (m1 >= 4) - (m1 >= 8); }

uint32_t ContextRunCoder(uint32_t quality, uint32_t m1, uint32_t m2, uint32_t s2)
{
    if (quality == kLossless)
        return m1 < 2 ? 1 : 0;
    if (m1 < 4 && m2 < 2)
        return 4;
    if (m1 < 8 && m2 < 4)
        return 3;
    if (2 * s2 < 3 * m2 + 48)
        return 2;
    if (2 * s2 < 5 * m2 + 32)
        return 1;
    return 0;
}

/* The state of one block, shared by the encoder and decoder so that both
 * take the same decisions. */
struct BlockState
{
    BlockState(const Frame& f, const Block& b, uint32_t s)
        : plane(f.planes[b.channel]), width(f.width), block(b), step(s),
          quality(f.quality[b.channel]), chroma(b.channel > 0), mode(f.encoder)
    {
        if (mode == ORU_GFWX_ENCODER_TURBO)
            runCoder = (quality * step < 2048 && step < 2048) ? 1 : 0;
    }

    bool Turbo() const { return mode == ORU_GFWX_ENCODER_TURBO; }
    bool Contextual() const { return mode == ORU_GFWX_ENCODER_CONTEXTUAL; }

    /* Before coding the value at (x, y): the context's statistics (the
     * fast mode keeps its running ones) and the code they choose. */
    Code Prepare(uint32_t x, uint32_t y)
    {
        if (Contextual())
            Context(plane, width, block, x, y, step, &m1, &m2);
        s2 = m1 * m1;
        return ChooseCode(s2, m2, chroma);
    }

    /* After coding v (the value as sent): the statistics and the run mode.
     * Run mode is entered after an explicit zero and left after a run ends
     * with a non-zero value. */
    void Learn(int32_t v)
    {
        const bool rethink = (v == 0) == (runCoder == 0);
        if (Contextual())
        {
            if (rethink)
                runCoder = ContextRunCoder(quality, m1, m2, s2);
            return;
        }
        const uint32_t t = Magnitude(v);
        const uint32_t clipped = std::min(t, kClip);
        m1 = ((15 * m1 + 7) >> 4) + t;
        m2 = ((15 * m2 + 7) >> 4) + clipped * clipped;
        if (rethink)
            runCoder = FastRunCoder(m1);
    }

    /* Calls f(x, y) for every coefficient of the block in scan order, with
     * block-relative coordinates. */
    template <typename F> void Scan(F f) const
    {
        const uint32_t w = block.x1 - block.x0;
        const uint32_t h = block.y1 - block.y0;
        int16_t* origin = plane + static_cast<size_t>(block.y0) * width + block.x0;
        for (uint32_t y = 0; y < h; y += step)
        {
            const bool oddRow = (y & step) != 0;
            const uint32_t advance = oddRow ? step : 2 * step;
            int16_t* row = origin + static_cast<size_t>(y) * width;
            for (uint32_t x = oddRow ? 0 : step; x < w; x += advance)
                f(x, y, row + x);
        }
    }

    int16_t* plane;
    uint32_t width;
    Block block;
    uint32_t step;
    uint32_t quality;
    bool chroma;
    int mode;
    uint32_t m1 = 0, m2 = 0, s2 = 0;
    uint32_t runCoder = 0;
};

/* ---- Encoder ---- */

void WriteValue(BitWriter& w, const Code& code, int32_t v)
{
    if (code.isSigned)
        w.Signed(v, code.k);
    else
        w.Interleaved(v, code.k);
}

void EncodeBlock(BitWriter& w, const Frame& f, const Block& b, uint32_t s)
{
    BlockState st(f, b, s);
    if (b.dc)
        w.Signed(st.plane[static_cast<size_t>(b.y0) * f.width + b.x0], 4);
    uint32_t run = 0;
    st.Scan(
        [&](uint32_t x, uint32_t y, int16_t* at)
        {
            int32_t v = *at;
            if (st.runCoder && v == 0)
            {
                run++;
                return;
            }
            if (st.Turbo())
            {
                if (st.runCoder)
                {
                    w.Golomb(run, 1);
                    run = 0;
                    w.Interleaved(v < 0 ? v + 1 : v, 1);
                }
                else
                    w.Interleaved(v, 1);
                return;
            }
            if (st.runCoder)
            {
                w.Golomb(run, st.runCoder);
                run = 0;
                if (v < 0)
                    v++;
            }
            WriteValue(w, st.Prepare(x, y), v);
            st.Learn(v);
        });
    if (run > 0)
        w.Golomb(run, st.runCoder);
    w.Flush();
}

/* The block coder a frame uses (below, after the decoder). */
void EncodeAnyBlock(BitWriter& w, const Frame& f, const Block& b, uint32_t s);

/* The processors this thread may run on (a process confined to fewer cores
 * than the machine has gets no more workers than it can run). */
unsigned Cores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0)
        return std::max(1, CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

bool LargeFrame(const Frame& f)
{
    return static_cast<uint64_t>(f.width) * f.height >= kParallelPixels;
}

unsigned WorkersFor(const Frame& f, const Pass& pass)
{
    if (!LargeFrame(f) || PassCoefficients(f, pass.step) < kParallelCoefficients || pass.count < 2)
        return 1;
    return static_cast<unsigned>(std::min<uint64_t>({Cores(), kMaxWorkers, pass.count}));
}

/* The three planes are transformed side by side when they are large. */
unsigned PlaneWorkers(const Frame& f)
{
    if (!LargeFrame(f))
        return 1;
    return std::min(3u, Cores());
}

/* Runs job(chunk) for chunks 0 .. chunks - 1 on up to `workers` threads
 * (the caller's among them) of the frame's crew, each chunk on exactly one
 * thread. */
template <typename Job> void RunChunks(const Frame& f, size_t chunks, unsigned workers, Job job)
{
    OruGfwxCrew_Run(
        f.crew, chunks, workers,
        [](void* context, size_t chunk) { (*static_cast<Job*>(context))(chunk); }, &job);
}

/* Chunk i of a pass holds blocks [First(i), First(i + 1)): one chunk on a
 * single thread, a few per worker otherwise, so that uneven blocks even
 * out. */
struct Chunking
{
    Chunking(uint64_t blocks, unsigned workers)
        : count(blocks),
          chunks(workers < 2 ? 1 : static_cast<size_t>(std::min<uint64_t>(blocks, 4 * workers)))
    {
    }
    uint64_t First(size_t i) const { return count * i / chunks; }
    uint64_t count;
    size_t chunks;
};

/* Codes the blocks of one pass into out (capacityWords words after the
 * pass's length table, which is at table). Each chunk of blocks writes into
 * its own equal slice of out; the slices are then moved together in block
 * order, which gives the bytes of a serial run. When a chunk outgrows its
 * slice the pass is coded again serially, straight into out, so a stream
 * that fits never fails. The number of words written, or -1 when the pass
 * does not fit. */
int64_t EncodePass(const Frame& f, const Pass& pass, uint8_t* table, uint8_t* out,
                   size_t capacityWords)
{
    const unsigned workers = WorkersFor(f, pass);
    const Chunking chunking(pass.count, workers);
    const size_t slice = capacityWords / chunking.chunks;
    std::vector<size_t> used(chunking.chunks, 0);
    std::atomic<bool> overflow{false};
    auto codeChunk = [&](uint64_t first, uint64_t end, uint8_t* at, size_t words) -> int64_t
    {
        size_t total = 0;
        for (uint64_t i = first; i < end; i++)
        {
            BitWriter w(at + 4 * total, words - total);
            EncodeAnyBlock(w, f, BlockOf(f, pass, i), pass.step);
            if (w.Overflow())
                return -1;
            quor::gfwx::StoreWord(table + 4 * i, static_cast<uint32_t>(w.Words()));
            total += w.Words();
        }
        return static_cast<int64_t>(total);
    };
    if (chunking.chunks == 1)
        return codeChunk(0, pass.count, out, capacityWords);

    RunChunks(f, chunking.chunks, workers,
              [&](size_t chunk)
              {
                  const int64_t n = codeChunk(chunking.First(chunk), chunking.First(chunk + 1),
                                              out + 4 * slice * chunk, slice);
                  if (n < 0)
                      overflow = true;
                  else
                      used[chunk] = static_cast<size_t>(n);
              });
    if (overflow)
        return codeChunk(0, pass.count, out, capacityWords);
    /* Every chunk stayed inside its slice, so each one's new place ends
     * before the next one's slice begins. */
    size_t at = 0;
    for (size_t chunk = 0; chunk < chunking.chunks; chunk++)
    {
        if (used[chunk] > 0 && at != slice * chunk)
            memmove(out + 4 * at, out + 4 * slice * chunk, 4 * used[chunk]);
        at += used[chunk];
    }
    return static_cast<int64_t>(at);
}

/* ---- Decoder ---- */

/* Decodes one block from its own words; false when it reads past them. */
bool DecodeBlock(BitReader& r, const Frame& f, const Block& b, uint32_t s)
{
    BlockState st(f, b, s);
    if (b.dc)
        st.plane[static_cast<size_t>(b.y0) * f.width + b.x0] = static_cast<int16_t>(r.Signed(4));
    /* -1: no run length pending. */
    int64_t run = -1;
    st.Scan(
        [&](uint32_t x, uint32_t y, int16_t* at)
        {
            if (st.runCoder && run == -1)
                run = r.Golomb(st.runCoder);
            if (run > 0)
            {
                run--;
                *at = 0;
                return;
            }
            int32_t v;
            if (st.Turbo())
                v = r.Interleaved(1);
            else
            {
                const Code code = st.Prepare(x, y);
                v = code.isSigned ? r.Signed(code.k) : r.Interleaved(code.k);
                st.Learn(v);
            }
            if (run == 0 && v <= 0)
                v = static_cast<int32_t>(static_cast<uint32_t>(v) - 1);
            run = -1;
            *at = static_cast<int16_t>(v);
        });
    return !r.Error();
}

/* ---- The fast coder's block loops ----
 * The fast mode (the one the bridge uses) with the adaptive state in
 * locals, the code chosen as one of nine and written by a loop specialised
 * for its parameter, zero runs scanned and filled by tight loops along the
 * row, and, in the decoder, each non-zero coefficient dequantised as it is
 * stored. The decisions are those of BlockState; the tests compare both. */

/* ChooseCode without branches. Its first tests have rising thresholds (no
 * sum wraps: m2 stays below 2^29), so each one that holds implies the next,
 * and the table's row is the number of them that fail: row r (0 .. 4) is
 * the one where test r + 1 holds and test r fails, row 5 the one where all
 * fail. Rows 2 to 4 then pick the signed code with k = row - 1 or the
 * interleaved one with k = row, and row 5 is signed with k = 4. The second
 * choice is worked out from the tests themselves rather than from the row,
 * so that it does not wait for the row's sum. */
struct FastCode
{
    uint32_t k;
    uint32_t isSigned; /* 0 or 1 */
};

/* The code from the outcomes (0 or 1) of the tests s2 < a x m2 + b, with
 * (a, b) as in kTestFactors and kTestTerms: c1 to c5, then the second
 * choice's d3 to d5. */
ORU_GFWX_INLINE constexpr FastCode FastCodeOf(uint32_t c1, uint32_t c2, uint32_t c3, uint32_t c4,
                                              uint32_t c5, uint32_t d3, uint32_t d4, uint32_t d5)
{
    const uint32_t second = (c3 & ~c2 & d3) | (c4 & ~c3 & d4) | (c5 & ~c4 & d5) | (c5 ^ 1);
    return {5 - ((c1 + c2) + (c3 + c4) + c5) - second, second};
}

constexpr uint32_t kTestFactors[8] = {2, 2, 3, 3, 4, 5, 5, 6};
template <bool kChroma>
constexpr uint32_t kTestTerms[8] = {
    kChroma ? 250u : 100u, 950, 3000, 12000, 44000, 400, 3000, 12000};

template <bool kChroma> ORU_GFWX_INLINE FastCode ChooseFastCode(uint32_t s2, uint32_t m2)
{
    uint32_t c[8];
    for (int i = 0; i < 8; i++)
        c[i] = s2 < kTestFactors[i] * m2 + kTestTerms<kChroma>[i];
    return FastCodeOf(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]);
}

/* The code for every outcome of the eight tests, bit i the outcome of test
 * i. */
template <bool kChroma> struct FastCodeTable
{
    constexpr FastCodeTable() : codes()
    {
        for (uint32_t m = 0; m < 256; m++)
            codes[m] = FastCodeOf(m & 1, (m >> 1) & 1, (m >> 2) & 1, (m >> 3) & 1, (m >> 4) & 1,
                                  (m >> 5) & 1, (m >> 6) & 1, (m >> 7) & 1);
    }
    FastCode codes[256];
};
template <bool kChroma> constexpr FastCodeTable<kChroma> kFastCodes{};

/* kTestTerms with the sign bit flipped (see ChooseFastCodeVector). */
template <bool kChroma>
constexpr std::array<uint32_t, 8> kFlippedTerms = []
{
    std::array<uint32_t, 8> terms{};
    for (size_t i = 0; i < terms.size(); i++)
        terms[i] = kTestTerms<kChroma>[i] ^ 0x80000000u;
    return terms;
}();

/* ChooseFastCode with the eight tests side by side in 32-bit lanes and the
 * code looked up by their outcomes: fewer instructions but a longer wait,
 * which suits the encoder, whose statistics do not wait for the code. The
 * tests are unsigned; with the sign bit flipped on both sides (folded into
 * the terms) a signed compare gives the same outcome. */
template <bool kChroma>
[[gnu::target("avx2")]] inline FastCode ChooseFastCodeVector(uint32_t s2, uint32_t m2)
{
    const __m256i factors = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kTestFactors));
    const __m256i bounds = _mm256_add_epi32(
        _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int>(m2)), factors),
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kFlippedTerms<kChroma>.data())));
    const __m256i below =
        _mm256_cmpgt_epi32(bounds, _mm256_set1_epi32(static_cast<int>(s2 ^ 0x80000000u)));
    return kFastCodes<kChroma>.codes[_mm256_movemask_ps(_mm256_castsi256_ps(below))];
}

/* The running statistics of the fast mode and its run-mode decision. */
struct FastState
{
    uint32_t m1 = 0, m2 = 0;
    uint32_t runCoder = 0;

    ORU_GFWX_INLINE void Learn(int32_t v) { LearnMagnitude(Magnitude(v)); }

    /* Learn from the magnitude t of the value. */
    ORU_GFWX_INLINE void LearnMagnitude(uint32_t t)
    {
        const uint32_t clipped = std::min(t, kClip);
        m1 = ((15 * m1 + 7) >> 4) + t;
        m2 = ((15 * m2 + 7) >> 4) + clipped * clipped;
        const bool rethink = (t == 0) == (runCoder == 0);
        runCoder = rethink ? kRunCoders[std::min(m1, 15u)] : runCoder;
    }

    /* FastRunCoder(m1) for m1 up to 15, which is 0 from 8 on. */
    static constexpr uint8_t kRunCoders[16] = {4, 3, 2, 2, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0};
};

ORU_GFWX_INLINE void PutFast(BitWriter& w, FastCode code, int32_t v)
{
    const uint32_t magnitude = Magnitude(v);
    const uint32_t interleaved = v > 0 ? 2 * magnitude - 1 : 2 * magnitude;
    const uint32_t x = code.isSigned ? magnitude : interleaved;
    const int extra = static_cast<int>(code.isSigned & (v != 0));
    w.GolombThen(x, code.k, v > 0 ? 1u : 0u, extra);
}

/* The next value in the code the statistics choose; they then learn from
 * its magnitude, which the reader has before the value itself (the chain
 * from one code to the choice of the next is what limits the decoder). */
template <bool kChroma> ORU_GFWX_INLINE int32_t GetFast(BitReader& r, FastState& st)
{
    uint32_t magnitude;
    const FastCode code = ChooseFastCode<kChroma>(st.m1 * st.m1, st.m2);
    const int32_t v = r.Coded(code.k, code.isSigned, &magnitude);
    st.LearnMagnitude(magnitude);
    return v;
}

/* Run lengths use k = runCoder, 1 .. 4. */
ORU_GFWX_INLINE void PutRun(BitWriter& w, uint32_t run, uint32_t k) { w.GolombThen(run, k, 0, 0); }

ORU_GFWX_INLINE uint32_t GetRun(BitReader& r, uint32_t k) { return r.GolombShort(k); }

/* Calls row(samples, first, end, advance) for every row of the block in
 * scan order: the coefficients are samples[first], samples[first +
 * advance] ... below samples[end]. advance is a power of two. */
template <typename Row>
ORU_GFWX_INLINE void ForEachScanRow(const Frame& f, const Block& b, uint32_t s, Row row)
{
    const uint32_t w = b.x1 - b.x0;
    const uint32_t h = b.y1 - b.y0;
    int16_t* origin = f.planes[b.channel] + static_cast<size_t>(b.y0) * f.width + b.x0;
    for (uint32_t y = 0; y < h; y += s)
    {
        const bool oddRow = (y & s) != 0;
        row(origin + static_cast<size_t>(y) * f.width, oddRow ? 0 : s, w, oddRow ? s : 2 * s);
    }
}

/* The quantiser of one pass's coefficients in one channel, applied as the
 * encoder reads them (the identity when the level is not quantised). A
 * sample quantises to 0 exactly when |v| <= zeroBelow: |v x qq| <
 * maxQuality. */
struct PassQuantiser
{
    PassQuantiser(const Frame& f, int channel, uint32_t s)
    {
        const uint32_t qq =
            quor::gfwx::LevelQuality(f.quality[channel], f.maxQuality, s, f.width, f.height);
        const uint32_t q = qq ? qq : f.maxQuality; /* v x maxQ / maxQ = v */
        op = {static_cast<int16_t>(qq ? qq : 1), quor::gfwx::CeilLog2(f.maxQuality),
              static_cast<int32_t>(f.maxQuality) - 1};
        identity = qq == 0;
        zeroBelow = static_cast<int16_t>((f.maxQuality - 1) / q);
    }
    ORU_GFWX_INLINE int32_t operator()(int32_t v) const { return identity ? v : op(v); }
    quor::gfwx::QuantiseOp op;
    bool identity;
    int16_t zeroBelow;
};

/* The first x' >= x on the grid x, x + advance ... below end whose sample
 * does not quantise to 0 (|v| > zeroBelow), or a value >= end. Eight
 * samples at a time for advances 1 and 2 (the finest pass, most of the
 * coefficients). */
ORU_GFWX_INLINE uint32_t NextNonZero(const int16_t* samples, uint32_t x, uint32_t end,
                                     uint32_t advance, int16_t zeroBelow)
{
    if (advance <= 2)
    {
        const int lanes = advance == 1 ? 0xFFFF : 0x3333;
        const __m128i above = _mm_set1_epi16(zeroBelow);
        const __m128i below = _mm_set1_epi16(static_cast<int16_t>(-zeroBelow));
        for (; x + 8 <= end; x += 8)
        {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(samples + x));
            const __m128i outside =
                _mm_or_si128(_mm_cmpgt_epi16(v, above), _mm_cmplt_epi16(v, below));
            const int nonZero = _mm_movemask_epi8(outside) & lanes;
            if (nonZero)
                return x + static_cast<uint32_t>(__builtin_ctz(static_cast<unsigned>(nonZero))) / 2;
        }
    }
    while (x < end && samples[x] <= zeroBelow && samples[x] >= -zeroBelow)
        x += advance;
    return x;
}

template <bool kChroma, bool kVector>
ORU_GFWX_INLINE void EncodeFastBlockBody(BitWriter& writer, const Frame& f, const Block& b,
                                         uint32_t s)
{
    auto choose = [](const FastState& st) ORU_GFWX_LAMBDA_INLINE
    {
        if constexpr (kVector)
            return ChooseFastCodeVector<kChroma>(st.m1 * st.m1, st.m2);
        else
            return ChooseFastCode<kChroma>(st.m1 * st.m1, st.m2);
    };
    /* A copy whose address stays here, so that its state can live in
     * registers. */
    BitWriter w = writer;
    if (b.dc)
        w.Signed(f.planes[b.channel][static_cast<size_t>(b.y0) * f.width + b.x0], 4);
    const PassQuantiser quantise(f, b.channel, s);
    FastState st;
    uint32_t run = 0;
    ForEachScanRow(f, b, s,
                   [&](const int16_t* samples, uint32_t x, uint32_t end, uint32_t advance)
                       ORU_GFWX_LAMBDA_INLINE
                   {
                       while (x < end)
                       {
                           if (st.runCoder)
                           {
                               const uint32_t next =
                                   NextNonZero(samples, x, end, advance, quantise.zeroBelow);
                               if (next >= end)
                               {
                                   run += (end - x + advance - 1) >> __builtin_ctz(advance);
                                   return;
                               }
                               run += (next - x) >> __builtin_ctz(advance);
                               x = next;
                               int32_t v = quantise(samples[x]);
                               x += advance;
                               PutRun(w, run, st.runCoder);
                               run = 0;
                               v += v < 0 ? 1 : 0;
                               PutFast(w, choose(st), v);
                               st.Learn(v);
                               continue;
                           }
                           const int32_t v = quantise(samples[x]);
                           x += advance;
                           PutFast(w, choose(st), v);
                           st.Learn(v);
                       }
                   });
    if (run > 0)
        PutRun(w, run, st.runCoder);
    w.Flush();
    writer = w;
}

/* The dequantiser of one pass's coefficients in one channel, or none when
 * the level is not quantised. */
struct PassDequantiser
{
    PassDequantiser(const Frame& f, int channel, uint32_t s)
        : qq(quor::gfwx::LevelQuality(f.quality[channel], f.maxQuality, s, f.width, f.height)),
          op(qq ? qq : 1, f.maxQuality)
    {
    }
    ORU_GFWX_INLINE int16_t operator()(int16_t v) const { return qq ? op.BranchFree(v) : v; }
    uint32_t qq;
    quor::gfwx::DequantiseOp op;
};

template <bool kChroma>
ORU_GFWX_INLINE bool DecodeFastBlockBody(BitReader& reader, const Frame& f, const Block& b,
                                         uint32_t s)
{
    BitReader r = reader; /* as in EncodeFastBlock */
    if (b.dc)
        f.planes[b.channel][static_cast<size_t>(b.y0) * f.width + b.x0] =
            static_cast<int16_t>(r.Signed(4));
    const PassDequantiser dequantise(f, b.channel, s);
    FastState st;
    /* Zeros still to store; -1: no run length pending. At or above 0 only
     * in run mode: the value after a run resets it. */
    int64_t run = -1;
    ForEachScanRow(f, b, s,
                   [&](int16_t* samples, uint32_t x, uint32_t end, uint32_t advance)
                       ORU_GFWX_LAMBDA_INLINE
                   {
                       const int shift = __builtin_ctz(advance);
                       while (x < end)
                       {
                           if (st.runCoder == 0)
                           {
                               const int32_t v = GetFast<kChroma>(r, st);
                               samples[x] = dequantise(static_cast<int16_t>(v));
                               x += advance;
                               continue;
                           }
                           if (run < 0)
                               run = GetRun(r, st.runCoder);
                           /* The planes start zeroed: a run only moves on. */
                           const uint64_t left = (end - x + advance - 1) >> shift;
                           if (static_cast<uint64_t>(run) >= left)
                           {
                               run -= static_cast<int64_t>(left);
                               return;
                           }
                           x += static_cast<uint32_t>(run) << shift;
                           /* The value that ends the run: zero or below came one up. */
                           int32_t v = GetFast<kChroma>(r, st);
                           if (v <= 0)
                               v = static_cast<int32_t>(static_cast<uint32_t>(v) - 1);
                           run = -1;
                           samples[x] = dequantise(static_cast<int16_t>(v));
                           x += advance;
                       }
                   });
    reader = r;
    return !r.Error();
}

/* The fast block loops twice: as they are, and built for processors with
 * the leading-zero count and the shifts of any register (lzcnt, BMI2),
 * which shorten the chain from one code to the next, and AVX2 (the
 * encoder's choice of codes). The same results. */
template <bool kChroma>
void EncodeFastBlock(BitWriter& w, const Frame& f, const Block& b, uint32_t s)
{
    EncodeFastBlockBody<kChroma, false>(w, f, b, s);
}

/* The encoder's second build also chooses its codes with AVX2; flattened,
 * so that the AVX2 choice is inlined here, where AVX2 may be used. */
template <bool kChroma>
[[gnu::target("avx2,lzcnt,bmi,bmi2"), gnu::flatten]] void
EncodeFastBlockBmi(BitWriter& w, const Frame& f, const Block& b, uint32_t s)
{
    EncodeFastBlockBody<kChroma, true>(w, f, b, s);
}

template <bool kChroma>
bool DecodeFastBlock(BitReader& r, const Frame& f, const Block& b, uint32_t s)
{
    return DecodeFastBlockBody<kChroma>(r, f, b, s);
}

template <bool kChroma>
[[gnu::target("lzcnt,bmi,bmi2")]] bool DecodeFastBlockBmi(BitReader& r, const Frame& f,
                                                          const Block& b, uint32_t s)
{
    return DecodeFastBlockBody<kChroma>(r, f, b, s);
}

/* The second build when the processor has what it needs (every one with
 * BMI2 but a few low-end models has AVX2 too) and the primitives' vector
 * switch is not off (as for the vector lifting). */
bool UseBmi() { return quor::lumo::cpu_has_bit_manipulation() && Lumo_SimdGet() != 0; }

/* The block coders by mode: the fast mode's own loops unless the frame asks
 * for the plain ones. */
void EncodeAnyBlock(BitWriter& w, const Frame& f, const Block& b, uint32_t s)
{
    if (f.plain || f.encoder != ORU_GFWX_ENCODER_FAST)
        EncodeBlock(w, f, b, s);
    else if (UseBmi())
        b.channel > 0 ? EncodeFastBlockBmi<true>(w, f, b, s)
                      : EncodeFastBlockBmi<false>(w, f, b, s);
    else
        b.channel > 0 ? EncodeFastBlock<true>(w, f, b, s) : EncodeFastBlock<false>(w, f, b, s);
}

bool DecodeAnyBlock(BitReader& r, const Frame& f, const Block& b, uint32_t s)
{
    if (f.plain || f.encoder != ORU_GFWX_ENCODER_FAST)
        return DecodeBlock(r, f, b, s);
    if (UseBmi())
        return b.channel > 0 ? DecodeFastBlockBmi<true>(r, f, b, s)
                             : DecodeFastBlockBmi<false>(r, f, b, s);
    return b.channel > 0 ? DecodeFastBlock<true>(r, f, b, s) : DecodeFastBlock<false>(r, f, b, s);
}

/* Whether the coder multiplies and divides by the boost itself. */
bool Boosts(const OruGfwxCoderParams* p) { return p->boost && p->quality != kLossless; }

/* Whether the blocks quantise as they read the coefficients and dequantise
 * as they store them (the fast loops), instead of plane passes. */
bool QuantisesInBlocks(const Frame& f) { return !f.plain && f.encoder == ORU_GFWX_ENCODER_FAST; }

} // namespace

int64_t OruGfwxCoder_Encode(const OruGfwxCoderParams* params, int16_t* planes, uint8_t* out,
                            size_t capacity)
{
    if (!ParamsOk(params) || !planes || (!out && capacity > 0))
        return ORU_GFWX_CODER_INVALID;
    const Frame f = MakeFrame(params, planes);
    RunChunks(f, 3, PlaneWorkers(f),
              [&](size_t c)
              {
                  if (f.plain)
                  {
                      if (Boosts(params))
                          OruGfwx_Boost(f.planes[c], static_cast<size_t>(f.width) * f.height);
                      OruGfwx_LiftPlain(f.planes[c], f.width, f.height, params->filter);
                  }
                  else if (Boosts(params))
                      OruGfwx_BoostLift(f.planes[c], f.width, f.height, params->filter);
                  else
                      OruGfwx_Lift(f.planes[c], f.width, f.height, params->filter);
                  if (!QuantisesInBlocks(f))
                      OruGfwx_Quantise(f.planes[c], f.width, f.height, f.quality[c],
                                       MaxQuality(params));
              });

    const size_t capacityWords = capacity / 4;
    size_t at = 0; /* words written */
    for (uint32_t s = f.topStep; s >= 1; s /= 2)
    {
        const Pass pass = MakePass(f, s);
        if (pass.count > capacityWords - at)
            return ORU_GFWX_CODER_OVERFLOW;
        uint8_t* table = out + 4 * at;
        at += static_cast<size_t>(pass.count);
        const int64_t words = EncodePass(f, pass, table, out + 4 * at, capacityWords - at);
        if (words < 0)
            return ORU_GFWX_CODER_OVERFLOW;
        at += static_cast<size_t>(words);
    }
    return static_cast<int64_t>(4 * at);
}

int OruGfwxCoder_Decode(const OruGfwxCoderParams* params, const uint8_t* data, size_t length,
                        int16_t* planes)
{
    if (!ParamsOk(params) || !planes || (!data && length > 0))
        return ORU_GFWX_CODER_INVALID;
    /* Every sample is written by the passes: the DC first, the others by
     * their blocks, zeros included; the fast loops skip their zero runs over
     * planes zeroed here, which costs less than storing the zeros between
     * the samples of other levels. */
    const Frame f = MakeFrame(params, planes);
    if (QuantisesInBlocks(f))
        memset(planes, 0, 3 * sizeof(int16_t) * f.width * f.height);

    const size_t totalWords = length / 4;
    size_t at = 0;
    std::vector<size_t> starts;
    for (uint32_t s = f.topStep; s >= 1; s /= 2)
    {
        const Pass pass = MakePass(f, s);
        if (pass.count >= totalWords - at)
            return ORU_GFWX_CODER_TRUNCATED;
        const uint8_t* table = data + 4 * at;
        at += static_cast<size_t>(pass.count);
        starts.resize(static_cast<size_t>(pass.count) + 1);
        uint64_t end = at;
        for (size_t i = 0; i < pass.count; i++)
        {
            starts[i] = static_cast<size_t>(end);
            end += quor::gfwx::LoadWord(table + 4 * i);
        }
        if (end > totalWords)
            return ORU_GFWX_CODER_TRUNCATED;
        starts[pass.count] = static_cast<size_t>(end);

        const unsigned workers = WorkersFor(f, pass);
        const Chunking chunking(pass.count, workers);
        std::atomic<bool> malformed{false};
        RunChunks(f, chunking.chunks, workers,
                  [&](size_t chunk)
                  {
                      for (uint64_t i = chunking.First(chunk); i < chunking.First(chunk + 1); i++)
                      {
                          BitReader r(data + 4 * starts[i], starts[i + 1] - starts[i]);
                          if (!DecodeAnyBlock(r, f, BlockOf(f, pass, i), s))
                              malformed = true;
                      }
                  });
        if (malformed)
            return ORU_GFWX_CODER_MALFORMED;
        at = static_cast<size_t>(end);
    }

    RunChunks(f, 3, PlaneWorkers(f),
              [&](size_t c)
              {
                  if (!QuantisesInBlocks(f))
                      OruGfwx_Dequantise(f.planes[c], f.width, f.height, f.quality[c],
                                         MaxQuality(params));
                  if (f.plain)
                  {
                      OruGfwx_UnliftPlain(f.planes[c], f.width, f.height, params->filter);
                      if (Boosts(params))
                          OruGfwx_Unboost(f.planes[c], static_cast<size_t>(f.width) * f.height);
                  }
                  else if (Boosts(params))
                      OruGfwx_UnliftUnboost(f.planes[c], f.width, f.height, params->filter);
                  else
                      OruGfwx_Unlift(f.planes[c], f.width, f.height, params->filter);
              });
    return ORU_GFWX_CODER_OK;
}
