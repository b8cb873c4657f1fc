/*
 * Test fixture of the directory client's tests: the test directory
 * (tests/peers/directory_server.py: HTTPS documents, machine registration
 * and the RPC router with the directory's side of the link) started once
 * per suite on loopback, its TLS test CA trusted through QUOR_EXTRA_CA_FILE,
 * the data folder moved to a temporary one, and short reconnect and idle
 * delays. The entry table (kiln_ops.h) is the test binary's to fill.
 * Each test gets a realm of its own, so its files start empty. Test threads
 * only; the fixture reads the server's output as the tests wait on it.
 */
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/app.h"
#include "directory/kiln.h"
#include "rtc/net_test_support.h"
#include "rtc/web_pki.h"
#include "tests/support/temp_folder.h"
#include "utils/env.h"

/* The delays the tests run with (ms). */
constexpr int kKilnTestReconnectMs = 300;
constexpr int kKilnTestIdleMs = 300;

class OruDirectoryServerTest : public OruTestNetworkSuite
{
protected:
    static void SetUpTestSuite()
    {
        OruTestNetworkSuite::SetUpTestSuite();
        folder_ = new quor::test::TempFolder();
        ASSERT_TRUE(folder_->Ok());
        data_ = folder_->Path("data");
        ASSERT_TRUE(OruEnv_Set(ORU_ENV_DATA_DIR, data_.c_str()));
        ASSERT_TRUE(
            OruEnv_Set(ORU_KILN_RECONNECT_DELAY_ENV, std::to_string(kKilnTestReconnectMs).c_str()));
        ASSERT_TRUE(OruEnv_Set(ORU_KILN_IDLE_DELAY_ENV, std::to_string(kKilnTestIdleMs).c_str()));
        server_ =
            new OruTestProcess({ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/directory_server.py",
                                folder_->Path(), "--router", "tcp"});
        port_ = server_->Port();
        ASSERT_GT(port_, 0) << server_->Output();
        setenv(ORU_WEBPKI_EXTRA_CA_ENV, folder_->Path("ca.pem").c_str(), 1);
        ASSERT_NE(OruWebPki_Get(), nullptr);
    }
    static void TearDownTestSuite()
    {
        (void)OruWebPki_Release();
        unsetenv(ORU_WEBPKI_EXTRA_CA_ENV);
        delete server_;
        server_ = nullptr;
        delete folder_;
        folder_ = nullptr;
        OruTestNetworkSuite::TearDownTestSuite();
    }
    void SetUp() override
    {
        static int next = 0;
        realm_ = "realm-" + std::to_string(++next);
        /* Every switch back to its default, then this test's realm. */
        for (const char* line :
             {"fail_config 0", "fail_key 0", "fail_chain 0", "fail_machine_post 0",
              "fail_machine_get 0", "fail_machine_delete 0", "empty_key 0", "caps_version 2",
              "login_required 0", "fail_caps 0", "fail_register 0", "fail_cert 0",
              "register_mode normal", "fail_verify 0", "cert_days 365", "omit none",
              "resolve_delay_ms 0"})
            Set(line);
        Set("realm " + realm_);
        mark_ = server_->Output().size();
    }

    static std::string Url() { return "https://localhost:" + std::to_string(port_); }

    /* Applies "set KEY VALUE" and waits for its answer. */
    static void Set(const std::string& keyValue)
    {
        ASSERT_TRUE(server_->Send("set " + keyValue + "\n"));
        ASSERT_TRUE(server_->WaitFor("OK set " + keyValue + "\n")) << keyValue;
    }

    /* The server's lines since the test began that start with prefix. */
    std::vector<std::string> Lines(const std::string& prefix)
    {
        (void)server_->WaitFor("\x01", 50);
        std::vector<std::string> lines;
        const std::string& text = server_->Output();
        size_t at = mark_;
        while (at < text.size())
        {
            const size_t end = text.find('\n', at);
            if (end == std::string::npos)
                break;
            if (text.compare(at, prefix.size(), prefix) == 0)
                lines.push_back(text.substr(at, end - at));
            at = end + 1;
        }
        return lines;
    }

    /* Waits until at least count lines start with prefix. */
    bool WaitLines(const std::string& prefix, size_t count, int timeoutMs = 3 * kOruTestPatience)
    {
        for (int waited = 0; waited <= timeoutMs; waited += 50)
        {
            if (Lines(prefix).size() >= count)
                return true;
        }
        return false;
    }

    static std::string RealmFolder(const std::string& realm) { return data_ + "/kiln/" + realm; }

    /* The router's scheme (tcp, tls, ws or wss); a suite sets it before
     * SetUpTestSuite. */
    static inline std::string router_ = "tcp";
    static quor::test::TempFolder* folder_;
    static OruTestProcess* server_;
    static int port_;
    static std::string data_;
    std::string realm_;
    size_t mark_ = 0;
};

inline quor::test::TempFolder* OruDirectoryServerTest::folder_ = nullptr;
inline OruTestProcess* OruDirectoryServerTest::server_ = nullptr;
inline int OruDirectoryServerTest::port_ = 0;
inline std::string OruDirectoryServerTest::data_;

/* Records the states a client reports, for tests to wait on. */
class OruKilnStateLog
{
public:
    static void OnState(void* context, uint32_t state)
    {
        OruKilnStateLog* log = static_cast<OruKilnStateLog*>(context);
        std::lock_guard<std::mutex> guard(log->lock_);
        log->states_.push_back(state);
    }
    void Attach(OruKiln* kiln)
    {
        ASSERT_TRUE(OruKiln_RegisterCallback(kiln, "KilnClientOnStateChange",
                                             OruCallback_Proc(OnState), this));
    }
    std::vector<uint32_t> States()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return states_;
    }
    /* Waits until the states reported so far hold sequence in order. */
    bool WaitSequence(const std::vector<uint32_t>& sequence, int timeoutMs = 3 * kOruTestPatience)
    {
        for (int waited = 0; waited <= timeoutMs; waited += 20)
        {
            const std::vector<uint32_t> states = States();
            size_t matched = 0;
            for (uint32_t state : states)
            {
                if (matched < sequence.size() && state == sequence[matched])
                    matched++;
            }
            if (matched == sequence.size())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

private:
    std::mutex lock_;
    std::vector<uint32_t> states_;
};
