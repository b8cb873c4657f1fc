/*
 * Unit tests of OruStringBuilder (utils/string_builder.h).
 */
#include "utils/string_builder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

struct BuilderDeleter
{
    void operator()(OruStringBuilder* builder) const { OruStringBuilder_Free(builder); }
};
using Builder = std::unique_ptr<OruStringBuilder, BuilderDeleter>;

Builder NewBuilder()
{
    Builder builder(OruStringBuilder_New());
    EXPECT_NE(builder, nullptr);
    return builder;
}

} // namespace

// A new builder holds the empty text in a 32-byte buffer.
TEST(StringBuilder, NewIsEmpty)
{
    Builder builder = NewBuilder();
    EXPECT_STREQ(OruStringBuilder_Peek(builder.get()), "");
    EXPECT_EQ(OruStringBuilder_Length(builder.get()), 0u);
    EXPECT_EQ(builder->capacity, 32u);
}

// Appends accumulate; n limits the bytes taken and n = 0 takes the whole text.
TEST(StringBuilder, AppendsAccumulate)
{
    Builder builder = NewBuilder();
    ASSERT_TRUE(OruStringBuilder_AppendString(builder.get(), "hello", 0));
    ASSERT_TRUE(OruStringBuilder_AppendString(builder.get(), ", world!!", 7));
    EXPECT_STREQ(OruStringBuilder_Peek(builder.get()), "hello, world");
    EXPECT_EQ(OruStringBuilder_Length(builder.get()), 12u);
}

// The capacity doubles until the text and its NUL fit, and not before.
TEST(StringBuilder, GrowthDoublesCapacity)
{
    struct Case
    {
        size_t characters;
        uint64_t capacity;
    };
    const std::vector<Case> cases = {{31, 32}, {32, 64}, {40, 64}, {64, 128}, {100, 128}};
    for (const auto& c : cases)
    {
        Builder builder = NewBuilder();
        const std::string text(c.characters, 'x');
        ASSERT_TRUE(OruStringBuilder_AppendString(builder.get(), text.c_str(), 0));
        EXPECT_EQ(builder->capacity, c.capacity) << c.characters;
        EXPECT_EQ(OruStringBuilder_Peek(builder.get()), text);
    }
}

// A NUL within the first n bytes ends the piece, so nothing past the text is read.
TEST(StringBuilder, AppendStopsAtNul)
{
    Builder builder = NewBuilder();
    /* A heap block of exactly three bytes: ASan reports any read past it. */
    std::unique_ptr<char, decltype(&free)> text(static_cast<char*>(malloc(3)), &free);
    memcpy(text.get(), "ab", 3);
    ASSERT_TRUE(OruStringBuilder_AppendString(builder.get(), text.get(), 100));
    EXPECT_STREQ(OruStringBuilder_Peek(builder.get()), "ab");
    EXPECT_EQ(OruStringBuilder_Length(builder.get()), 2u);
}

// NULL builders, NULL and empty texts are refused and the content stays.
TEST(StringBuilder, AppendRefusesBadArguments)
{
    Builder builder = NewBuilder();
    ASSERT_TRUE(OruStringBuilder_AppendString(builder.get(), "keep", 0));
    EXPECT_FALSE(OruStringBuilder_AppendString(nullptr, "x", 0));
    EXPECT_FALSE(OruStringBuilder_AppendString(builder.get(), nullptr, 1));
    EXPECT_FALSE(OruStringBuilder_AppendString(builder.get(), "", 0));
    EXPECT_FALSE(OruStringBuilder_AppendString(builder.get(), "", 5));
    EXPECT_STREQ(OruStringBuilder_Peek(builder.get()), "keep");
}

// A length that would overflow is refused before anything is allocated or written.
TEST(StringBuilder, AppendRefusesOverflowingLength)
{
    Builder builder = NewBuilder();
    /* Only the bookkeeping is forged; the refusal must come before the buffer is used. */
    builder->length = UINT64_MAX - 1;
    EXPECT_FALSE(OruStringBuilder_AppendString(builder.get(), "a", 0));
    EXPECT_EQ(builder->capacity, 32u);
    builder->length = 0;
    EXPECT_STREQ(OruStringBuilder_Peek(builder.get()), "");
}

// AppendStringF appends the formatted text; an empty result is FALSE.
TEST(StringBuilder, AppendFormatted)
{
    Builder builder = NewBuilder();
    ASSERT_TRUE(OruStringBuilder_AppendStringF(builder.get(), "%s=%d;", "width", 1920));
    ASSERT_TRUE(OruStringBuilder_AppendStringF(builder.get(), "%0*d", 40, 7));
    EXPECT_EQ(std::string(OruStringBuilder_Peek(builder.get())),
              "width=1920;" + std::string(39, '0') + "7");
    EXPECT_FALSE(OruStringBuilder_AppendStringF(builder.get(), "%s", ""));
    EXPECT_FALSE(OruStringBuilder_AppendStringF(nullptr, "%d", 1));
}

// The accessors answer NULL and 0 for NULL, and Free accepts NULL.
TEST(StringBuilder, NullBuilder)
{
    EXPECT_EQ(OruStringBuilder_Peek(nullptr), nullptr);
    EXPECT_EQ(OruStringBuilder_Length(nullptr), 0u);
    OruStringBuilder_Free(nullptr);
}
