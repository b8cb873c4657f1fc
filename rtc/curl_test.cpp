/*
 * Tests of network start-up, the trust anchors and the HTTP client: the
 * counted start-up, the anchors from a system file with and without a bad
 * certificate, and HTTPS requests to a Python server on loopback with a
 * test CA (tests/peers/https_peer.py): accepted with the CA, refused without
 * it, no redirect from https to http, time-outs, bodies, headers,
 * redirected replies and the request object's user agent.
 */
#include <string>

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "rtc/curl.h"
#include "rtc/curl_helper.h"
#include "rtc/net_test_support.h"
#include "rtc/network.h"
#include "rtc/user_agent.h"
#include "rtc/web_pki.h"
#include "tests/support/temp_folder.h"
#include "utils/stream.h"

namespace curl_test
{

namespace
{

using quor::curl_helper::CurlHelper;
using quor::http::Method;
using quor::zib::ErrorKind;

class HttpsTest : public OruTestNetworkSuite
{
protected:
    static void SetUpTestSuite()
    {
        OruTestNetworkSuite::SetUpTestSuite();
        OruTestScaleCurlLimits(true);
        peer_ = new OruTestProcess(
            {ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/https_peer.py", folder_.Path()});
        port_ = peer_->Port();
        ASSERT_TRUE(peer_->WaitFor("HTTP "));
    }
    static void TearDownTestSuite()
    {
        delete peer_;
        peer_ = nullptr;
        OruTestScaleCurlLimits(false);
        OruTestNetworkSuite::TearDownTestSuite();
    }
    /* Trust anchors made with or without the test CA, held for the test. */
    void Trust(bool extra)
    {
        if (extra)
            setenv(ORU_WEBPKI_EXTRA_CA_ENV, folder_.Path("ca.pem").c_str(), 1);
        else
            unsetenv(ORU_WEBPKI_EXTRA_CA_ENV);
        ASSERT_NE(OruWebPki_Get(), nullptr);
        held_ = true;
    }
    void TearDown() override
    {
        if (held_)
        {
            EXPECT_EQ(OruWebPki_Release(), 0);
        }
        unsetenv(ORU_WEBPKI_EXTRA_CA_ENV);
    }
    static std::string Url(const char* path)
    {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }

    static quor::test::TempFolder folder_;
    static OruTestProcess* peer_;
    static int port_;
    bool held_ = false;
};

quor::test::TempFolder HttpsTest::folder_;
OruTestProcess* HttpsTest::peer_ = nullptr;
int HttpsTest::port_ = 0;

} // namespace

/* A second counted start-up reuses the first's result; the sequence runs
 * again only after the count went back to 0, and every singleton it took is
 * given back once. */
TEST(NetworkTest, CountedStartup)
{
    EXPECT_EQ(OruWebPki_Release(), -1);
    EXPECT_TRUE(OruSocket_Startup());
    EXPECT_TRUE(OruSocket_Startup());
    EXPECT_NE(OruWebPki_Get(), nullptr);
    EXPECT_EQ(OruWebPki_Release(), 1); /* the start-up's own reference */
    OruSocket_Cleanup();
    OruSocket_Cleanup();
    EXPECT_EQ(OruWebPki_Release(), -1);
    OruSocket_Cleanup(); /* already at 0: nothing */
    EXPECT_EQ(OruTransport_WSAStartup(), 0);
    OruTransport_WSACleanup();
    EXPECT_EQ(OruWebPki_Release(), -1);
}

/* The system file loads whole; a file with a bad certificate keeps those
 * before it, and Init then adds the embedded bundle. */
TEST(WebPkiTest, SystemFileAndFallback)
{
    OruWebPki* pki = OruWebPki_New(FALSE);
    ASSERT_NE(pki, nullptr);
    ASSERT_TRUE(OruWebPki_KeychainInit(pki));
    const int system = OruWebPki_Count(pki);
    EXPECT_GT(system, 10);
    OruWebPki_Free(pki);

    quor::test::TempFolder folder;
    const std::string all = quor::test::ReadText(ORU_WEBPKI_SYSTEM_FILE);
    const size_t second = all.find("-----BEGIN CERTIFICATE-----", 10);
    const size_t third = all.find("-----BEGIN CERTIFICATE-----", second + 10);
    std::string broken = all.substr(0, third);
    broken += "-----BEGIN CERTIFICATE-----\nMIIBAAAA\n-----END CERTIFICATE-----\n";
    quor::test::WriteText(folder.Path("broken.pem"), broken);
    pki = OruWebPki_New(FALSE);
    EXPECT_FALSE(OruWebPki_KeychainInitFile(pki, folder.Path("broken.pem").c_str()));
    EXPECT_EQ(OruWebPki_Count(pki), 2);
    ASSERT_TRUE(OruWebPki_BundleInit(pki));
    EXPECT_EQ(OruWebPki_Count(pki), 2 + system);
    OruWebPki_Free(pki);
}

/* With the test CA trusted: a GET through the core's calls, and a request
 * object's body, headers and status. */
TEST_F(HttpsTest, AcceptedWithTheTestCa)
{
    Trust(true);
    CURL* curl = curl_easy_init();
    ASSERT_TRUE(OruCurl_Config(curl));
    ASSERT_EQ(OruCurl_SetUrl(curl, Url("/hello").c_str()), 1);
    OruStream* stream = OruStream_New(nullptr, 16, TRUE);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &OruCurl_WriteCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, stream);
    EXPECT_EQ(OruCurl_Perform(curl, FALSE, nullptr), CURLE_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(stream->buffer), OruStream_GetPosition(stream)),
              "hello");
    OruStream_Free(stream);
    OruCurl_Cleanup(curl);

    auto request = CurlHelper::new_with_url(Url("/redirect-https"));
    ASSERT_TRUE(request);
    request->set_method(Method::Get);
    auto body = request->perform();
    ASSERT_TRUE(body) << body.error().to_string();
    EXPECT_EQ(body.value(), "hello");
    EXPECT_EQ(request->get_status_code(), 200u);
    EXPECT_EQ(request->get_response_header("X-Multi"), "final");
    EXPECT_EQ(request->get_response_header("X-Redirect"), "yes");
    EXPECT_FALSE(request->get_response_header("x-peer"));
}

/* Without the test CA the server is refused, by both layers. */
TEST_F(HttpsTest, RefusedWithoutTheTestCa)
{
    Trust(false);
    auto request = CurlHelper::new_with_url(Url("/hello"));
    ASSERT_TRUE(request);
    auto body = request->perform();
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind(), ErrorKind::Transfer);
    CURL* curl = curl_easy_init();
    (void)OruCurl_Config(curl);
    ASSERT_EQ(OruCurl_SetUrl(curl, Url("/hello").c_str()), 1);
    EXPECT_EQ(OruCurl_Perform(curl, FALSE, nullptr), CURLE_PEER_FAILED_VERIFICATION);
    OruCurl_Cleanup(curl);
}

/* A redirect from https to http is not followed; a slow reply times out;
 * a body that is not UTF-8 fails with Payload. */
TEST_F(HttpsTest, RedirectTimeoutAndPayloadFailures)
{
    Trust(true);
    auto redirect = CurlHelper::new_with_url(Url("/redirect-http"));
    ASSERT_TRUE(redirect);
    auto body = redirect->perform();
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind(), ErrorKind::Transfer);

    auto slow = CurlHelper::new_with_url(Url("/slow"));
    ASSERT_TRUE(slow);
    ASSERT_TRUE(slow->set_timeout(std::chrono::milliseconds(500)));
    body = slow->perform();
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind(), ErrorKind::Transfer);

    auto bad = CurlHelper::new_with_url(Url("/bad-utf8"));
    ASSERT_TRUE(bad);
    body = bad->perform();
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().kind(), ErrorKind::Payload);
    EXPECT_EQ(bad->get_status_code(), 200u);
    EXPECT_FALSE(CurlHelper::new_with_url("not a url"));
}

/* POST and PUT bodies, an empty POST, repeated headers in order, the
 * "Expect:" header never sent, and the signature view. */
TEST_F(HttpsTest, BodiesHeadersAndSignatureView)
{
    Trust(true);
    const struct
    {
        Method method;
        std::string body;
        const char* echoed;
    } cases[] = {
        {Method::Post, "{\"a\":1}", "POST"},
        {Method::Post, "", "POST"},
        {Method::Put, "put-body", "PUT"},
    };
    for (const auto& c : cases)
    {
        auto request = CurlHelper::new_with_url(Url("/echo"));
        ASSERT_TRUE(request);
        request->set_method(c.method);
        request->add_request_header("X-A", "1");
        request->add_request_header("x-a", "2");
        request->set_content_type("application/json");
        request->set_body(std::string_view(c.body));
        auto body = request->perform();
        ASSERT_TRUE(body) << body.error().to_string();
        const auto echo = nlohmann::json::parse(body.value());
        EXPECT_EQ(echo["method"], c.echoed);
        EXPECT_EQ(echo["body"], c.body);
        std::vector<std::string> values;
        for (const auto& header : echo["headers"])
        {
            EXPECT_NE(header[0], "Expect");
            if (header[0] == "x-a")
                values.push_back(header[1]);
        }
        EXPECT_EQ(values, (std::vector<std::string>{"1", "2"}));
        EXPECT_EQ(request->get_header_concatenated_values("x-a").value(), "1, 2");
        EXPECT_EQ(request->get_header_concatenated_values("x-b").error(),
                  "expected header 'x-b' is missing");
        EXPECT_EQ(request->get_target().value(), "/echo");
    }
    auto signed_ = CurlHelper::new_with_url(Url("/echo"));
    ASSERT_TRUE(signed_);
    EXPECT_EQ(signed_->get_lowercased_method().error(), "method is missing");
    signed_->add_request_header("Request-Target", "POST /other");
    EXPECT_EQ(signed_->get_lowercased_method().value(), "post");
    EXPECT_EQ(signed_->get_target().value(), "/other");
    signed_->add_request_header("X-Evil", "a\r\nInjected: yes");
    EXPECT_EQ(signed_->perform().error().kind(), ErrorKind::Internal);
}

/* The request object sends the user agent that names the operating system,
 * not the core's fixed one. */
TEST_F(HttpsTest, RequestsCarryTheUserAgent)
{
    Trust(true);
    auto request = CurlHelper::new_with_url(Url("/echo"));
    ASSERT_TRUE(request);
    auto body = request->perform();
    ASSERT_TRUE(body) << body.error().to_string();
    const auto echo = nlohmann::json::parse(body.value());
    std::vector<std::string> agents;
    for (const auto& header : echo["headers"])
        if (header[0] == "User-Agent")
            agents.push_back(header[1]);
    EXPECT_EQ(agents, std::vector<std::string>{quor::user_agent::get_user_agent()});
}

/* A POST names no content type unless the caller sets one, and a request
 * that must stay at its origin follows no redirect. */
TEST_F(HttpsTest, NoDefaultTypeAndRedirectsOff)
{
    Trust(true);
    for (bool typed : {false, true})
    {
        auto request = CurlHelper::new_with_url(Url("/echo"));
        ASSERT_TRUE(request);
        request->set_method(Method::Post);
        if (typed)
            request->set_content_type("application/json");
        auto body = request->perform();
        ASSERT_TRUE(body) << body.error().to_string();
        std::vector<std::string> types;
        const auto echo = nlohmann::json::parse(body.value());
        for (const auto& header : echo["headers"])
            if (header[0] == "Content-Type" || header[0] == "content-type")
                types.push_back(header[1]);
        EXPECT_EQ(types, typed ? std::vector<std::string>{"application/json"}
                               : std::vector<std::string>{});
    }
    auto request = CurlHelper::new_with_url(Url("/redirect-https"));
    ASSERT_TRUE(request);
    request->set_method(Method::Get);
    ASSERT_TRUE(request->disable_redirects());
    auto body = request->perform();
    ASSERT_TRUE(body) << body.error().to_string();
    EXPECT_EQ(request->get_status_code(), 301u);
    EXPECT_NE(body.value(), "hello");
}

} // namespace curl_test
