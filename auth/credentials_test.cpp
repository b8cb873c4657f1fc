/*
 * Tests of the password generator and the user-name helpers: the generator's
 * bounds and character sets, when the personal password is kept or replaced
 * (for both character sets), and qualifying and splitting user names.
 */
#include "auth/credentials.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/settings_accessors.h"
#include "core/settings_test_support.h"

namespace
{

using quor::test::Settings;

constexpr int kLetters = 1;
constexpr int kDigits = 0;

bool AllIn(const std::string& text, const char* set)
{
    return text.find_first_not_of(set) == std::string::npos;
}

TEST(CredentialsTest, GeneratePasswordBoundsLeaveTheBufferUntouched)
{
    for (size_t length : {size_t{0}, size_t{33}})
    {
        char buffer[40];
        memset(buffer, '#', sizeof(buffer));
        EXPECT_EQ(0, OruCredentials_GeneratePassword(buffer, length, TRUE)) << length;
        EXPECT_EQ(0, OruCredentials_GeneratePassword(buffer, length, FALSE)) << length;
        for (char c : buffer)
            ASSERT_EQ('#', c) << length;
    }
    EXPECT_EQ(0, OruCredentials_GeneratePassword(nullptr, 6, TRUE));
}

TEST(CredentialsTest, GeneratePasswordDrawsFromTheChosenSet)
{
    for (BOOL letters : {TRUE, FALSE})
    {
        const char* set = letters ? ORU_CREDENTIALS_ALPHABET : "0123456789";
        std::string seen;
        /* Enough draws that every character of either set shows up. */
        for (int round = 0; round < 64; round++)
        {
            char buffer[34];
            memset(buffer, '#', sizeof(buffer));
            ASSERT_EQ(1, OruCredentials_GeneratePassword(buffer, 32, letters));
            ASSERT_EQ('\0', buffer[32]);
            ASSERT_EQ('#', buffer[33]);
            const std::string password(buffer);
            ASSERT_EQ(32u, password.size());
            ASSERT_TRUE(AllIn(password, set)) << password;
            seen += password;
        }
        for (const char* c = set; *c; c++)
            EXPECT_NE(std::string::npos, seen.find(*c)) << *c;
    }
    char one[2];
    ASSERT_EQ(1, OruCredentials_GeneratePassword(one, 1, FALSE));
    EXPECT_EQ('\0', one[1]);
}

TEST(CredentialsTest, IsNumeric)
{
    EXPECT_EQ(1, OruCredentials_IsNumeric("123456", 6));
    EXPECT_EQ(1, OruCredentials_IsNumeric("12a456", 2)); /* only the first length count */
    EXPECT_EQ(0, OruCredentials_IsNumeric("12a456", 6));
    EXPECT_EQ(0, OruCredentials_IsNumeric("123", 6)); /* stops at the NUL */
    EXPECT_EQ(0, OruCredentials_IsNumeric("123", 0));
    EXPECT_EQ(0, OruCredentials_IsNumeric(std::string(33, '1').c_str(), 33));
    EXPECT_EQ(1, OruCredentials_IsNumeric(std::string(32, '1').c_str(), 32));
    EXPECT_EQ(0, OruCredentials_IsNumeric(nullptr, 1));
}

struct ReuseCase
{
    const char* name;
    int charSet;
    int32_t length;
    bool reuse;
    bool force;
    int32_t type;
    const char* current; /* NULL: none stored */
    bool kept;
};

/* When the personal password stays and when a new one is made. */
constexpr ReuseCase kReuseCases[] = {
    {"letters: mixed password stays", kLetters, 6, true, false, 0, "a2b3c4", true},
    {"letters: digits only replaced", kLetters, 6, true, false, 0, "123456", false},
    {"letters: letters only stay", kLetters, 6, true, false, 0, "abcdef", true},
    {"letters: shorter replaced", kLetters, 6, true, false, 0, "a2b3c", false},
    {"letters: longer replaced", kLetters, 6, true, false, 0, "a2b3c4d", false},
    {"letters: reuse off replaced", kLetters, 6, false, false, 0, "a2b3c4", false},
    {"letters: forced replaced", kLetters, 6, true, true, 0, "a2b3c4", false},
    {"letters: none made", kLetters, 6, true, false, 0, nullptr, false},
    {"letters: 32 kept", kLetters, 32, true, false, 0, "abcdefghjkimnpqrstuvwxyz23456789", true},
    {"digits: digits stay", kDigits, 6, true, false, 0, "123456", true},
    {"digits: mixed replaced", kDigits, 6, true, false, 0, "12a456", false},
    {"digits: shorter replaced", kDigits, 6, true, false, 0, "12345", false},
    {"digits: reuse off replaced", kDigits, 6, false, false, 0, "123456", false},
    {"digits: forced replaced", kDigits, 6, true, true, 0, "123456", false},
    {"digits: none made", kDigits, 4, true, false, 0, nullptr, false},
    {"own password never replaced", kLetters, 6, true, true, 1, "123", true},
    {"own password, digits set", kDigits, 6, false, true, 1, "abc", true},
    {"own password, none stays none", kLetters, 6, false, true, 1, nullptr, true},
};

TEST(CredentialsTest, UpdatePasswordReuseTable)
{
    for (const ReuseCase& c : kReuseCases)
    {
        SCOPED_TRACE(c.name);
        Settings settings(OruSettings_New(0, nullptr));
        ASSERT_TRUE(settings);
        ASSERT_EQ(0, OruSettings_SetGeneratedPasswordCharSet(settings.get(), c.charSet));
        ASSERT_EQ(0, OruSettings_SetGeneratedPasswordLength(settings.get(), c.length));
        ASSERT_EQ(0, OruSettings_SetGeneratedPasswordReuse(settings.get(), c.reuse));
        ASSERT_EQ(0, OruSettings_SetPersonalPasswordType(settings.get(), c.type));
        if (c.current)
        {
            ASSERT_EQ(0, OruSettings_SetPersonalPassword(settings.get(), c.current));
        }

        ASSERT_EQ(1, OruCredentials_UpdatePassword(settings.get(), c.force ? TRUE : FALSE));

        const char* after = OruSettings_GetPersonalPassword(settings.get());
        if (c.kept)
        {
            if (c.current)
                EXPECT_STREQ(c.current, after);
            else
                EXPECT_TRUE(!after || !*after);
            continue;
        }
        ASSERT_NE(nullptr, after);
        const std::string password(after);
        EXPECT_EQ(static_cast<size_t>(c.length), password.size());
        EXPECT_TRUE(AllIn(password, c.charSet == kDigits ? "0123456789" : ORU_CREDENTIALS_ALPHABET))
            << password;
        /* The new password is itself reused at the next update. */
        ASSERT_EQ(1, OruCredentials_UpdatePassword(settings.get(), FALSE));
        if (c.reuse && c.charSet == kDigits)
        {
            EXPECT_EQ(password, OruSettings_GetPersonalPassword(settings.get()));
        }
    }
}

TEST(CredentialsTest, UpdatePasswordOutOfRangeLengthUsesTheDefault)
{
    for (int32_t length : {0, -3, 33, 1000})
    {
        Settings settings(OruSettings_New(0, nullptr));
        ASSERT_TRUE(settings);
        ASSERT_EQ(0, OruSettings_SetGeneratedPasswordLength(settings.get(), length));
        ASSERT_EQ(1, OruCredentials_UpdatePassword(settings.get(), TRUE));
        EXPECT_EQ(size_t{ORU_CREDENTIALS_DEFAULT_LENGTH},
                  strlen(OruSettings_GetPersonalPassword(settings.get())))
            << length;
    }
    EXPECT_EQ(0, OruCredentials_UpdatePassword(nullptr, TRUE));
}

TEST(CredentialsTest, QualifyUsername)
{
    struct Case
    {
        const char* user;
        const char* domain;
        const char* expected; /* NULL: refused */
    };
    const Case cases[] = {
        {"alice", "CORP", "CORP\\alice"}, {"alice", "", "alice"},
        {"alice", nullptr, "alice"},      {"", "CORP", nullptr},
        {nullptr, "CORP", nullptr},
    };
    for (const Case& c : cases)
    {
        char* out = reinterpret_cast<char*>(0x1);
        const int result = OruCredentials_QualifyUsername(c.user, c.domain, &out);
        if (!c.expected)
        {
            EXPECT_EQ(0, result);
            EXPECT_EQ(reinterpret_cast<char*>(0x1), out); /* untouched */
            continue;
        }
        ASSERT_EQ(1, result);
        EXPECT_STREQ(c.expected, out);
        free(out);
    }
    EXPECT_EQ(0, OruCredentials_QualifyUsername("alice", "CORP", nullptr));
}

TEST(CredentialsTest, ParseUsername)
{
    struct Case
    {
        const char* text;
        const char* user;
        const char* domain;
    };
    const Case cases[] = {
        {"CORP\\alice\\x", "alice\\x", "CORP"}, /* only the first backslash splits */
        {"CORP\\", "", "CORP"},
        {"alice", "alice", ""},
        {"\\alice", "alice", ""},
        {"", "", ""},
    };
    for (const Case& c : cases)
    {
        char* user = nullptr;
        char* domain = nullptr;
        ASSERT_EQ(1, OruCredentials_ParseUsername(c.text, &user, &domain)) << c.text;
        EXPECT_STREQ(c.user, user) << c.text;
        EXPECT_STREQ(c.domain, domain) << c.text;
        free(user);
        free(domain);
    }
    char* user = reinterpret_cast<char*>(0x1);
    char* domain = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(0, OruCredentials_ParseUsername(nullptr, &user, &domain));
    EXPECT_EQ(nullptr, user);
    EXPECT_EQ(nullptr, domain);
    EXPECT_EQ(0, OruCredentials_ParseUsername("a\\b", nullptr, &domain));
}

} // namespace
