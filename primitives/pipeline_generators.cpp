/*
 * Definitions of the five generated pixel pipelines: the BGRA <-> YCoCg-R
 * conversions (16-bit full planes and 8-bit 4:2:0 planes) and the 32-bit
 * rectangle copy. This file is compiled only into the build-time generator
 * executable, which the build runs to emit one object per pipeline; nothing
 * in the product links it. The arithmetic matches the plain variants in
 * ycocg_generic.cpp bit for bit.
 *
 * Schedule: each output is its own loop over rows; tasks of 8 rows go to
 * the runtime's worker threads; a row is computed 16 samples per vector
 * step. Each output has a fast version, for the layout that the table's
 * wrappers pass, and a general version for any descriptor that the checks
 * accept, chosen per call. In the fast version a BGRA input is staged one
 * vector step of whole pixels at a time in a small stack buffer (see
 * BgraReader), and BGRA and copy outputs at least 16 pixels wide are written
 * in whole vectors, the last step of a row moved back to overlap the one
 * before. Elsewhere the last step of a row is shorter when the width is not
 * a multiple of 16.
 */
#include <Halide.h>

#include <string>
#include <vector>

namespace
{

using Halide::cast;
using Halide::clamp;
using Halide::Expr;
using Halide::Func;
using Halide::Generator;
using Halide::OutputImageParam;
using Halide::TailStrategy;
using Halide::Var;

constexpr int kVectorSamples = 16;

/* Rows handed to a worker at a time: enough work per task that the pool's
 * hand-out does not dominate, enough tasks to spread a small rectangle. */
constexpr int kRowsPerTask = 8;

/* The packed BGRA layout: 4 interleaved channels, pixels 4 elements apart.
 * Only then may a pipeline read whole pixels, alpha included. */
Expr IsPackedBgra(const OutputImageParam& image)
{
    return image.dim(0).min() == 0 && image.dim(0).extent() == 4 && image.dim(1).stride() == 4;
}

/* Rows at least one vector step wide, so that the last step can overlap. */
Expr IsWide(const OutputImageParam& image, int xDim)
{
    return image.dim(xDim).extent() >= kVectorSamples;
}

/* Rows in parallel, 16 samples per vector step: in the version for
 * condition fast the last step of a row is handled by fastTail, in the
 * other it is shortened. */
void ScheduleRows(Func f, const Expr& fast, TailStrategy fastTail, const Var& x, const Var& y)
{
    Var xo{"xo"}, xi{"xi"};
    f.specialize(fast)
        .split(x, xo, xi, kVectorSamples, fastTail)
        .vectorize(xi)
        .parallel(y, kRowsPerTask, TailStrategy::GuardWithIf);
    f.split(x, xo, xi, kVectorSamples, TailStrategy::GuardWithIf)
        .vectorize(xi)
        .parallel(y, kRowsPerTask, TailStrategy::GuardWithIf);
}

/* Reads a BGRA input for one consumer. Read straight from the input, channel
 * k of 16 pixels takes 16 single-byte loads. In the consumer's fast version
 * the pixels of a vector step are first staged with whole-vector loads
 * (alpha included, which the packed layout guarantees) in a buffer of the
 * step, and the channels are taken from there by shuffles. The choice is
 * made with the same condition as the consumer's fast version, so that the
 * other version neither computes the stage nor reads alpha. */
class BgraReader
{
public:
    BgraReader(const Halide::ImageParam& input, const Expr& fast, const std::string& name)
        : input_(input), fast_(fast), stage_(name)
    {
        stage_(c_, x_, y_) = input_(c_, x_, y_);
    }

    /* Channel k (0 blue, 1 green, 2 red) of pixel (x, y), widened to 16 bits. */
    Expr operator()(int k, const Expr& x, const Expr& y)
    {
        return cast<int16_t>(select(fast_, stage_(k, x, y), input_(k, x, y)));
    }

    const Expr& fast() const { return fast_; }

    /* Stages, per vector step xo of consumer, the pixels it reads: at most
     * pixelsPerStep of them per row, which keeps the buffer on the stack. */
    void ComputeAt(Func consumer, const Var& xo, int pixelsPerStep)
    {
        stage_.compute_at(consumer, xo)
            .bound(c_, 0, 4)
            .bound_storage(x_, pixelsPerStep)
            .vectorize(c_)
            .vectorize(x_, kVectorSamples, TailStrategy::GuardWithIf);
    }

private:
    Halide::ImageParam input_;
    Expr fast_;
    Func stage_;
    Var c_{"c"}, x_{"x"}, y_{"y"};
};

/* An output read from a BGRA input through reader, one pixel per sample. */
void ScheduleFromBgra(Func f, BgraReader& reader, const Var& x, const Var& y)
{
    ScheduleRows(f, reader.fast(), TailStrategy::GuardWithIf, x, y);
    reader.ComputeAt(f, Var("xo"), kVectorSamples);
}

/* A BGRA output: the four channels of a pixel are written together; in the
 * fast version a vector step stores 16 whole pixels. Called after f is
 * defined, so that fast may name f's extents. */
void ScheduleBgraOutput(Func f, const Expr& fast, const Var& c, const Var& x, const Var& y)
{
    Var xo{"xo"}, xi{"xi"};
    f.reorder(c, x, y);
    f.specialize(fast)
        .unroll(c, 4)
        .split(x, xo, xi, kVectorSamples, TailStrategy::ShiftInwards)
        .vectorize(xi)
        .parallel(y, kRowsPerTask, TailStrategy::GuardWithIf);
    f.split(x, xo, xi, kVectorSamples, TailStrategy::GuardWithIf)
        .vectorize(xi)
        .parallel(y, kRowsPerTask, TailStrategy::GuardWithIf);
}

Expr ToByte(const Expr& v) { return cast<uint8_t>(clamp(v, 0, 255)); }

/* Channel c of a BGRA output pixel from its three colour values. */
Expr BgraChannel(const Var& c, const Expr& b, const Expr& g, const Expr& r)
{
    return Halide::mux(c, {ToByte(b), ToByte(g), ToByte(r), cast<uint8_t>(255)});
}

class RgbToYCoCgRGenerator : public Generator<RgbToYCoCgRGenerator>
{
public:
    Input<Buffer<uint8_t>> inputRgb{"inputRgb", 3};
    Output<Buffer<int16_t>> outputY{"outputY", 2};
    Output<Buffer<int16_t>> outputCo{"outputCo", 2};
    Output<Buffer<int16_t>> outputCg{"outputCg", 2};

    void generate()
    {
        const Expr packed = IsPackedBgra(inputRgb);
        BgraReader readY(inputRgb, packed, "stageY"), readCo(inputRgb, packed, "stageCo"),
            readCg(inputRgb, packed, "stageCg");
        struct Forward
        {
            Expr co, t, cg;
        };
        auto forward = [&](BgraReader& read)
        {
            const Expr b = read(0, x, y), g = read(1, x, y), r = read(2, x, y);
            const Expr co = r - b;
            const Expr t = b + (co >> 1);
            return Forward{co, t, g - t};
        };
        const Forward fy = forward(readY);
        outputY(x, y) = cast<int16_t>(fy.t + (fy.cg >> 1) - 128);
        outputCo(x, y) = forward(readCo).co;
        outputCg(x, y) = forward(readCg).cg;

        ScheduleFromBgra(outputY, readY, x, y);
        ScheduleFromBgra(outputCo, readCo, x, y);
        ScheduleFromBgra(outputCg, readCg, x, y);
    }

private:
    Var x{"x"}, y{"y"};
};

class YCoCgRToRgbGenerator : public Generator<YCoCgRToRgbGenerator>
{
public:
    Input<Buffer<int16_t>> inputY{"inputY", 2};
    Input<Buffer<int16_t>> inputCo{"inputCo", 2};
    Input<Buffer<int16_t>> inputCg{"inputCg", 2};
    Output<Buffer<uint8_t>> outputRgb{"outputRgb", 3};

    void generate()
    {
        /* 32-bit intermediates: a lossy decoder may hand over any 16-bit
         * sample, and 16-bit intermediates would wrap before the clamp. */
        const Expr luma = cast<int32_t>(inputY(x, y));
        const Expr co = cast<int32_t>(inputCo(x, y));
        const Expr cg = cast<int32_t>(inputCg(x, y));
        const Expr t = luma + 128 - (cg >> 1);
        const Expr g = t + cg;
        const Expr b = t - (co >> 1);
        const Expr r = b + co;
        outputRgb(c, x, y) = BgraChannel(c, b, g, r);

        ScheduleBgraOutput(outputRgb, IsPackedBgra(outputRgb) && IsWide(outputRgb, 1), c, x, y);
    }

private:
    Var c{"c"}, x{"x"}, y{"y"};
};

class RgbToYCoCgR420Generator : public Generator<RgbToYCoCgR420Generator>
{
public:
    Input<Buffer<uint8_t>> inputRgb{"inputRgb", 3};
    Output<Buffer<uint8_t>> outputY{"outputY", 2};
    Output<Buffer<uint8_t>> outputCo{"outputCo", 2};
    Output<Buffer<uint8_t>> outputCg{"outputCg", 2};

    void generate()
    {
        const Expr packed = IsPackedBgra(inputRgb);
        BgraReader readY(inputRgb, packed, "stageY"), readCo(inputRgb, packed, "stageCo"),
            readCg(inputRgb, packed, "stageCg");
        {
            const Expr b = readY(0, x, y), g = readY(1, x, y), r = readY(2, x, y);
            const Expr t = b + ((r - b) >> 1);
            outputY(x, y) = cast<uint8_t>(t + ((g - t) >> 1));
        }

        /* Per-pixel Co and Cg, for the two image rows of a chroma row. */
        {
            const Expr b = readCo(0, x, y), r = readCo(2, x, y);
            co(x, y) = r - b;
        }
        {
            const Expr b = readCg(0, x, y), g = readCg(1, x, y), r = readCg(2, x, y);
            cg(x, y) = g - (b + ((r - b) >> 1));
        }

        /* Block sums lie in -1020..1020: the byte is half the block's mean,
         * rounded down, plus 128, without a clamp. */
        const Expr x2 = 2 * x, y2 = 2 * y;
        outputCo(x, y) = cast<uint8_t>(
            (co(x2, y2) + co(x2 + 1, y2) + co(x2, y2 + 1) + co(x2 + 1, y2 + 1) + 1024) >> 3);
        outputCg(x, y) = cast<uint8_t>(
            (cg(x2, y2) + cg(x2 + 1, y2) + cg(x2, y2 + 1) + cg(x2 + 1, y2 + 1) + 1024) >> 3);

        ScheduleFromBgra(outputY, readY, x, y);
        ScheduleChroma(outputCo, co, readCo);
        ScheduleChroma(outputCg, cg, readCg);
    }

private:
    /* A chroma output: per vector step of 16 blocks, the per-pixel values of
     * its 32 x 2 pixels go to a buffer of the step, from which the block
     * sums take them with even/odd shuffles. */
    void ScheduleChroma(Func out, Func perPixel, BgraReader& reader)
    {
        const Var xo("xo");
        ScheduleRows(out, reader.fast(), TailStrategy::GuardWithIf, x, y);
        perPixel.compute_at(out, xo)
            .bound_storage(x, 2 * kVectorSamples)
            .vectorize(x, kVectorSamples, TailStrategy::GuardWithIf);
        perPixel.specialize(reader.fast());
        reader.ComputeAt(out, xo, 2 * kVectorSamples);
    }

    Var x{"x"}, y{"y"};
    Func co{"co"}, cg{"cg"};
};

class YCoCgR420ToRgbGenerator : public Generator<YCoCgR420ToRgbGenerator>
{
public:
    Input<Buffer<uint8_t>> inputY{"inputY", 2};
    Input<Buffer<uint8_t>> inputCo{"inputCo", 2};
    Input<Buffer<uint8_t>> inputCg{"inputCg", 2};
    Output<Buffer<uint8_t>> outputRgb{"outputRgb", 3};

    void generate()
    {
        const Expr luma = cast<int16_t>(inputY(x, y));
        const Expr co8 = cast<int16_t>(inputCo(x / 2, y / 2));
        const Expr cg8 = cast<int16_t>(inputCg(x / 2, y / 2));
        /* The chroma byte stands for the odd value 2 * byte - 255, the
         * middle of the block means that the encoder maps to it. */
        const Expr g = luma + cg8 - 127;
        const Expr b = luma - cg8 - co8 + 256;
        const Expr r = luma - cg8 + co8 + 1;
        outputRgb(c, x, y) = BgraChannel(c, b, g, r);

        /* Starting at column 0, a vector step begins at an even column and
         * its chroma is one dense load with each sample used twice. */
        const Expr evenStart = outputRgb.dim(1).min() == 0;
        ScheduleBgraOutput(outputRgb, IsPackedBgra(outputRgb) && IsWide(outputRgb, 1) && evenStart,
                           c, x, y);
    }

private:
    Var c{"c"}, x{"x"}, y{"y"};
};

class CopyGenerator : public Generator<CopyGenerator>
{
public:
    Input<Buffer<uint32_t>> input{"input", 2};
    Output<Buffer<uint32_t>> output{"output", 2};

    void generate()
    {
        output(x, y) = input(x, y);
        ScheduleRows(output, IsWide(output, 0), TailStrategy::ShiftInwards, x, y);
    }

private:
    Var x{"x"}, y{"y"};
};

} // namespace

HALIDE_REGISTER_GENERATOR(RgbToYCoCgRGenerator, RgbToYCoCgR)
HALIDE_REGISTER_GENERATOR(YCoCgRToRgbGenerator, YCoCgRToRgb)
HALIDE_REGISTER_GENERATOR(RgbToYCoCgR420Generator, RgbToYCoCgR420)
HALIDE_REGISTER_GENERATOR(YCoCgR420ToRgbGenerator, YCoCgR420ToRgb)
HALIDE_REGISTER_GENERATOR(CopyGenerator, Copy)
