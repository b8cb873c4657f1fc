/*
 * Test fixtures of the directory tests: a Python HTTPS peer of tests/peers/
 * (the identity provider, the link service) started once per suite on
 * loopback with its TLS test CA trusted through QUOR_EXTRA_CA_FILE, the data
 * folder moved to a temporary one (the certificate store reads it), commands
 * to the peer and the requests it recorded. Test threads only.
 */
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app.h"
#include "rtc/net_test_support.h"
#include "rtc/web_pki.h"
#include "tests/support/temp_folder.h"
#include "utils/env.h"
#include "utils/json.h"

/* Peer names the script: a type with `static constexpr const char*
 * kScript`. */
template <typename Peer> class OruHttpsPeerTest : public OruTestNetworkSuite
{
protected:
    static void SetUpTestSuite()
    {
        OruTestNetworkSuite::SetUpTestSuite();
        folder_ = new quor::test::TempFolder();
        ASSERT_TRUE(folder_->Ok());
        ASSERT_TRUE(OruEnv_Set(ORU_ENV_DATA_DIR, folder_->Path().c_str()));
        peer_ = new OruTestProcess(
            {ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/" + Peer::kScript, folder_->Path()});
        port_ = peer_->Port();
        ASSERT_GT(port_, 0) << peer_->Output();
        setenv(ORU_WEBPKI_EXTRA_CA_ENV, folder_->Path("ca.pem").c_str(), 1);
        ASSERT_NE(OruWebPki_Get(), nullptr);
    }
    static void TearDownTestSuite()
    {
        (void)OruWebPki_Release();
        unsetenv(ORU_WEBPKI_EXTRA_CA_ENV);
        delete peer_;
        peer_ = nullptr;
        delete folder_;
        folder_ = nullptr;
        OruTestNetworkSuite::TearDownTestSuite();
    }
    void SetUp() override { skip_ = peer_->Output().size(); }

    static std::string Base() { return "https://127.0.0.1:" + std::to_string(port_); }

    /* Applies one provider command and waits until it took effect. */
    static void Command(const std::string& text)
    {
        static int next = 0;
        const std::string id = "c" + std::to_string(++next);
        ASSERT_TRUE(peer_->Send(id + " " + text + "\n"));
        ASSERT_TRUE(peer_->WaitFor("DONE " + id + "\n")) << text;
    }

    /* The requests recorded since the test began (to path, when given), as
     * JSON objects that the caller frees with OruJson_Free. */
    std::vector<OruJsonValue*> Records(const std::string& path = "")
    {
        /* Takes in what the provider wrote meanwhile: its record of a
         * request may follow the answer by a moment. */
        (void)peer_->WaitFor("\x01", quor::test::Scaled(100));
        std::vector<OruJsonValue*> records;
        const std::string& text = peer_->Output();
        for (size_t at = text.find("RECORD ", skip_); at != std::string::npos;
             at = text.find("RECORD ", at + 1))
        {
            const size_t end = text.find('\n', at);
            if (end == std::string::npos)
                break;
            OruJsonValue* value = OruJson_Parse(text.data() + at + 7, end - at - 7, 0);
            const char* recordPath = OruJson_ObjectGetString(value, "path");
            if (value && (path.empty() || (recordPath && path == recordPath)))
                records.push_back(value);
            else
                OruJson_Free(value);
        }
        return records;
    }

    size_t CountRecords(const std::string& path)
    {
        std::vector<OruJsonValue*> records = Records(path);
        for (OruJsonValue* value : records)
            OruJson_Free(value);
        return records.size();
    }

    /* Waits until at least count requests to path were recorded. */
    bool WaitForRecords(const std::string& path, size_t count, int timeoutMs = 8000)
    {
        for (int waited = 0; waited <= timeoutMs; waited += 50)
        {
            if (CountRecords(path) >= count)
                return true;
        }
        return false;
    }

    static quor::test::TempFolder* folder_;
    static OruTestProcess* peer_;
    static int port_;
    size_t skip_ = 0;
};

template <typename Peer> inline quor::test::TempFolder* OruHttpsPeerTest<Peer>::folder_ = nullptr;
template <typename Peer> inline OruTestProcess* OruHttpsPeerTest<Peer>::peer_ = nullptr;
template <typename Peer> inline int OruHttpsPeerTest<Peer>::port_ = 0;

struct OruIdentityProviderPeer
{
    static constexpr const char* kScript = "identity_provider.py";
};

class OruIdentityProviderTest : public OruHttpsPeerTest<OruIdentityProviderPeer>
{
protected:
    void SetUp() override
    {
        /* Each test starts from the provider's defaults. */
        Command("mode authorization_pending");
        Command("interval none");
        Command("claims now");
        Command("opaque off");
        Command("token_body none");
        OruHttpsPeerTest::SetUp();
    }
};
