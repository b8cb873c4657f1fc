/*
 * Test helpers of the usage-analytics tests: the fixture of suites that
 * send events to the Python HTTPS peer (tests/peers/https_peer.py) on
 * loopback, whose test CA the trust anchors take in for the whole suite,
 * and the reading of the requests the peer recorded. Test threads only.
 */
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "rtc/net_test_support.h"
#include "rtc/web_pki.h"
#include "tests/support/temp_folder.h"

/* A project identifier and a write key in the service's forms. */
constexpr const char* kOruTestProjectId = "0123456789abcdef01234567";
constexpr const char* kOruTestWriteKey =
    "00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF";

class OruTestAnalyticsSuite : public OruTestNetworkSuite
{
protected:
    static void SetUpTestSuite()
    {
        OruTestNetworkSuite::SetUpTestSuite();
        taken_ = 0;
        peer_ = new OruTestProcess(
            {ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/https_peer.py", pki_.Path()});
        port_ = peer_->Port();
        ASSERT_TRUE(peer_->WaitFor("HTTP "));
        setenv(ORU_WEBPKI_EXTRA_CA_ENV, pki_.Path("ca.pem").c_str(), 1);
        /* Held for the suite, so each request does not load the anchors anew. */
        ASSERT_NE(OruWebPki_Get(), nullptr);
    }
    static void TearDownTestSuite()
    {
        (void)OruWebPki_Release();
        unsetenv(ORU_WEBPKI_EXTRA_CA_ENV);
        delete peer_;
        peer_ = nullptr;
        OruTestNetworkSuite::TearDownTestSuite();
    }

    /* The peer's origin followed by path. */
    static std::string BaseUrl(const std::string& path = "")
    {
        return "https://127.0.0.1:" + std::to_string(port_) + path;
    }

    /* The requests the peer recorded since the last call, once at least
     * count came or the patience ran out. Each is the peer's JSON record
     * with "body" parsed ("events" then holds the body as JSON). */
    static std::vector<nlohmann::json> TakeRecords(size_t count)
    {
        const std::string marker = "RECORD ";
        std::vector<nlohmann::json> records;
        for (int round = 0; round <= kOruTestPatience / 50; round++)
        {
            records.clear();
            const std::string& text = peer_->Output();
            size_t at = text.find(marker, taken_);
            while (at != std::string::npos)
            {
                const size_t end = text.find('\n', at);
                if (end == std::string::npos)
                    break;
                nlohmann::json record = nlohmann::json::parse(
                    text.substr(at + marker.size(), end - at - marker.size()), nullptr, false);
                record["events"] =
                    nlohmann::json::parse(record.value("body", std::string()), nullptr, false);
                records.push_back(record);
                at = text.find(marker, end);
            }
            if (records.size() >= count)
                break;
            /* Reads what the peer wrote meanwhile; the needle never comes. */
            (void)peer_->WaitFor("\x01", 50);
        }
        const size_t end = peer_->Output().rfind('\n');
        taken_ = end == std::string::npos ? 0 : end + 1;
        return records;
    }

    static quor::test::TempFolder pki_;
    static OruTestProcess* peer_;
    static int port_;
    static size_t taken_;
};

inline quor::test::TempFolder OruTestAnalyticsSuite::pki_;
inline OruTestProcess* OruTestAnalyticsSuite::peer_ = nullptr;
inline int OruTestAnalyticsSuite::port_ = 0;
inline size_t OruTestAnalyticsSuite::taken_ = 0;
