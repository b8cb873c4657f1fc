/*
 * Test support: the Wisp tool's content server (ToolServer), shared by the
 * tests that run the sharing side's Wisp style end to end. Needs ORU_PYTHON
 * and ORU_PEERS_DIR (the test target's definitions).
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/linux/app/exec_channel_ex.h"
#include "rtc/net_test_support.h"
#include "rtc/web_pki.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace quor::exec_test
{

/* The content server of the Wisp tool for a test: tests/peers/package_server.py
 * (HTTPS on loopback, its test CA trusted through the extra-CA variable),
 * which publishes the stub tool tests/peers/wisp_stub.py as version 1.2.3-4
 * for linux/x86_64 once Publish is called: a 7z archive made with 7z and the
 * hashes of the tool and of the archive made with sha256sum. The stub logs
 * each argv to a file. */
class ToolServer
{
public:
    ToolServer() : peer_({ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/package_server.py", Dir()})
    {
        port_ = peer_.Port();
        EXPECT_GT(port_, 0);
        OruTestClearProxyEnvironment();
        env_.Set(ORU_WEBPKI_EXTRA_CA_ENV, folder_.Path("ca.pem"));
        env_.Set("WISP_STUB_LOG", folder_.Path("argv.log"));
        env_.Set(ORU_EXEC_PACKAGE_RETRY_ENV, "100");
    }

    std::string Base() const { return "https://127.0.0.1:" + std::to_string(port_) + "/base"; }

    /* The archive, the hashes and then latest.txt; a stalled archive stops
     * after its first bytes until Unstall (or the server's end). */
    void Publish(bool stalled = false)
    {
        const std::string target = Site("1.2.3-4/linux/x86_64");
        std::error_code error;
        std::filesystem::create_directories(target, error);
        quor::test::TempFolder scratch;
        quor::test::WriteText(scratch.Path("wisp"),
                              quor::test::ReadText(std::string(ORU_PEERS_DIR) + "/wisp_stub.py"));
        const std::string in = "cd '" + scratch.Path() + "' && ";
        ASSERT_EQ(Shell(in + "7z a -bd -y -t7z '" + target + "/wisp.7z' wisp > /dev/null"), 0);
        ASSERT_EQ(Shell(in + "sha256sum wisp > '" + target + "/wisp.sha256'"), 0);
        ASSERT_EQ(Shell("cd '" + target + "' && sha256sum wisp.7z > wisp.7z.sha256"), 0);
        if (stalled)
            quor::test::WriteText(target + "/wisp.7z.stall", "");
        quor::test::WriteText(Site("latest.txt"), "1.2.3-4\n");
    }

    /* How many requests for the archive the server had. */
    int ArchiveRequests() const
    {
        std::ifstream in(folder_.Path("requests.log"));
        int count = 0;
        for (std::string line; std::getline(in, line);)
            count += line.size() >= 8 && line.compare(line.size() - 8, 8, "/wisp.7z") == 0;
        return count;
    }

    /* The argv lines the stub logged. */
    std::vector<nlohmann::json> Logged() const
    {
        std::vector<nlohmann::json> lines;
        std::ifstream in(folder_.Path("argv.log"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(nlohmann::json::parse(line));
        return lines;
    }
    const quor::test::TempFolder& Folder() const { return folder_; }

private:
    static int Shell(const std::string& command) { return std::system(command.c_str()); }
    std::string Dir() const { return folder_.Path(); }
    std::string Site(const std::string& path) const
    {
        return folder_.Path("site/base/wisp/" + path);
    }

    quor::test::TempFolder folder_;
    quor::test::ScopedEnv env_;
    OruTestProcess peer_;
    int port_ = 0;
};

} // namespace quor::exec_test
