#include "service/views/conversions.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "utils/guid.h"

namespace
{

using namespace quor::views;
using quor::Result;

/* One table for every enumeration and flag conversion at the boundary. */
TEST(ViewConversions, Table)
{
    struct AuthCase
    {
        uint32_t core;
        std::optional<auth::AuthType> type;
    };
    for (const AuthCase& c : {AuthCase{0, auth::AuthType::None}, AuthCase{1, auth::AuthType::Pfp},
                              AuthCase{2, auth::AuthType::Srp}, AuthCase{4, auth::AuthType::Ntlm},
                              AuthCase{8, auth::AuthType::Srd}, AuthCase{5, std::nullopt}})
        EXPECT_EQ(auth::auth_type_from_core(c.core), c.type) << c.core;

    struct CredCase
    {
        uint32_t core;
        const char* name;
    };
    /* 0 is the core's default personal password type. */
    for (const CredCase& c : {CredCase{1, "Prompt"}, CredCase{2, "Password"}, CredCase{4, "System"},
                              CredCase{3, "Unknown"}, CredCase{0, "Unknown"}})
        EXPECT_STREQ(auth::cred_type_name(auth::cred_type_from_core(c.core)), c.name) << c.core;

    struct AccessCase
    {
        const char* name;
        std::optional<uint16_t> id;
    };
    for (const AccessCase& c :
         {AccessCase{"OruClipboard", 3}, AccessCase{"OruFileTransfer", 4}, AccessCase{"OruExec", 5},
          AccessCase{"OruChat", 6}, AccessCase{"OruLocal", std::nullopt}})
        EXPECT_EQ(access::access_type_by_name(c.name), c.id) << c.name;

    using Flags = transport::OruTransportFlags;
    struct FlagCase
    {
        uint32_t bits;
        const char* debug;
    };
    for (const FlagCase& c :
         {FlagCase{Flags::TLS | Flags::WS, "TLS | WS"}, FlagCase{0x40, "0x40"},
          FlagCase{0, "(empty)"},
          FlagCase{Flags::MOCK | Flags::BIO | Flags::UDP | 0x300, "UDP | BIO | MOCK | 0x300"}})
        EXPECT_EQ(Flags{c.bits}.debug(), c.debug) << c.bits;

    const Flags value{0x1000002a};
    EXPECT_EQ(value.binary(), "10000000000000000000000101010");
    EXPECT_EQ(value.octal(), "2000000052");
    EXPECT_EQ(value.lower_hex(), "1000002a");
    EXPECT_EQ(value.upper_hex(), "1000002A");
}

TEST(ViewConversions, TextsAcrossTheBoundary)
{
    Result<CText, ViewError> plain = CText::from("key");
    ASSERT_TRUE(plain);
    EXPECT_STREQ(plain.value().c_str(), "key");
    Result<CText, ViewError> held = CText::from(std::string("ke\0y", 4));
    ASSERT_FALSE(held);
    EXPECT_EQ(held.error(), ViewError::TextHoldsNul);

    EXPECT_EQ(from_core_text(nullptr), std::nullopt);
    EXPECT_EQ(from_core_text("\xff\xfe"), std::nullopt);
    EXPECT_EQ(from_core_text("ok"), std::optional<std::string>("ok"));
    Result<std::optional<std::string>, ViewError> bad = core_text_checked("\xc3");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), ViewError::InvalidUtf8);
}

TEST(ViewConversions, GuidBecomesTheSameUuid)
{
    GUID guid{};
    guid.Data1 = 0x01234567;
    guid.Data2 = 0x89ab;
    guid.Data3 = 0xcdef;
    const uint8_t tail[8] = {0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87};
    memcpy(guid.Data4, tail, sizeof(tail));
    char text[ORU_GUID_STRING_SIZE] = {};
    ASSERT_TRUE(OruGuid_BinToStr(&guid, text, 0));
    EXPECT_EQ(uuid_from_guid(guid).to_string(), text);
    EXPECT_EQ(uuid_from_guid(guid).as_bytes()[0], 0x01);
}

TEST(ViewConversions, StatusOfResults)
{
    EXPECT_EQ(to_status(Result<int, ViewError>(3)), 1);
    EXPECT_EQ(to_status(Result<int, ViewError>(quor::Err(ViewError::InvalidUtf8))), -1);
    EXPECT_EQ(to_status(Result<void, ViewError>()), 1);
    EXPECT_EQ(to_status(std::optional<int>()), -1);
    EXPECT_EQ(to_status(true), 1);
    EXPECT_EQ(to_status(false), -1);
}

} // namespace
