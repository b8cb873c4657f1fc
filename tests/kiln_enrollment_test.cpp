/*
 * The version-3 enrollment client (service/kiln/kiln_http_client.h) against
 * the test directory over HTTPS (tests/peers/directory_server.py, which
 * checks the peer signatures, the enrollment token and the exact body):
 * enrollment with the registration query before and after, an enrollment
 * answered 201, replies that do not read, and a client without an HTTP URL.
 */
#include "service/kiln/kiln_http_client.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "directory/cert_data.h"
#include "directory/directory_server_test_support.h"
#include "tests/support/temp_folder.h"

namespace
{

using quor::kiln::IdentityHelper;
using quor::kiln::kiln_http::EnrollErrorKind;
using quor::kiln::kiln_http::KilnHttpClient;

std::string Hex(const std::string& text)
{
    std::string out;
    char byte[3];
    for (unsigned char c : text)
    {
        snprintf(byte, sizeof(byte), "%02x", c);
        out += byte;
    }
    return out.empty() ? "-" : out;
}

class KilnEnrollmentTest : public OruDirectoryServerTest
{
protected:
    void SetUp() override
    {
        OruDirectoryServerTest::SetUp();
        for (const char* line : {"v3_time_offset 0", "v3_force_route none"})
            Set(line);
    }

    /* A peer identity whose certificate the directory CA signed for id. */
    std::optional<IdentityHelper> Identity(const std::string& id)
    {
        OruCertData* data = OruCertData_New();
        EXPECT_NE(data, nullptr);
        std::optional<IdentityHelper> identity;
        char* csr = nullptr;
        if (data && OruCertData_InitPaths(data, folder_->Path("peers").c_str(), id.c_str()) &&
            (csr = OruCertData_GetCsr(data, id.c_str(), TRUE)) != nullptr)
        {
            auto request = quor::curl_helper::CurlHelper::new_with_url(Url() + "/test/sign");
            EXPECT_TRUE(request);
            request->set_method(quor::http::Method::Post);
            request->set_content_type("application/json");
            request->set_body(nlohmann::json({{"csr", csr}, {"cn", id}}).dump());
            auto body = request->perform();
            EXPECT_TRUE(body);
            const auto reply = nlohmann::json::parse(body ? body.value() : "{}", nullptr, false);
            if (reply.is_object() && reply.contains("certificate") &&
                OruCertData_SaveCrtFile(data, reply["certificate"].get<std::string>().c_str()))
            {
                auto made = IdentityHelper::new_identity(id, OruCertData_GetCertPath(data),
                                                         OruCertData_GetKeyFilePath(data));
                EXPECT_TRUE(made);
                if (made)
                    identity.emplace(std::move(made).value());
            }
        }
        free(csr);
        OruCertData_Free(data);
        return identity;
    }

    std::optional<KilnHttpClient> Client()
    {
        auto client = KilnHttpClient::create();
        EXPECT_TRUE(client);
        if (client)
        {
            EXPECT_TRUE(client->init(Url()));
        }
        return client;
    }

    void Force(const std::string& route, int code, const std::string& body)
    {
        Set("v3_force_code " + std::to_string(code));
        Set("v3_force_hex " + Hex(body));
        Set("v3_force_headers -");
        Set("v3_force_route " + route);
    }
};

/* Unregistered, then enrolled (a signed token request, then the exact
 * 20-byte registration body with the token), then Registered. */
TEST_F(KilnEnrollmentTest, EnrollThenRegistered)
{
    const std::string id = "3c9a1f70-0d1e-4b6a-9a55-1f2e3d4c5b6a";
    auto identity = Identity(id);
    ASSERT_TRUE(identity);
    auto client = Client();
    ASSERT_TRUE(client);

    auto before = client->is_machine_registered_v3(3, *identity, 0);
    ASSERT_TRUE(before);
    EXPECT_FALSE(before.value());
    ASSERT_TRUE(client->register_machine_v3(3, *identity, "user-token", 0));
    auto after = client->is_machine_registered_v3(3, *identity, 0);
    ASSERT_TRUE(after);
    EXPECT_TRUE(after.value());

    EXPECT_EQ(Lines("V3SIG /quor/enrollment ok").size(), 1u);
    EXPECT_EQ(Lines("V3SIG /server/" + id + " ok").size(), 2u);
    const auto registers = Lines("V3 POST /server/" + id + "/register ");
    ASSERT_EQ(registers.size(), 1u);
    EXPECT_NE(registers[0].find(R"("kiln-version": "3")"), std::string::npos) << registers[0];
    const std::string body = R"("{ \"register\": true }")";
    EXPECT_EQ(registers[0].substr(registers[0].size() - body.size()), body);
    EXPECT_EQ(std::string("{ \"register\": true }").size(), 20u);
}

/* A token answer other than 200 is an HTTP-status error with that status,
 * and no server registration follows. */
TEST_F(KilnEnrollmentTest, Enrollment201StopsBeforeRegistration)
{
    const std::string id = "4d0b2e81-1e2f-4c7b-8b66-2a3f4e5d6c7b";
    auto identity = Identity(id);
    ASSERT_TRUE(identity);
    auto client = Client();
    ASSERT_TRUE(client);
    Force("enrollment", 201, R"({"id":"4d0b2e81-1e2f-4c7b-8b66-2a3f4e5d6c7b","token":"t"})");
    auto result = client->register_machine_v3(3, *identity, "user-token", 0);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, EnrollErrorKind::HttpStatus);
    EXPECT_EQ(result.error().status, 201);
    EXPECT_TRUE(Lines("V3 POST /server/").empty());
}

/* Replies that do not read: a token reply that is no token is a JSON
 * error; a registration reply that is no JSON an invalid reply. */
TEST_F(KilnEnrollmentTest, UnreadableReplies)
{
    const std::string id = "5e1c3f92-2f30-4d8c-9c77-3b405f6e7d8c";
    auto identity = Identity(id);
    ASSERT_TRUE(identity);
    auto client = Client();
    ASSERT_TRUE(client);
    Force("enrollment", 200, R"({"id":"not a uuid"})");
    auto enrolled = client->register_machine_v3(3, *identity, "user-token", 0);
    ASSERT_FALSE(enrolled);
    EXPECT_EQ(enrolled.error().kind, EnrollErrorKind::Json);
    Force("server", 200, "not json");
    auto queried = client->is_machine_registered_v3(3, *identity, 0);
    ASSERT_FALSE(queried);
    EXPECT_EQ(queried.error().kind, EnrollErrorKind::InvalidReply);
}

/* Without an HTTP URL nothing is sent. */
TEST_F(KilnEnrollmentTest, NoHttpUrl)
{
    auto identity = Identity("6f2d4a03-3041-4e9d-8d88-4c516a7f8e9d");
    ASSERT_TRUE(identity);
    auto client = KilnHttpClient::create();
    ASSERT_TRUE(client);
    EXPECT_FALSE(client->get_kiln_http_url());
    auto result = client->register_machine_v3(3, *identity, "t", 0);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, EnrollErrorKind::NoHttpUrl);
    EXPECT_TRUE(Lines("V3 ").empty());
}

} // namespace
