/*
 * Test helper: the Python test router tests/peers/crake_router.py as a child
 * process, with its folder and, for tls and wss, its CA trusted for the
 * helper's lifetime. Tests of rpc/ and of the libraries above it use it
 * (their targets define ORU_PYTHON and ORU_PEERS_DIR).
 */
#pragma once

#include "rtc/net_test_support.h"
#include "rtc/web_pki.h"
#include "tests/support/temp_folder.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

/* One router process with its folder and trust: the anchors are made with
 * its CA for the test's lifetime. */
class CrakeTestRouter
{
public:
    explicit CrakeTestRouter(const std::string& scheme, const std::string& certHost = "")
        : scheme_(scheme)
    {
        std::vector<std::string> args = {
            ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/crake_router.py", scheme, folder_.Path()};
        if (!certHost.empty())
        {
            args.push_back("--cert-host");
            args.push_back(certHost);
        }
        process_ = std::make_unique<OruTestProcess>(args);
        port_ = process_->Port();
        if (scheme == "tls" || scheme == "wss")
            setenv(ORU_WEBPKI_EXTRA_CA_ENV, folder_.Path("ca.pem").c_str(), 1);
        pki_ = OruWebPki_Get();
        unsetenv(ORU_WEBPKI_EXTRA_CA_ENV);
    }
    ~CrakeTestRouter()
    {
        process_.reset();
        OruWebPki_Release();
    }
    std::string Url() const { return scheme_ + "://localhost:" + std::to_string(port_); }
    OruWebPki* Pki() const { return pki_; }
    bool Send(const std::string& line) { return process_->Send(line + "\n"); }
    bool Wait(const std::string& needle) { return process_->WaitFor(needle); }
    const std::string& Output() const { return process_->Output(); }
    int Port() const { return port_; }

private:
    quor::test::TempFolder folder_;
    std::string scheme_;
    std::unique_ptr<OruTestProcess> process_;
    int port_ = 0;
    OruWebPki* pki_ = nullptr;
};
