/*
 * Tests of the field encodings: every variable-length integer form, the
 * length-prefixed strings and buffers with their copies, the fixed strings
 * at and over their capacity, and the address record of each size.
 */
#include "core/proto_primitives.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/proto_test_support.h"

using namespace quor::proto_test;

namespace
{

enum Form
{
    U16,
    I16,
    U32,
    I32,
    U64,
    I64
};

const char* FormName(Form form)
{
    static const char* const names[] = {"VarU16", "VarI16", "VarU32", "VarI32", "VarU64", "VarI64"};
    return names[form];
}

/* Writes raw (the value's bits, sign-extended to 64) in the given form. */
BOOL WriteVar(OruStream* s, Form form, int64_t raw)
{
    switch (form)
    {
    case U16:
        return OruProto_WriteVarU16(s, static_cast<uint16_t>(raw));
    case I16:
        return OruProto_WriteVarI16(s, static_cast<int16_t>(raw));
    case U32:
        return OruProto_WriteVarU32(s, static_cast<uint32_t>(raw));
    case I32:
        return OruProto_WriteVarI32(s, static_cast<int32_t>(raw));
    case U64:
        return OruProto_WriteVarU64(s, static_cast<uint64_t>(raw));
    case I64:
        return OruProto_WriteVarI64(s, raw);
    }
    return FALSE;
}

BOOL ReadVar(OruStream* s, Form form, int64_t* raw)
{
    BOOL ok = FALSE;
    switch (form)
    {
    case U16:
    {
        uint16_t v = 0;
        ok = OruProto_ReadVarU16(s, &v);
        *raw = v;
        break;
    }
    case I16:
    {
        int16_t v = 0;
        ok = OruProto_ReadVarI16(s, &v);
        *raw = v;
        break;
    }
    case U32:
    {
        uint32_t v = 0;
        ok = OruProto_ReadVarU32(s, &v);
        *raw = v;
        break;
    }
    case I32:
    {
        int32_t v = 0;
        ok = OruProto_ReadVarI32(s, &v);
        *raw = v;
        break;
    }
    case U64:
    {
        uint64_t v = 0;
        ok = OruProto_ReadVarU64(s, &v);
        *raw = static_cast<int64_t>(v);
        break;
    }
    case I64:
        ok = OruProto_ReadVarI64(s, raw);
        break;
    }
    return ok;
}

enum Kind
{
    Both,         // the writer produces hex and the reader gives the value back
    WriteRefused, // the writer refuses the value and writes nothing
    ReadOnly,     // the reader decodes hex (which the writer never produces) to the value
    ReadRefused,  // the reader refuses hex and leaves the position
};

struct VarCase
{
    Form form;
    int64_t value;
    const char* hex;
    Kind kind;
};

constexpr int64_t P(int bits) { return int64_t(1) << bits; }

const VarCase kVarCases[] = {
    {U16, 0, "00", Both},
    {U16, 127, "7f", Both},
    {U16, 128, "80 80", Both},
    {U16, 300, "81 2c", Both},
    {U16, 32767, "ff ff", Both},
    {U16, 32768, "", WriteRefused},
    {U16, 65535, "", WriteRefused},
    {U16, 5, "80 05", ReadOnly},
    {U16, 0, "", ReadRefused},
    {U16, 0, "80", ReadRefused},

    {I16, 0, "00", Both},
    {I16, -5, "45", Both},
    {I16, 63, "3f", Both},
    {I16, -63, "7f", Both},
    {I16, 64, "80 40", Both},
    {I16, -64, "c0 40", Both},
    {I16, 8191, "9f ff", Both},
    {I16, -8191, "df ff", Both},
    {I16, 8192, "", WriteRefused},
    {I16, -8192, "", WriteRefused},
    {I16, 16383, "", WriteRefused},
    {I16, -32768, "", WriteRefused},
    {I16, 16383, "bf ff", ReadOnly},
    {I16, -16383, "ff ff", ReadOnly},
    {I16, 0, "40", ReadOnly},
    {I16, 0, "c0", ReadRefused},

    {U32, 0, "00", Both},
    {U32, 63, "3f", Both},
    {U32, 64, "40 40", Both},
    {U32, 300, "41 2c", Both},
    {U32, 0x3FFF, "7f ff", Both},
    {U32, 0x4000, "80 40 00", Both},
    {U32, 0x3FFFFF, "bf ff ff", Both},
    {U32, 0x400000, "", WriteRefused},
    {U32, 0xFFFFFFFF, "", WriteRefused},
    {U32, 0x400000, "c0 40 00 00", ReadOnly},
    {U32, 0x3FFFFFFF, "ff ff ff ff", ReadOnly},
    {U32, 0, "40", ReadRefused},
    {U32, 0, "c0 00 00", ReadRefused},

    {I32, -1, "21", Both},
    {I32, 31, "1f", Both},
    {I32, -31, "3f", Both},
    {I32, 32, "40 20", Both},
    {I32, 8191, "5f ff", Both},
    {I32, -8191, "7f ff", Both},
    {I32, 8192, "80 20 00", Both},
    {I32, 0x1FFFFF, "9f ff ff", Both},
    {I32, -0x1FFFFF, "bf ff ff", Both},
    {I32, 0x200000, "", WriteRefused},
    {I32, INT32_MIN, "", WriteRefused},
    {I32, 0x1FFFFFFF, "df ff ff ff", ReadOnly},
    {I32, -0x1FFFFFFF, "ff ff ff ff", ReadOnly},
    {I32, 0, "e0 00 00", ReadRefused},

    {U64, 0x1F, "1f", Both},
    {U64, 300, "21 2c", Both},
    {U64, 0x1FFF, "3f ff", Both},
    {U64, 0x2000, "40 20 00", Both},
    {U64, 0x1FFFFF, "5f ff ff", Both},
    {U64, 0x200000, "80 00 20 00 00", Both},
    {U64, P(25), "80 02 00 00 00", Both},
    {U64, 0x1FFFFFFF, "80 1f ff ff ff", Both},
    {U64, 0x20000000, "a0 00 20 00 00 00", Both},
    {U64, P(37) - 1, "a0 1f ff ff ff ff", Both},
    {U64, P(37), "c0 00 20 00 00 00 00", Both},
    {U64, P(45) - 1, "c0 1f ff ff ff ff ff", Both},
    {U64, P(53) - 1, "e0 1f ff ff ff ff ff ff", Both},
    {U64, P(53), "", WriteRefused},
    {U64, -1, "", WriteRefused},
    {U64, 0x123456, "60 12 34 56", ReadOnly},
    {U64, P(53), "e0 20 00 00 00 00 00 00", ReadOnly},
    {U64, P(61) - 1, "ff ff ff ff ff ff ff ff", ReadOnly},
    {U64, 0, "20", ReadRefused},
    {U64, 0, "e0 00 00 00 00 00 00", ReadRefused},

    {I64, 15, "0f", Both},
    {I64, -15, "1f", Both},
    {I64, 16, "20 10", Both},
    {I64, -0xFFF, "3f ff", Both},
    {I64, 0x1000, "40 10 00", Both},
    {I64, 0xFFFFF, "4f ff ff", Both},
    {I64, 0x100000, "80 00 10 00 00", Both},
    {I64, -0xFFFFFFF, "90 0f ff ff ff", Both},
    {I64, 0x10000000, "a0 00 10 00 00 00", Both},
    {I64, 0xFFFFFFFFF, "a0 0f ff ff ff ff", Both},
    {I64, 0x1000000000, "c0 00 10 00 00 00 00", Both},
    {I64, P(52) - 1, "e0 0f ff ff ff ff ff ff", Both},
    {I64, -(P(52) - 1), "f0 0f ff ff ff ff ff ff", Both},
    {I64, P(52), "", WriteRefused},
    {I64, INT64_MIN, "", WriteRefused},
    {I64, -0x123456, "70 12 34 56", ReadOnly},
    {I64, P(60) - 1, "ef ff ff ff ff ff ff ff", ReadOnly},
    {I64, -(P(60) - 1), "ff ff ff ff ff ff ff ff", ReadOnly},
    {I64, 0, "80 00 00 00", ReadRefused},
};

} // namespace

// One table for all six forms: written bytes, values read back, writer refusals, reader-only forms.
TEST(ProtoVarInt, Table)
{
    for (const VarCase& c : kVarCases)
    {
        const std::string what =
            std::string(FormName(c.form)) + " " + std::to_string(c.value) + " [" + c.hex + "]";
        if (c.kind == Both || c.kind == WriteRefused)
        {
            OruStreamPtr out = WriteStream(1);
            EXPECT_EQ(WriteVar(out.get(), c.form, c.value), c.kind == Both ? TRUE : FALSE) << what;
            EXPECT_EQ(ToHex(Written(out.get())), ToHex(Hex(c.hex))) << what;
        }
        if (c.kind == WriteRefused)
            continue;
        // A trailing byte shows that the reader takes exactly its own bytes.
        Bytes bytes = Hex(c.hex);
        const size_t size = bytes.size();
        bytes.push_back(0xEE);
        OruStreamPtr in = ReadStream(c.kind == ReadRefused ? Hex(c.hex) : bytes);
        int64_t value = 0x5555;
        const BOOL ok = ReadVar(in.get(), c.form, &value);
        EXPECT_EQ(ok, c.kind == ReadRefused ? FALSE : TRUE) << what;
        EXPECT_EQ(OruStream_GetPosition(in.get()), c.kind == ReadRefused ? 0 : size) << what;
        if (ok)
        {
            EXPECT_EQ(value, c.value) << what;
        }
    }
}

namespace
{

/* A heap copy of text, as the records own their memory. */
char* Dup(const char* text) { return strdup(text); }

} // namespace

// String, VarStr and LrgStr: known bytes for empty, NULL and short texts, and the texts read back.
TEST(ProtoString, KnownAnswersAndRoundTrip)
{
    struct Case
    {
        const char* text; // nullptr: a NULL text pointer
        const char* string;
        const char* varStr;
        const char* lrgStr;
    };
    const Case cases[] = {
        {"", "00 00 00", "00 00", "00 00 00 00 00"},
        {nullptr, "00 00 00", "00 00", "00 00 00 00 00"},
        {"ab", "02 00 61 62 00", "02 61 62 00", "02 00 00 00 61 62 00"},
    };
    for (const Case& c : cases)
    {
        char* text = c.text ? Dup(c.text) : nullptr;
        const uint32_t length = c.text ? strlen(c.text) : 7; // a NULL text ignores its length
        ORU_STRING s{static_cast<uint16_t>(length), text};
        ORU_VARSTR v{length, text};
        ORU_LRGSTR l{length, text};
        OruStreamPtr a = WriteStream(1), b = WriteStream(1), d = WriteStream(1);
        EXPECT_EQ(OruProto_WriteString(a.get(), &s), 1);
        EXPECT_TRUE(OruProto_WriteVarStr(b.get(), &v));
        EXPECT_TRUE(OruProto_WriteLrgStr(d.get(), &l));
        EXPECT_EQ(ToHex(Written(a.get())), ToHex(Hex(c.string)));
        EXPECT_EQ(ToHex(Written(b.get())), ToHex(Hex(c.varStr)));
        EXPECT_EQ(ToHex(Written(d.get())), ToHex(Hex(c.lrgStr)));
        free(text);

        const std::string expected = c.text ? c.text : "";
        ORU_STRING rs{};
        ORU_VARSTR rv{};
        ORU_LRGSTR rl{};
        OruStreamPtr ia = ReadStream(Hex(c.string)), ib = ReadStream(Hex(c.varStr)),
                     id = ReadStream(Hex(c.lrgStr));
        ASSERT_EQ(OruProto_ReadString(ia.get(), &rs), 1);
        ASSERT_TRUE(OruProto_ReadVarStr(ib.get(), &rv));
        ASSERT_TRUE(OruProto_ReadLrgStr(id.get(), &rl));
        EXPECT_EQ(std::string(+rs.text), expected);
        EXPECT_EQ(std::string(+rv.text), expected);
        EXPECT_EQ(std::string(+rl.text), expected);
        EXPECT_EQ(+rs.length, expected.size());
        EXPECT_EQ(OruStream_GetRemainingLength(ia.get()), 0u);
        EXPECT_EQ(OruStream_GetRemainingLength(ib.get()), 0u);
        EXPECT_EQ(OruStream_GetRemainingLength(id.get()), 0u);
        OruProto_FreeString(&rs);
        OruProto_FreeVarStr(&rv);
        OruProto_FreeLrgStr(&rl);
    }
}

// The terminating byte travels as the record holds it; the reader writes its own NUL.
TEST(ProtoString, TerminatorAsHeld)
{
    char text[] = "abX";
    ORU_STRING s{2, text};
    OruStreamPtr out = WriteStream(1);
    ASSERT_EQ(OruProto_WriteString(out.get(), &s), 1);
    EXPECT_EQ(ToHex(Written(out.get())), "0200616258");
    OruStreamPtr in = ReadStream(Written(out.get()));
    ORU_STRING back{};
    ASSERT_EQ(OruProto_ReadString(in.get(), &back), 1);
    EXPECT_STREQ(+back.text, "ab");
    OruProto_FreeString(&back);
}

// A VarStr of 64 bytes takes the two-byte length; one beyond the VarU32 writer range is refused.
TEST(ProtoString, VarStrLengths)
{
    std::string text(64, 'x');
    ORU_VARSTR v{64, text.data()};
    OruStreamPtr out = WriteStream(1);
    ASSERT_TRUE(OruProto_WriteVarStr(out.get(), &v));
    const Bytes written = Written(out.get());
    ASSERT_EQ(written.size(), 2u + 64 + 1);
    EXPECT_EQ(written[0], 0x40);
    EXPECT_EQ(written[1], 0x40);

    ORU_VARSTR huge{0x400000, text.data()}; // refused before the text is touched
    OruStreamPtr none = WriteStream(1);
    EXPECT_FALSE(OruProto_WriteVarStr(none.get(), &huge));
    EXPECT_EQ(OruStream_GetPosition(none.get()), 0u);
}

// Malformed strings are refused with the position and the record left as they were.
TEST(ProtoString, MalformedInput)
{
    struct Case
    {
        int form; // 0 String, 1 VarStr, 2 LrgStr
        const char* hex;
    };
    const Case cases[] = {
        {0, ""},
        {0, "01"},
        {0, "01 00"},
        {0, "01 00 61"},
        {0, "05 00 61 62 63 64 65"},
        {0, "ff ff 61"},
        {1, ""},
        {1, "c0"},
        {1, "02 61 62"},
        {1, "bf ff ff 00"},
        {2, "02 00 00"},
        {2, "02 00 00 00 61 62"},
        {2, "ff ff ff ff 00"},
        {2, "00 00 00 01 61"},
    };
    char sentinel[] = "keep";
    for (const Case& c : cases)
    {
        OruStreamPtr in = ReadStream(Hex(c.hex));
        bool ok = true;
        if (c.form == 0)
        {
            ORU_STRING s{4, sentinel};
            ok = OruProto_ReadString(in.get(), &s) == 1;
            EXPECT_EQ(+s.text, sentinel) << c.hex;
        }
        else if (c.form == 1)
        {
            ORU_VARSTR s{4, sentinel};
            ok = OruProto_ReadVarStr(in.get(), &s);
            EXPECT_EQ(+s.text, sentinel) << c.hex;
        }
        else
        {
            ORU_LRGSTR s{4, sentinel};
            ok = OruProto_ReadLrgStr(in.get(), &s);
            EXPECT_EQ(+s.text, sentinel) << c.hex;
        }
        EXPECT_FALSE(ok) << c.form << ": " << c.hex;
        EXPECT_EQ(OruStream_GetPosition(in.get()), 0u) << c.hex;
    }
}

// Copies: NULL sources empty the destination, texts copy up to their NUL into length + 1 bytes.
TEST(ProtoString, CopyAndFree)
{
    ORU_STRING dst{3, Dup("old")};
    const ORU_STRING nullSource{9, nullptr};
    ASSERT_EQ(OruProto_CopyString(&dst, &nullSource), 1);
    EXPECT_EQ(+dst.text, nullptr);
    EXPECT_EQ(+dst.length, 0);

    char embedded[] = {'a', 'b', '\0', 'c', 'd', '\0'};
    const ORU_VARSTR source{5, embedded};
    ORU_VARSTR copy{};
    ASSERT_TRUE(OruProto_CopyVarStr(&copy, &source));
    EXPECT_EQ(+copy.length, 5u);
    EXPECT_EQ(memcmp(+copy.text, "ab\0\0\0\0", 6), 0);

    ORU_LRGSTR l{2, Dup("hi")}, l2{};
    ASSERT_TRUE(OruProto_CopyLrgStr(&l2, &l));
    EXPECT_STREQ(+l2.text, "hi");
    EXPECT_NE(+l2.text, +l.text);
    ASSERT_TRUE(OruProto_CopyLrgStr(&l2, &l2)); // copying onto itself keeps the text
    EXPECT_STREQ(+l2.text, "hi");

    OruProto_FreeVarStr(&copy);
    OruProto_FreeLrgStr(&l);
    OruProto_FreeLrgStr(&l2);
    EXPECT_EQ(+l.text, nullptr);
    EXPECT_EQ(+l.length, 0u);
    OruProto_FreeString(nullptr);
    OruProto_FreeVarStr(nullptr);
    OruProto_FreeLrgStr(nullptr);
}

// Buffer, VarBuf and LrgBuf: known bytes, empty buffers read back as NULL, malformed sizes refused.
TEST(ProtoBuffer, KnownAnswersRoundTripAndMalformed)
{
    uint8_t data[] = {1, 2, 3};
    ORU_BUFFER b{3, data};
    ORU_VARBUF v{3, data};
    ORU_LRGBUF l{3, data};
    OruStreamPtr ob = WriteStream(1), ov = WriteStream(1), ol = WriteStream(1);
    ASSERT_EQ(OruProto_WriteBuffer(ob.get(), &b), 1);
    ASSERT_TRUE(OruProto_WriteVarBuf(ov.get(), &v));
    ASSERT_TRUE(OruProto_WriteLrgBuf(ol.get(), &l));
    EXPECT_EQ(ToHex(Written(ob.get())), "0300010203");
    EXPECT_EQ(ToHex(Written(ov.get())), "03010203");
    EXPECT_EQ(ToHex(Written(ol.get())), "03000000010203");

    ORU_BUFFER rb{};
    OruStreamPtr ib = ReadStream(Hex("03 00 01 02 03"));
    ASSERT_EQ(OruProto_ReadBuffer(ib.get(), &rb), 1);
    EXPECT_EQ(+rb.size, 3);
    EXPECT_EQ(memcmp(+rb.data, data, 3), 0);
    OruProto_FreeBuffer(&rb);

    // Empty buffers, from a NULL or a real pointer, are the size alone and read back NULL.
    ORU_BUFFER empty{0, nullptr};
    ORU_VARBUF emptyVar{0, data};
    OruStreamPtr oe = WriteStream(1), oev = WriteStream(1);
    ASSERT_EQ(OruProto_WriteBuffer(oe.get(), &empty), 1);
    ASSERT_TRUE(OruProto_WriteVarBuf(oev.get(), &emptyVar));
    EXPECT_EQ(ToHex(Written(oe.get())), "0000");
    EXPECT_EQ(ToHex(Written(oev.get())), "00");
    ORU_LRGBUF rl{5, data};
    OruStreamPtr ie = ReadStream(Hex("00 00 00 00"));
    ASSERT_TRUE(OruProto_ReadLrgBuf(ie.get(), &rl));
    EXPECT_EQ(+rl.data, nullptr);
    EXPECT_EQ(+rl.size, 0u);

    // A NULL data pointer with a size is a caller's error: refused, nothing written.
    ORU_BUFFER bad{2, nullptr};
    ORU_VARBUF badVar{2, nullptr};
    ORU_LRGBUF badLrg{2, nullptr};
    OruStreamPtr none = WriteStream(1);
    EXPECT_EQ(OruProto_WriteBuffer(none.get(), &bad), -1);
    EXPECT_FALSE(OruProto_WriteVarBuf(none.get(), &badVar));
    EXPECT_FALSE(OruProto_WriteLrgBuf(none.get(), &badLrg));
    EXPECT_EQ(OruStream_GetPosition(none.get()), 0u);

    const struct
    {
        int form; // 0 Buffer, 1 VarBuf, 2 LrgBuf
        const char* hex;
    } malformed[] = {
        {0, ""},
        {0, "03"},
        {0, "03 00 01 02"},
        {0, "ff ff"},
        {1, "03 01"},
        {1, "c0 00 00"},
        {1, "ff ff ff ff"},
        {2, "00 00 00"},
        {2, "00 00 00 01"},
        {2, "ff ff ff ff 01"},
    };
    for (const auto& c : malformed)
    {
        OruStreamPtr in = ReadStream(Hex(c.hex));
        bool ok = true;
        if (c.form == 0)
        {
            ORU_BUFFER r{};
            ok = OruProto_ReadBuffer(in.get(), &r) == 1;
            EXPECT_EQ(+r.data, nullptr);
        }
        else if (c.form == 1)
        {
            ORU_VARBUF r{};
            ok = OruProto_ReadVarBuf(in.get(), &r);
            EXPECT_EQ(+r.data, nullptr);
        }
        else
        {
            ORU_LRGBUF r{};
            ok = OruProto_ReadLrgBuf(in.get(), &r);
            EXPECT_EQ(+r.data, nullptr);
        }
        EXPECT_FALSE(ok) << c.hex;
        EXPECT_EQ(OruStream_GetPosition(in.get()), 0u) << c.hex;
    }
}

// Buffer copies take the size and a fresh copy; NULL sources give an empty destination.
TEST(ProtoBuffer, CopyAndFree)
{
    uint8_t data[] = {9, 8, 7};
    const ORU_VARBUF source{3, data};
    ORU_VARBUF copy{};
    ASSERT_TRUE(OruProto_CopyVarBuf(&copy, &source));
    EXPECT_EQ(+copy.size, 3u);
    EXPECT_NE(+copy.data, data);
    EXPECT_EQ(memcmp(+copy.data, data, 3), 0);
    const ORU_VARBUF nullSource{4, nullptr};
    ASSERT_TRUE(OruProto_CopyVarBuf(&copy, &nullSource));
    EXPECT_EQ(+copy.data, nullptr);
    EXPECT_EQ(+copy.size, 0u);

    ORU_BUFFER b{}, bsrc{3, data};
    ASSERT_EQ(OruProto_CopyBuffer(&b, &bsrc), 1);
    ORU_LRGBUF l{}, lsrc{3, data};
    ASSERT_TRUE(OruProto_CopyLrgBuf(&l, &lsrc));
    OruProto_FreeBuffer(&b);
    OruProto_FreeLrgBuf(&l);
    EXPECT_EQ(+b.data, nullptr);
    EXPECT_EQ(+l.size, 0u);
    OruProto_FreeBuffer(nullptr);
    OruProto_FreeVarBuf(nullptr);
    OruProto_FreeLrgBuf(nullptr);
}

namespace
{

/* Reads and writes a fixed string of capacity N through the matching pair. */
template <typename Record> struct Fixed;
#define ORU_FIXED(N)                                                                               \
    template <> struct Fixed<ORU_STRING##N>                                                        \
    {                                                                                              \
        static constexpr size_t capacity = N;                                                      \
        static int Read(OruStream* s, ORU_STRING##N* r) { return OruProto_ReadString##N(s, r); }   \
        static int Write(OruStream* s, ORU_STRING##N* r) { return OruProto_WriteString##N(s, r); } \
    };
ORU_FIXED(16)
ORU_FIXED(32)
ORU_FIXED(64)
ORU_FIXED(128)
ORU_FIXED(256)
#undef ORU_FIXED

/* At, under and over the capacity, on read and on write. */
template <typename Record> void CheckFixed()
{
    using F = Fixed<Record>;
    const size_t n = F::capacity;
    const size_t longest = n - 1;
    const std::string name = "String" + std::to_string(n);

    // Reading: the longest text is accepted, a length byte of N refused, a missing byte refused.
    for (size_t length : {size_t(0), size_t(1), longest, n})
    {
        if (length > 255)
            continue;
        Bytes wire{static_cast<uint8_t>(length)};
        for (size_t i = 0; i < length; i++)
            wire.push_back(static_cast<uint8_t>('a' + i % 26));
        wire.push_back('!'); // the terminator as sent is not trusted
        Record r{};
        OruStreamPtr in = ReadStream(wire);
        const int status = F::Read(in.get(), &r);
        EXPECT_EQ(status, length < n ? 1 : -1) << name << " length " << length;
        if (status == 1)
        {
            EXPECT_EQ(+r.length, length);
            EXPECT_EQ(+r.text[length], '\0');
            EXPECT_EQ(OruStream_GetPosition(in.get()), length + 2);
        }
        else
            EXPECT_EQ(OruStream_GetPosition(in.get()), 0u);
        wire.pop_back();
        OruStreamPtr truncated = ReadStream(wire);
        EXPECT_EQ(F::Read(truncated.get(), &r), -1) << name << " truncated " << length;
        EXPECT_EQ(OruStream_GetPosition(truncated.get()), 0u);
    }

    // Writing: up to N - 1 as held; a longer record length is clamped in the record.
    for (size_t length : {size_t(0), longest, n, size_t(255)})
    {
        if (length > 255)
            continue;
        Record r{};
        memset(r.text, 'z', sizeof(r.text));
        r.text[std::min(length, longest)] = '\0';
        r.length = static_cast<uint8_t>(length);
        OruStreamPtr out = WriteStream(1);
        ASSERT_EQ(F::Write(out.get(), &r), 1);
        const size_t sent = std::min(length, longest);
        EXPECT_EQ(+r.length, sent) << name << " length " << length;
        const Bytes written = Written(out.get());
        ASSERT_EQ(written.size(), sent + 2) << name;
        EXPECT_EQ(written[0], sent);
        EXPECT_EQ(written.back(), 0);
    }
}

} // namespace

// Every fixed-string capacity at and over its limit, on read and on write.
TEST(ProtoFixedString, AtAndOverCapacity)
{
    CheckFixed<ORU_STRING16>();
    CheckFixed<ORU_STRING32>();
    CheckFixed<ORU_STRING64>();
    CheckFixed<ORU_STRING128>();
    CheckFixed<ORU_STRING256>();
}

// Known answers: a String64 "abc", and a record length of 70 clamped to 63.
TEST(ProtoFixedString, KnownAnswers)
{
    ORU_STRING64 s{};
    s.length = 3;
    memcpy(s.text, "abc", 4);
    OruStreamPtr out = WriteStream(1);
    ASSERT_EQ(OruProto_WriteString64(out.get(), &s), 1);
    EXPECT_EQ(ToHex(Written(out.get())), "0361626300");

    ORU_STRING64 clamped{};
    memset(clamped.text, 'q', sizeof(clamped.text));
    clamped.length = 70;
    OruStreamPtr out2 = WriteStream(1);
    ASSERT_EQ(OruProto_WriteString64(out2.get(), &clamped), 1);
    EXPECT_EQ(+clamped.length, 63);
    const Bytes written = Written(out2.get());
    ASSERT_EQ(written.size(), 65u);
    EXPECT_EQ(written[0], 63);
    EXPECT_EQ(written[64], 'q'); // the byte after the text goes as the record holds it
}

namespace
{

ORU_ADDRESS MakeAddress(uint16_t type, uint16_t flags, const char* name)
{
    ORU_ADDRESS a{};
    a.type = type;
    a.flags = flags;
    a.value = 0x1234;
    if (name)
    {
        a.name_length = static_cast<uint8_t>(strlen(name));
        memcpy(a.name, name, a.name_length + 1);
    }
    for (int i = 0; i < 4; i++)
        a.ipv4[i] = static_cast<uint8_t>(192 + i);
    for (int i = 0; i < 16; i++)
    {
        a.ipv6[i] = static_cast<uint8_t>(0x20 + i);
        a.extra[i] = static_cast<uint8_t>(0xE0 + i);
    }
    return a;
}

} // namespace

// Addresses of each type and part: computed size, known bytes, and the record read back.
TEST(ProtoAddress, SizesKnownAnswersAndRoundTrip)
{
    struct Case
    {
        const char* what;
        uint16_t type, flags;
        const char* name;
        uint16_t size, flagsAfter;
        const char* hex;
    };
    const Case cases[] = {
        {"IPv4", 2, 0, nullptr, 12, 0, "0c00 0200 0000 3412 c0c1c2c3"},
        {"IPv6", 4, 0, nullptr, 24, 0, "1800 0400 0000 3412 202122232425262728292a2b2c2d2e2f"},
        {"IPv6, name, extra", 4, 0x105, "a", 43, 0x105,
         "2b00 0400 0501 3412 01 61 00 202122232425262728292a2b2c2d2e2f"
         "e0e1e2e3e4e5e6e7e8e9eaebecedeeef"},
        {"name type, flag forced", 1, 0, "host", 14, 1, "0e00 0100 0100 3412 04 686f7374 00"},
        {"name type, empty name", 1, 1, "", 10, 1, "0a00 0100 0100 3412 00 00"},
        {"IPv4 with name", 2, 1, "ab", 16, 1, "1000 0200 0100 3412 02 6162 00 c0c1c2c3"},
        {"other type, bare", 3, 0, nullptr, 8, 0, "0800 0300 0000 3412"},
        {"one extra bit only", 2, 0x100, nullptr, 12, 0x100, "0c00 0200 0001 3412 c0c1c2c3"},
        {"IPv4, extra", 2, 0x104, nullptr, 28, 0x104,
         "1c00 0200 0401 3412 c0c1c2c3 e0e1e2e3e4e5e6e7e8e9eaebecedeeef"},
    };
    for (const Case& c : cases)
    {
        ORU_ADDRESS a = MakeAddress(c.type, c.flags, c.name);
        OruStreamPtr out = WriteStream(1);
        ASSERT_EQ(OruProto_WriteAddress(out.get(), &a), 1) << c.what;
        EXPECT_EQ(+a.size, c.size) << c.what;
        EXPECT_EQ(+a.flags, c.flagsAfter) << c.what;
        EXPECT_EQ(ToHex(Written(out.get())), ToHex(Hex(c.hex))) << c.what;

        ORU_ADDRESS back{};
        OruStreamPtr in = ReadStream(Hex(c.hex));
        ASSERT_EQ(OruProto_ReadAddress(in.get(), &back), 1) << c.what;
        EXPECT_EQ(OruStream_GetPosition(in.get()), c.size) << c.what;
        EXPECT_EQ(+back.size, c.size);
        EXPECT_EQ(+back.type, c.type);
        EXPECT_EQ(+back.flags, c.flagsAfter);
        EXPECT_EQ(+back.value, 0x1234);
        if (c.name)
        {
            EXPECT_STREQ(+back.name, c.name) << c.what;
        }
        if (c.type == 2)
        {
            EXPECT_EQ(memcmp(+back.ipv4, +a.ipv4, 4), 0) << c.what;
        }
        if (c.type == 4)
        {
            EXPECT_EQ(memcmp(+back.ipv6, +a.ipv6, 16), 0) << c.what;
        }
        if ((c.flagsAfter & 0x104) == 0x104)
        {
            EXPECT_EQ(memcmp(+back.extra, +a.extra, 16), 0) << c.what;
        }
    }
}

// A size beyond what the type needs is skipped to the declared end.
TEST(ProtoAddress, LargerSizeIsSkipped)
{
    OruStreamPtr in = ReadStream(Hex("1000 0200 0000 0000 0a000001 aabbccdd 77"));
    ORU_ADDRESS a{};
    ASSERT_EQ(OruProto_ReadAddress(in.get(), &a), 1);
    EXPECT_EQ(OruStream_GetPosition(in.get()), 16u);
    EXPECT_EQ(+a.ipv4[0], 0x0a);
    EXPECT_EQ(+a.ipv4[3], 0x01);
}

// Malformed addresses are refused, the position and the record unchanged.
TEST(ProtoAddress, MalformedInput)
{
    const struct
    {
        const char* what;
        const char* hex;
    } cases[] = {
        {"empty", ""},
        {"short header", "0c00 0200 0000"},
        {"size below 8", "0700 0200 0000 0000"},
        {"size zero", "0000 0000 0000 0000"},
        {"size beyond the bytes", "0c00 0200 0000 0000 c0c1c2"},
        {"name type without name flag", "0a00 0100 0000 0000 00 00"},
        {"IPv4 outside the size", "0a00 0200 0000 0000 c0c1c2c3"},
        {"IPv6 outside the size", "0c00 0400 0000 0000 202122232425262728292a2b2c2d2e2f"},
        {"name outside the size", "0900 0100 0100 0000 05 6162636465 00"},
        {"name terminator outside the size", "0b00 0100 0100 0000 02 6162"},
        {"extra outside the size", "0c00 0200 0401 0000 c0c1c2c3 e0e1e2e3"},
        {"name missing", "0800 0100 0100 0000"},
    };
    for (const auto& c : cases)
    {
        ORU_ADDRESS a{};
        a.value = 0x7777;
        OruStreamPtr in = ReadStream(Hex(c.hex));
        EXPECT_EQ(OruProto_ReadAddress(in.get(), &a), -1) << c.what;
        EXPECT_EQ(OruStream_GetPosition(in.get()), 0u) << c.what;
        EXPECT_EQ(+a.value, 0x7777) << c.what;
    }
}
