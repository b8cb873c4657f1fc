/*
 * The virtual clipboard: registry ids, available-list orders, text, HTML,
 * bitmap and rich-text conversions, and a synthesised BMP file opened by
 * an independent decoder (PIL).
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "channel/virtual_clipboard.h"
#include "tests/support/temp_folder.h"

namespace
{

using Bytes = std::vector<uint8_t>;

struct ClipboardDeleter
{
    void operator()(OruVirtualClipboard* clipboard) const { OruVirtualClipboard_Free(clipboard); }
};
using ClipboardPtr = std::unique_ptr<OruVirtualClipboard, ClipboardDeleter>;

class VirtualClipboard : public ::testing::Test
{
protected:
    ClipboardPtr clipboard_{OruVirtualClipboard_New()};

    uint32_t Id(const char* name)
    {
        return OruVirtualClipboard_GetFormatId(clipboard_.get(), name);
    }

    void Offer(std::vector<const char*> names)
    {
        std::vector<uint32_t> ids;
        for (const char* name : names)
            ids.push_back(OruVirtualClipboard_RegisterFormat(clipboard_.get(), name));
        ASSERT_EQ(OruVirtualClipboard_SetDataFormats(clipboard_.get(), ids.data(),
                                                     static_cast<uint32_t>(ids.size())),
                  1);
    }

    /* The available formats as {name, base name}. */
    std::vector<std::pair<std::string, std::string>> Available()
    {
        std::vector<uint32_t> ids(256);
        const uint32_t count =
            OruVirtualClipboard_GetDataFormats(clipboard_.get(), ids.data(), 256);
        std::vector<std::pair<std::string, std::string>> out;
        for (uint32_t i = 0; i < count; i++)
        {
            const uint32_t base = OruVirtualClipboard_ConvertDataFormat(
                clipboard_.get(), ids[i], nullptr, 0, nullptr, nullptr);
            out.emplace_back(OruVirtualClipboard_GetFormatName(clipboard_.get(), ids[i]),
                             OruVirtualClipboard_GetFormatName(clipboard_.get(), base));
        }
        return out;
    }

    /* Offers from, converts data to the format to; ok is FALSE when nothing was produced. */
    Bytes Convert(const char* from, const char* to, const Bytes& data, bool* ok = nullptr)
    {
        Offer({from});
        uint8_t* out = nullptr;
        int32_t size = 0;
        const uint32_t base = OruVirtualClipboard_ConvertDataFormat(
            clipboard_.get(), Id(to), data.data(), static_cast<int32_t>(data.size()), &out, &size);
        EXPECT_EQ(base, Id(from)) << from << " -> " << to;
        Bytes result(out, out + (out ? size : 0));
        if (ok)
            *ok = out != nullptr;
        free(out);
        return result;
    }
};

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes Utf16(const std::u16string& text)
{
    Bytes out;
    for (char16_t unit : text)
    {
        out.push_back(static_cast<uint8_t>(unit));
        out.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return out;
}

// The registry's ids after creation and for a new name.
TEST_F(VirtualClipboard, RegistryIds)
{
    ASSERT_TRUE(clipboard_);
    const std::pair<const char*, uint32_t> ids[] = {
        {"CF_RAW", 0},           {"CF_TEXT", 1},
        {"CF_UNICODETEXT", 13},  {"CF_DIBV5", 17},
        {"UTF8_STRING", 0xC000}, {"public.utf16-external-plain-text", 0xC002},
        {"image/bmp", 0xC003},   {"HTML Format", 0xC004},
        {"text/html", 0xC005},   {"public.rtf", 0xC008},
        {"text/plain", 0},
    };
    for (const auto& [name, id] : ids)
        EXPECT_EQ(Id(name), id) << name;
    EXPECT_EQ(OruVirtualClipboard_GetRegisteredFormats(clipboard_.get(), nullptr, 0), 27u);
    EXPECT_EQ(OruVirtualClipboard_RegisterFormat(clipboard_.get(), "x-custom"), 0xC009u);
    EXPECT_EQ(OruVirtualClipboard_RegisterFormat(clipboard_.get(), "x-custom"), 0xC009u);
    EXPECT_EQ(OruVirtualClipboard_RegisterFormat(clipboard_.get(), nullptr), 0u);
    EXPECT_STREQ(OruVirtualClipboard_GetFormatName(clipboard_.get(), 0xC009), "x-custom");
    EXPECT_EQ(OruVirtualClipboard_GetFormatName(clipboard_.get(), 0xC00A), nullptr);
    EXPECT_EQ(OruVirtualClipboard_RegisterSynthesizer(clipboard_.get(), 0xC009, 0xC009,
                                                      OruVirtualClipboard_SynthesizeRtf),
              0);
    EXPECT_EQ(OruVirtualClipboard_RegisterSynthesizer(clipboard_.get(), 0xC0FF, 1,
                                                      OruVirtualClipboard_SynthesizeRtf),
              0);
    const uint32_t sequence = OruVirtualClipboard_GetSequenceNumber(clipboard_.get());
    EXPECT_EQ(OruVirtualClipboard_Empty(clipboard_.get()), 1);
    EXPECT_EQ(OruVirtualClipboard_GetSequenceNumber(clipboard_.get()), sequence + 1);
}

// Available lists keep the order formats were added; the first offered producer is the base.
TEST_F(VirtualClipboard, AvailableOrders)
{
    using List = std::vector<std::pair<std::string, std::string>>;
    Offer({"CF_UNICODETEXT"});
    EXPECT_EQ(Available(), (List{{"CF_UNICODETEXT", "CF_UNICODETEXT"},
                                 {"CF_TEXT", "CF_UNICODETEXT"},
                                 {"CF_OEMTEXT", "CF_UNICODETEXT"},
                                 {"CF_LOCALE", "CF_UNICODETEXT"},
                                 {"UTF8_STRING", "CF_UNICODETEXT"},
                                 {"public.utf8-plain-text", "CF_UNICODETEXT"},
                                 {"public.utf16-external-plain-text", "CF_UNICODETEXT"}}));
    Offer({"public.utf8-plain-text", "CF_TEXT"});
    EXPECT_EQ(Available(), (List{{"public.utf8-plain-text", "public.utf8-plain-text"},
                                 {"CF_OEMTEXT", "public.utf8-plain-text"},
                                 {"CF_UNICODETEXT", "public.utf8-plain-text"},
                                 {"CF_LOCALE", "public.utf8-plain-text"},
                                 {"UTF8_STRING", "public.utf8-plain-text"},
                                 {"public.utf16-external-plain-text", "public.utf8-plain-text"},
                                 {"CF_TEXT", "CF_TEXT"}}));
    /* An alias offered alone produces nothing further; an unknown id is listed as itself. */
    Offer({"public.utf16-external-plain-text", "x-unknown"});
    EXPECT_EQ(Available(),
              (List{{"public.utf16-external-plain-text", "public.utf16-external-plain-text"},
                    {"x-unknown", "x-unknown"}}));
    /* Formats that are not available convert to nothing. */
    EXPECT_EQ(OruVirtualClipboard_ConvertDataFormat(clipboard_.get(), Id("CF_TEXT"), nullptr, 0,
                                                    nullptr, nullptr),
              0u);
}

// The list stops at 256 entries.
TEST_F(VirtualClipboard, AvailableBounded)
{
    std::vector<uint32_t> ids;
    for (int i = 0; i < 300; i++)
        ids.push_back(OruVirtualClipboard_RegisterFormat(clipboard_.get(),
                                                         ("x-" + std::to_string(i)).c_str()));
    ASSERT_EQ(OruVirtualClipboard_SetDataFormats(clipboard_.get(), ids.data(), 300), 1);
    EXPECT_EQ(OruVirtualClipboard_GetDataFormats(clipboard_.get(), nullptr, 0), 256u);
}

// Text conversions between the 8-bit and UTF-16 names and their line ends.
TEST_F(VirtualClipboard, TextConversions)
{
    struct Case
    {
        const char* from;
        const char* to;
        Bytes data;
        Bytes expected;
        bool produced;
    };
    const Case cases[] = {
        {"CF_UNICODETEXT", "public.utf8-plain-text", Utf16(u"a\nb"), Text(std::string("a\nb\0", 4)),
         true},
        {"CF_UNICODETEXT", "CF_TEXT", Utf16(u"a\nb"), Text(std::string("a\r\nb\0", 5)), true},
        {"CF_UNICODETEXT", "CF_TEXT", Utf16(u"\u00e9"), Bytes{0xC3, 0xA9, 0}, true},
        {"CF_TEXT", "CF_OEMTEXT", Text("\nx\ny"), Text(std::string("\nx\r\ny\0", 6)), true},
        {"CF_TEXT", "UTF8_STRING", Text("a\r\nb\rc"), Text(std::string("a\nb\rc\0", 6)), true},
        {"CF_TEXT", "UTF8_STRING", Text(std::string("ab\0", 3)), Text(std::string("ab\0", 3)),
         true},
        {"public.utf8-plain-text", "CF_UNICODETEXT", Text("a\nb"),
         Utf16(std::u16string(u"a\r\nb\0", 5)), true},
        {"public.utf8-plain-text", "CF_UNICODETEXT", Text("\xC3\xA9"),
         Utf16(std::u16string(u"\u00e9\0", 2)), true},
        {"CF_UNICODETEXT", "public.utf16-external-plain-text", Utf16(u"x\ny"),
         Utf16(std::u16string(u"x\r\ny\0", 5)), true},
        {"CF_TEXT", "CF_LOCALE", Text("a"), Bytes{0x09, 0x04, 0, 0}, true},
        {"CF_TEXT", "CF_UNICODETEXT", Bytes{}, Bytes{}, false},
        {"CF_UNICODETEXT", "CF_TEXT", Bytes{'a'}, Bytes{}, false},
    };
    for (const Case& c : cases)
    {
        bool ok = false;
        EXPECT_EQ(Convert(c.from, c.to, c.data, &ok), c.expected) << c.from << " -> " << c.to;
        EXPECT_EQ(ok, c.produced) << c.from << " -> " << c.to;
    }
}

// "HTML Format" from a short fragment: the header's offsets and the wrapping tags.
TEST_F(VirtualClipboard, HtmlFormatOffsets)
{
    const Bytes html = Convert("text/html", "HTML Format", Text("<b>x</b>"));
    ASSERT_EQ(html.size(), 178u);
    const std::string text(html.begin(), html.end() - 1);
    EXPECT_EQ(html.back(), 0);
    EXPECT_EQ(text.substr(0, 105), "Version:0.9\r\nStartHTML:0000000105\r\nEndHTML:0000000177\r\n"
                                   "StartFragment:0000000137\r\nEndFragment:0000000145\r\n");
    EXPECT_EQ(text.substr(105), "<HTML><BODY><!--StartFragment--><b>x</b><!--EndFragment-->"
                                "</BODY></HTML>");
    EXPECT_EQ(text.substr(137, 145 - 137), "<b>x</b>");

    /* A body tag of its own is not wrapped; a byte-order mark marks UTF-16. */
    const Bytes own = Convert("text/html", "HTML Format", Text("<body>y</body>"));
    EXPECT_EQ(std::string(own.begin() + 105, own.end() - 1),
              "<!--StartFragment--><body>y</body><!--EndFragment-->");
    Bytes wide = {0xFF, 0xFE};
    const Bytes units = Utf16(u"<i>\u00e9</i>");
    wide.insert(wide.end(), units.begin(), units.end());
    const Bytes fromWide = Convert("text/html", "HTML Format", wide);
    EXPECT_NE(std::string(fromWide.begin(), fromWide.end()).find("<i>\xC3\xA9</i>"),
              std::string::npos);
}

// "text/html" from "HTML Format": the bytes between StartHTML and EndHTML with LF line ends.
TEST_F(VirtualClipboard, HtmlFromHtmlFormat)
{
    struct Case
    {
        std::string data;
        std::string expected;
        bool produced;
    };
    const Case cases[] = {
        {"StartHTML:  +29\r\nEndHTML:35\r\n<a>\r\nb</a>", "<a>\nb", true},
        {"StartHTML:20\r\nEndHTML:20\r\n", "", false},
        {"StartHTML:-1\r\nEndHTML:20\r\n0123456789", "", false},
        {"StartHTML:10\r\nEndHTML:999\r\n", "", false},
        {"EndHTML:20 no start label", "", false},
        {"StartHTML:5", "", false},
    };
    for (const Case& c : cases)
    {
        bool ok = false;
        const Bytes out = Convert("HTML Format", "text/html", Text(c.data), &ok);
        EXPECT_EQ(ok, c.produced) << c.data;
        EXPECT_EQ(std::string(out.begin(), out.end()), c.expected) << c.data;
    }
    /* Round trip through both synthesizers. */
    const Bytes wrapped = Convert("text/html", "HTML Format", Text("<p>z</p>"));
    const Bytes back = Convert("HTML Format", "public.html", wrapped);
    EXPECT_EQ(std::string(back.begin(), back.end()),
              "<HTML><BODY><!--StartFragment--><p>z</p><!--EndFragment--></BODY></HTML>");
}

Bytes Dib(uint16_t bitCount, uint32_t width, uint32_t height, uint32_t colorsUsed,
          const Bytes& table, const Bytes& pixels)
{
    Bytes dib(40, 0);
    auto put32 = [&](size_t at, uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            dib[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    put32(0, 40);
    put32(4, width);
    put32(8, height);
    dib[12] = 1;
    dib[14] = static_cast<uint8_t>(bitCount);
    dib[15] = static_cast<uint8_t>(bitCount >> 8);
    put32(20, static_cast<uint32_t>(pixels.size()));
    put32(32, colorsUsed);
    dib.insert(dib.end(), table.begin(), table.end());
    dib.insert(dib.end(), pixels.begin(), pixels.end());
    return dib;
}

// BMP files from DIBs: the header, the bit-count bounds, and back to the DIB.
TEST_F(VirtualClipboard, BitmapConversions)
{
    const Bytes header = Dib(32, 0, 0, 0, {}, {});
    const Bytes bmp = Convert("CF_DIB", "image/bmp", header);
    ASSERT_EQ(bmp.size(), 54u);
    EXPECT_EQ(Bytes(bmp.begin(), bmp.begin() + 14),
              (Bytes{'B', 'M', 54, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0}));
    for (uint16_t bits : {0, 33})
    {
        bool ok = true;
        Convert("CF_DIB", "image/bmp", Dib(bits, 0, 0, 0, {}, {}), &ok);
        EXPECT_FALSE(ok) << bits;
    }
    bool ok = true;
    Convert("CF_DIB", "image/bmp", Bytes(39, 0), &ok);
    EXPECT_FALSE(ok);
    EXPECT_EQ(Convert("image/bmp", "CF_DIB", bmp), header);
    Convert("image/bmp", "CF_DIBV5", bmp, &ok);
    EXPECT_FALSE(ok);
    Convert("CF_DIBV5", "CF_DIB", bmp, &ok);
    EXPECT_FALSE(ok);
    /* A palette that does not fit in the DIB gives no file. */
    Convert("CF_DIB", "image/bmp", Dib(8, 1, 1, 0, {}, {0, 0, 0, 0}), &ok);
    EXPECT_FALSE(ok);
}

// Rich text gains a terminator only when it lacks one.
TEST_F(VirtualClipboard, RichText)
{
    EXPECT_EQ(Convert("Rich Text Format", "public.rtf", Text("{\\rtf1}")),
              Text(std::string("{\\rtf1}\0", 8)));
    EXPECT_EQ(Convert("public.rtf", "Rich Text Format", Text(std::string("{}\0", 3))),
              Text(std::string("{}\0", 3)));
}

// A palettised DIB made into a BMP file opens in PIL with its size and colours.
TEST_F(VirtualClipboard, PalettisedBmpOpensInPil)
{
    if (std::string(ORU_PIL_PYTHON).empty())
        GTEST_SKIP() << "no Python with PIL";
    /* 2 x 2, 8 bits, two colours used: blue (index 0) and red (index 1); rows of 4 bytes. */
    const Bytes table = {255, 0, 0, 0, 0, 0, 255, 0};
    const Bytes pixels = {0, 1, 0, 0, 1, 0, 0, 0};
    const Bytes bmp = Convert("CF_DIB", "image/bmp", Dib(8, 2, 2, 2, table, pixels));
    ASSERT_EQ(bmp.size(), 14u + 40 + 8 + 8);
    EXPECT_EQ(bmp[10], 62);
    quor::test::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string path = folder.Path("image.bmp");
    quor::test::WriteText(path, std::string(bmp.begin(), bmp.end()));
    const std::string command =
        std::string(ORU_PIL_PYTHON) +
        " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]).convert('RGB'); "
        "print(im.size, im.getpixel((0, 0)), im.getpixel((1, 0)), im.getpixel((0, 1)))\" " +
        path;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[256] = {};
    const bool read = fgets(line, sizeof(line), pipe) != nullptr;
    pclose(pipe);
    ASSERT_TRUE(read);
    /* Bottom-up rows: the first row in the file is the bottom one. */
    EXPECT_STREQ(line, "(2, 2) (255, 0, 0) (0, 0, 255) (0, 0, 255)\n");
}

} // namespace
