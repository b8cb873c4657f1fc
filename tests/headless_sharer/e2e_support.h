/*
 * What the end-to-end tests and the benchmark of the listening server
 * share: quor-headless-sharer as a child process (its data folder, port,
 * pid and command answers) and our viewer driven from connect to Active,
 * then on its own threads, counting what it receives. Used from the test's
 * or benchmark's main thread.
 */
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "auth/auth.h"
#include "auth/pfp.h"
#include "session/sharee.h"
#include "core/settings_accessors.h"
#include "rtc/net_test_support.h"
#include "utils/event.h"
#include "tests/support/wait.h"

namespace quor::test
{

using Clock = std::chrono::steady_clock;

inline constexpr char kSharerUser[] = "quor";
inline constexpr char kSharerPassword[] = "sharer-pw";

/* What each open descriptor of a process names ("fd -> target"); empty
 * when its descriptors cannot be listed. */
inline std::vector<std::string> OpenDescriptors(int pid)
{
    std::vector<std::string> open;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return open;
    while (struct dirent* entry = readdir(dir))
    {
        if (entry->d_name[0] == '.')
            continue;
        char target[512] = {};
        const std::string path = folder + "/" + entry->d_name;
        const ssize_t n = readlink(path.c_str(), target, sizeof(target) - 1);
        open.push_back(std::string(entry->d_name) + " -> " + (n > 0 ? target : "?"));
    }
    closedir(dir);
    return open;
}

/* The number of open descriptors of a process, or -1. */
inline int CountDescriptors(int pid)
{
    const std::vector<std::string> open = OpenDescriptors(pid);
    return open.empty() ? -1 : static_cast<int>(open.size());
}

/* The number after key in /proc/<pid>/status (kB for the memory lines);
 * 0 when it cannot be read. */
inline uint64_t StatusValue(int pid, const std::string& key)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
    {
        if (line.compare(0, key.size(), key) == 0)
            return std::stoull(line.substr(key.size()));
    }
    return 0;
}

/* The sharer process with its data folder. */
class SharerProcess
{
public:
    SharerProcess(const std::string& data, const std::vector<std::string>& args,
                  std::vector<std::string> prefix = {})
    {
        std::vector<std::string> command = std::move(prefix);
        command.push_back(ORU_HEADLESS_SHARER);
        for (const char* a : {"-source-host", "127.0.0.1", "-source-port", "0", "-source-user",
                              kSharerUser, "-source-pass", kSharerPassword})
            command.push_back(a);
        command.insert(command.end(), args.begin(), args.end());
        setenv("QUOR_DATA_DIR", data.c_str(), 1);
        process_ = std::make_unique<OruTestProcess>(command);
        if (process_->WaitFor("PID ") && process_->WaitFor("\n"))
            pid_ = atoi(process_->Output().c_str() + process_->Output().find("PID ") + 4);
        port_ = process_->Port();
    }
    ~SharerProcess() { (void)Finish(); }

    /* Asks the program to end and reads its output until it has: the whole
     * output, sanitizer reports at exit included (a report or a sanitizer's
     * exit status fails the test: OruTestProcess::End). */
    const std::string& Finish()
    {
        if (!finished_)
        {
            finished_ = true;
            (void)process_->Send("quit\n");
            process_->End(30000);
        }
        return process_->Output();
    }

    int Port() const { return port_; }
    int Pid() const { return pid_; }
    OruTestProcess& Process() { return *process_; }

    /* The value a command's tagged answer line gives after the tag. */
    std::string Ask(const std::string& command, const std::string& answer)
    {
        const std::string tag = std::to_string(++asked_);
        if (!process_->Send(command + " " + tag + "\n"))
            return "";
        const std::string needle = answer + " " + tag + " ";
        if (!process_->WaitFor(needle) || !process_->WaitFor("\n"))
            return "";
        const size_t at = process_->Output().find(needle) + needle.size();
        return process_->Output().substr(at, process_->Output().find('\n', at) - at);
    }
    int Inputs() { return atoi(Ask("inputs", "INPUTS").c_str()); }
    /* Occurrences of line in the output so far. */
    int Count(const std::string& line)
    {
        process_->Drain();
        int count = 0;
        for (size_t at = 0; (at = process_->Output().find(line, at)) != std::string::npos; at++)
            count++;
        return count;
    }

private:
    std::unique_ptr<OruTestProcess> process_;
    int pid_ = -1;
    int port_ = 0;
    int asked_ = 0;
    bool finished_ = false;
};

/* Our viewer, driven until Active and then on its own threads. */
struct Viewer
{
    enum class Auth
    {
        Srp,
        Pfp,
        Srd
    };

    OruSharee* session = nullptr;
    OruSettings* settings = nullptr;
    Auth auth = Auth::Srp;
    const char* password = nullptr;    /* the system password when set */
    const char* srpPassword = nullptr; /* the SRP password when set */
    const char* srpUser = nullptr;     /* the SRP user name when set */
    const char* pfpName = "Viewer";    /* what prompt for permission asks with */
    const char* pfpText = "May I?";
    std::atomic<int> associateInfo{-1}; /* the value of the sharer's ASSOCIATE info */
    std::atomic<int> updates{0};
    std::atomic<uint64_t> bytes{0}; /* encoded update data received */
    std::atomic<int> closes{0};
    std::atomic<uint32_t> closeStatus{0};
    HANDLE terminated = oru_event_create(TRUE, FALSE);

    ~Viewer()
    {
        if (session)
        {
            OruSharee_Stop(session, TRUE);
            OruSharee_Free(session);
        }
        /* The session owns its settings. */
        oru_event_close(terminated);
    }

    static int Credentials(void* context, ORU_AUTH_CREDENTIALS* credentials)
    {
        auto* self = static_cast<Viewer*>(context);
        const bool system = self->auth == Auth::Srd;
        credentials->kind = system ? ORU_AUTH_CRED_TYPE_SYSTEM : ORU_AUTH_CRED_TYPE_PASSWORD;
        snprintf(credentials->username, sizeof(credentials->username), "%s",
                 system ? "alice" : (self->srpUser ? self->srpUser : kSharerUser));
        snprintf(credentials->password, sizeof(credentials->password), "%s",
                 system ? (self->password ? self->password : "right-horse")
                        : (self->srpPassword ? self->srpPassword : kSharerPassword));
        return 1;
    }
    static int PromptBegin(void* context)
    {
        auto* self = static_cast<Viewer*>(context);
        OruAuth* auth = OruSharee_GetAuth(self->session);
        if (!OruAuth_SetType(auth, ORU_AUTH_TYPE_PFP) || OruAuth_Init(auth) != 1)
            return -1;
        return OruPfp_SetFriendlyName(OruAuth_GetPfp(auth), self->pfpName) == 1 &&
                       OruPfp_SetFriendlyText(OruAuth_GetPfp(auth), self->pfpText) == 1
                   ? 1
                   : -1;
    }
    static int AcceptAll(void*, OruCert*, uint32_t, int, uint32_t*, int) { return 1; }
    static void GraphicsUpdate(void* context, _ORU_UPDATE_MSG* update)
    {
        auto* self = static_cast<Viewer*>(context);
        self->bytes += update->graphics.dataLength;
        self->updates++;
    }
    static void Close(void* context, uint32_t status)
    {
        auto* self = static_cast<Viewer*>(context);
        self->closeStatus = status;
        self->closes++;
    }
    static int AssociateInfo(void* context, OruSharee* session, _ORU_ASSOCIATE_MSG* msg)
    {
        static_cast<Viewer*>(context)->associateInfo = msg->value;
        return OruSharee_SendAssociateRequest(session);
    }
    static void Terminated(void* context, OruSharee*)
    {
        oru_event_set(static_cast<Viewer*>(context)->terminated);
    }

    /* Connects and drives the sequence: the final state (Active on
     * success). */
    int32_t Connect(int port, bool encrypted, Auth how)
    {
        return ConnectTarget("127.0.0.1:" + std::to_string(port), encrypted, how);
    }

    /* The same to any target (an address, a host or a directory id) within
     * timeoutMs; the result of OruSharee_ConnectUrl when it is not 1 goes
     * into connectResult. */
    int connectResult = 0;
    /* timeoutMs 0: 15 s, grown by the slowdown factor like every wait of
     * the tests (a brokered connect may try the newer protocol first and
     * fall back within it). */
    int32_t ConnectTarget(const std::string& target, bool encrypted, Auth how,
                          HANDLE cancel = nullptr, uint32_t timeoutMs = 0)
    {
        if (timeoutMs == 0)
            timeoutMs = static_cast<uint32_t>(Scaled(15000));
        auth = how;
        settings = OruSettings_New(0, nullptr);
        if (!settings || OruSettings_SetEncryptionEnabled(settings, encrypted ? TRUE : FALSE) < 0)
            return -1;
        session = OruSharee_New(settings);
        if (!session)
            return -1;
        auto reg = [this](const char* name, OruCallbackProc function)
        { EXPECT_TRUE(OruSharee_RegisterCallback(session, name, function, this)) << name; };
        reg("Authenticate", OruCallback_Proc(&Credentials));
        reg("VerifyCertificate", OruCallback_Proc(&AcceptAll));
        reg("GraphicsUpdate", OruCallback_Proc(&GraphicsUpdate));
        reg("Close", OruCallback_Proc(&Close));
        reg("Terminated", OruCallback_Proc(&Terminated));
        reg("OnAssociateInfo", OruCallback_Proc(&AssociateInfo));
        if (how == Auth::Pfp)
        {
            OruAuth* object = OruSharee_GetAuth(session);
            EXPECT_TRUE(OruAuth_RegisterCallback(object, "OnClientBegin",
                                                 OruCallback_Proc(&PromptBegin), this));
        }
        connectResult = OruSharee_ConnectUrl(session, target.c_str(), timeoutMs, cancel);
        if (connectResult != 1)
            return OruSharee_GetState(session);
        const auto deadline = Clock::now() + Scaled(std::chrono::seconds(20));
        while (Clock::now() < deadline && OruSharee_GetState(session) != ORU_SHARED_STATE_ACTIVE &&
               OruSharee_GetState(session) != ORU_SHARED_STATE_FINAL)
        {
            HANDLE handles[ORU_TRANSPORT_MAX_HANDLES];
            const int count = OruSharee_GetEventHandles(session, handles);
            if (count > 0)
                oru_wait_multi(static_cast<uint32_t>(count), handles, FALSE, 1000);
            if (OruSharee_CheckEventHandles(session) <= 0)
                break;
        }
        const int32_t state = OruSharee_GetState(session);
        if (state == ORU_SHARED_STATE_ACTIVE && OruSharee_Start(session) != 1)
            return -1;
        return state;
    }
};

#ifdef ORU_PEERS_DIR
/* The python peers of tests/peers, for the tests that have them. */

/* tests/peers/viewer_peer.py from a loopback source address (NULL: the
 * system's choice) to host, with further arguments (more), started. */
inline std::unique_ptr<OruTestProcess> StartPythonViewer(int port, const char* source,
                                                         const std::vector<std::string>& more = {},
                                                         const char* host = "127.0.0.1")
{
    std::vector<std::string> command = {
        ORU_PYTHON,   std::string(ORU_PEERS_DIR) + "/viewer_peer.py",
        "--port",     std::to_string(port),
        "--host",     host,
        "--user",     kSharerUser,
        "--password", kSharerPassword};
    if (source)
        command.insert(command.end(), {"--source", source});
    command.insert(command.end(), more.begin(), more.end());
    return std::make_unique<OruTestProcess>(command);
}

/* Runs tests/peers/viewer_peer.py from a loopback source address (NULL:
 * the system's choice) to host until it is Active or has failed: its
 * output. */
inline std::string PythonViewer(int port, const char* source, const char* host = "127.0.0.1")
{
    std::unique_ptr<OruTestProcess> viewer = StartPythonViewer(port, source, {}, host);
    /* SRP in Python takes a while on a loaded machine: the wait grows with
     * it. */
    const auto deadline = Clock::now() + Scaled(std::chrono::seconds(20));
    while (Clock::now() < deadline && !viewer->WaitFor("ACTIVE", 100) &&
           !viewer->WaitFor("FAIL", 0) && !viewer->WaitFor("CLOSED", 0))
    {
    }
    viewer->Terminate();
    return viewer->Output();
}

inline bool Active(const std::string& output) { return output.find("ACTIVE") != std::string::npos; }

/* tests/peers/churn_peer.py holding stalled connections (its "hold" mode)
 * from source, clients of each kind from each of addresses addresses
 * counting up from there, until it is ended: started, and "HOLDING"
 * seen. */
inline std::unique_ptr<OruTestProcess> HoldPeer(int port, const std::string& kinds, int clients,
                                                int seconds, const char* source = "127.0.0.2",
                                                int addresses = 1)
{
    auto peer = std::make_unique<OruTestProcess>(std::vector<std::string>{
        ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/churn_peer.py", "--port", std::to_string(port),
        "--mode", "hold", "--stall", kinds, "--clients", std::to_string(clients), "--pause", "0.5",
        "--seconds", std::to_string(seconds), "--source", source, "--addresses",
        std::to_string(addresses)});
    EXPECT_TRUE(peer->WaitFor("HOLDING")) << peer->Output();
    return peer;
}

/* The sharer's pending sessions, from its "sessions" answer. */
inline int PendingSessions(SharerProcess& sharer)
{
    return atoi(sharer.Ask("sessions", "SESSIONS").c_str());
}

/* The pending places the sharer holds, from its "places" answer. */
inline int PlacesHeld(SharerProcess& sharer)
{
    return atoi(sharer.Ask("places", "PLACES").c_str());
}
#endif

} // namespace quor::test
