/*
 * Tests of the directory's REST models: the registration state with its
 * tag anywhere, the enrollment token, the capabilities reply with and
 * without branding, the resolve reply and body, and the replies read as
 * generic documents.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "service/kiln/registration.h"
#include "service/kiln/replies.h"

namespace
{

using quor::json::ErrorKind;
using namespace quor::kiln::kiln_http;

constexpr const char* kGroup = "6a0e7a3e-1f2b-4c3d-8e9f-0a1b2c3d4e5f";

std::span<const uint8_t> Bytes(const std::string& text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

template <typename R> std::optional<ErrorKind> KindOf(const R& result)
{
    if (result)
        return std::nullopt;
    return result.error().kind;
}

} // namespace

/* Server replies: the tag may stand anywhere, names are case-sensitive,
 * Registered needs a group UUID; the array form works too. */
TEST(KilnModels, ServerRegistrationState)
{
    const std::string group = std::string("\"group_id\":\"") + kGroup + "\"";
    const struct
    {
        std::string text;
        std::optional<ErrorKind> refused;
        bool registered;
        std::optional<std::string> user;
    } cases[] = {
        {"{\"registration_state\":{\"state\":\"Unregistered\"}}", std::nullopt, false, {}},
        {"{\"registration_state\":{\"state\":\"Unregistered\",\"group_id\":1}}",
         std::nullopt,
         false,
         {}},
        {"{\"registration_state\":{" + group + ",\"state\":\"Registered\"}}",
         std::nullopt,
         true,
         {}},
        {"{\"registration_state\":{" + group + ",\"user_id\":null,\"state\":\"Registered\"}}",
         std::nullopt,
         true,
         {}},
        {"{\"registration_state\":{\"state\":\"Registered\"," + group + ",\"user_id\":\"u1\"}}",
         std::nullopt, true, "u1"},
        {"{\"registration_state\":[\"Registered\",\"" + std::string(kGroup) + "\",\"u2\"]}",
         std::nullopt, true, "u2"},
        {"{\"registration_state\":{\"state\":\"Registered\"}}", ErrorKind::MissingKey, false, {}},
        {"{\"registration_state\":{\"state\":\"Registered\",\"group_id\":\"g\"}}",
         ErrorKind::BadUuid,
         false,
         {}},
        {"{\"registration_state\":{\"state\":\"registered\"," + group + "}}",
         ErrorKind::UnknownName,
         false,
         {}},
        {"{\"registration_state\":{" + group + "}}", ErrorKind::MissingKey, false, {}},
        {"{\"registration_state\":{\"state\":\"Registered\"," + group + "," + group + "}}",
         ErrorKind::RepeatedKey,
         false,
         {}},
        {"{\"registration_state\":{\"state\":\"Registered\"," + group + ",\"user_id\":5}}",
         ErrorKind::WrongType,
         false,
         {}},
        {"{\"registration_state\":\"Registered\"}", ErrorKind::WrongType, false, {}},
        {"{}", ErrorKind::MissingKey, false, {}},
        {"{\"registration_state\":{\"state\":\"Unregistered\"}} x",
         ErrorKind::TrailingCharacters,
         false,
         {}},
    };
    for (const auto& c : cases)
    {
        const auto server = Server::from_json(c.text);
        EXPECT_EQ(KindOf(server), c.refused) << c.text;
        if (!server || c.refused)
            continue;
        const RegistrationState& state = server.value().registration_state;
        EXPECT_EQ(state.variant() == RegistrationState::Variant::Registered, c.registered)
            << c.text;
        if (c.registered)
        {
            EXPECT_EQ(state.registered->group_id.to_string(), kGroup);
            EXPECT_EQ(state.registered->user_id, c.user) << c.text;
        }
    }
    const auto buffered = quor::json::parse_document("{\"state\":\"Unregistered\"}");
    ASSERT_TRUE(buffered);
    EXPECT_TRUE(RegistrationState::from_value(buffered.value()));
    const auto shown = Server::from_json("{\"registration_state\":{\"state\":\"Registered\"," +
                                         group + ",\"user_id\":\"u\"}}");
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown.value().debug_string(),
              std::string("Server { registration_state: Registered { group_id: ") + kGroup +
                  ", user_id: \"u\" } }");
}

/* The enrollment token, from bytes; its debug form never shows the token. */
TEST(KilnModels, EnrollmentToken)
{
    const std::string id = std::string("\"id\":\"") + kGroup + "\"";
    const struct
    {
        std::string text;
        std::optional<ErrorKind> refused;
    } cases[] = {
        {"{" + id + ",\"token\":\"t0k\",\"expires\":[1,{\"a\":2}]}", std::nullopt},
        {"[\"" + std::string(kGroup) + "\",\"t0k\"]", std::nullopt},
        {"{" + id + "}", ErrorKind::MissingKey},
        {"{" + id + "," + id + ",\"token\":\"t0k\"}", ErrorKind::RepeatedKey},
        {"{\"id\":\"not-a-uuid\",\"token\":\"t0k\"}", ErrorKind::BadUuid},
        {"{" + id + ",\"token\":\"\xff\"}", ErrorKind::BadCodePoint},
    };
    for (const auto& c : cases)
    {
        const auto token = EnrollmentToken::from_json_bytes(Bytes(c.text));
        EXPECT_EQ(KindOf(token), c.refused) << c.text;
        if (token)
        {
            EXPECT_EQ(token.value().token, "t0k");
            EXPECT_EQ(token.value().debug_string().find("t0k"), std::string::npos);
        }
    }
}

/* Capabilities: the three keys required with their types; branding only
 * as a complete pair of strings, never a failure. */
TEST(KilnModels, CapabilitiesReply)
{
    const std::string base = "\"kiln_version\":3,\"login_required\":false,\"unix_timestamp\":";
    const struct
    {
        std::string text;
        std::optional<ErrorKind> refused;
        bool branded;
    } cases[] = {
        {"{" + base + "1700000000}", std::nullopt, false},
        {"{" + base + "1,\"branding_url\":\"https://b/x.7z\"}", std::nullopt, false},
        {"{" + base + "1,\"branding_url\":\"https://b/x.7z\",\"branding_hash\":\"ab\"}",
         std::nullopt, true},
        {"{\"branding_hash\":\"ab\",\"other\":[1],\"branding_url\":\"u\"," + base + "1}",
         std::nullopt, true},
        {"{" + base + "1,\"branding_url\":\"u\",\"branding_hash\":\"ab\",\"branding_hash\":\"c\"}",
         std::nullopt, false},
        {"{" + base + "1,\"branding_url\":\"u\",\"branding_hash\":5}", std::nullopt, false},
        {"{" + base + "1,\"nested\":{\"branding_url\":\"u\",\"branding_hash\":\"h\"}}",
         std::nullopt, false},
        {"{" + base + "-5,\"x\":1,\"x\":2}", std::nullopt, false},
        {"{\"kiln_version\":4,\"login_required\":true,\"unix_timestamp\":0}", std::nullopt, false},
        {"{\"kiln_version\":3.0,\"login_required\":true,\"unix_timestamp\":0}",
         ErrorKind::WrongType, false},
        {"{\"kiln_version\":-3,\"login_required\":true,\"unix_timestamp\":0}",
         ErrorKind::OutOfRange, false},
        {"{" + base + "9223372036854775808}", ErrorKind::OutOfRange, false},
        {"{" + base + "1,\"login_required\":true}", ErrorKind::RepeatedKey, false},
        {"{\"kiln_version\":3,\"unix_timestamp\":0}", ErrorKind::MissingKey, false},
        {"{\"kiln_version\":3,\"login_required\":1,\"unix_timestamp\":0}", ErrorKind::WrongType,
         false},
        {"[3,false,0]", ErrorKind::WrongType, false},
        {"{" + base + "1,\"x\":" + std::string(127, '[') + std::string(127, ']') + "}",
         ErrorKind::NestingLimit, false},
    };
    for (const auto& c : cases)
    {
        const auto reply = CapabilitiesResponse::from_json(c.text);
        EXPECT_EQ(KindOf(reply), c.refused) << c.text;
        if (reply)
        {
            EXPECT_EQ(reply.value().branding.has_value(), c.branded) << c.text;
        }
    }
    const auto reply = CapabilitiesResponse::from_json(
        "{\"kiln_version\":4,\"login_required\":true,\"unix_timestamp\":-5,"
        "\"branding_url\":\"u\",\"branding_hash\":\"h\"}");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply.value().kiln_version, 4u);
    EXPECT_TRUE(reply.value().login_required);
    EXPECT_EQ(reply.value().unix_timestamp, -5);
    EXPECT_EQ(reply.value().branding->branding_url, "u");
    EXPECT_EQ(reply.value().branding->branding_hash, "h");
}

/* The resolve reply in either key order; crake_id is 32-bit. */
TEST(KilnModels, ResolveReply)
{
    const std::string peer = std::string("\"peer_id\":\"") + kGroup + "\"";
    const struct
    {
        std::string text;
        std::optional<ErrorKind> refused;
    } cases[] = {
        {"{" + peer + ",\"crake_id\":7}", std::nullopt},
        {"{\"crake_id\":7," + peer + "}", std::nullopt},
        {"{" + peer + ",\"crake_id\":4294967296}", ErrorKind::OutOfRange},
        {"{" + peer + "}", ErrorKind::MissingKey},
    };
    for (const auto& c : cases)
    {
        const auto reply = ResolveResponse::from_json(c.text);
        EXPECT_EQ(KindOf(reply), c.refused) << c.text;
        if (reply)
        {
            EXPECT_EQ(reply.value().crake_id, 7u);
            EXPECT_EQ(reply.value().peer_id.to_string(), kGroup);
        }
    }
}

/* The resolve body: a UUID target goes lower-case as "peer_id", anything
 * else unchanged as "alias", escaped by the writer. */
TEST(KilnModels, ResolveBody)
{
    const struct
    {
        std::string target;
        std::string body;
    } cases[] = {
        {"6A0E7A3E-1F2B-4C3D-8E9F-0A1B2C3D4E5F", std::string("{\"peer_id\":\"") + kGroup + "\"}"},
        {"urn:uuid:6a0e7a3e-1f2b-4c3d-8e9f-0a1b2c3d4e5f",
         std::string("{\"peer_id\":\"") + kGroup + "\"}"},
        {"my-desk", "{\"alias\":\"my-desk\"}"},
        {"a\"},\"peer_id\":\"x", "{\"alias\":\"a\\\"},\\\"peer_id\\\":\\\"x\"}"},
    };
    for (const auto& c : cases)
    {
        const auto body = resolve_request_body(c.target);
        ASSERT_TRUE(body) << c.target;
        EXPECT_EQ(*body, c.body);
        /* An independent reading gives one key holding the target back. */
        const auto parsed = nlohmann::json::parse(*body);
        EXPECT_EQ(parsed.size(), 1u);
    }
    EXPECT_FALSE(resolve_request_body("\xff"));
}

/* Peer id and session creation replies: top-level strings only. */
TEST(KilnModels, GenericReplies)
{
    EXPECT_EQ(provider_token_from_json("{\"provider_token\":\"p\",\"x\":1}").value(), "p");
    const struct
    {
        const char* text;
        ErrorKind kind;
    } refusedTokens[] = {
        {"{\"provider_token\":5}", ErrorKind::WrongType},
        {"{\"other\":\"p\"}", ErrorKind::MissingKey},
        {"[\"provider_token\"]", ErrorKind::WrongType},
        {"{\"provider_token\":\"p\"", ErrorKind::EndOfInput},
    };
    for (const auto& c : refusedTokens)
        EXPECT_EQ(provider_token_from_json(c.text).error().kind, c.kind) << c.text;

    const auto session =
        SessionCreated::from_json("{\"session_token\":\"a.b.c\",\"session_id\":\"s1\"}");
    ASSERT_TRUE(session);
    EXPECT_EQ(session.value().session_id, "s1");
    EXPECT_EQ(session.value().session_token, "a.b.c");
    EXPECT_EQ(SessionCreated::from_json("{\"session_id\":\"s1\",\"session_token\":5}").error().kind,
              ErrorKind::WrongType);
    EXPECT_EQ(SessionCreated::from_json("{\"session_id\":\"s1\"}").error().kind,
              ErrorKind::MissingKey);
}
