/*
 * Test helpers for the transport tests: a loopback listening socket on a
 * port of the system's choice, raw socket reads and writes with time-outs
 * (the tests' own end of a connection, speaking bytes by hand), the child
 * process of tests/support/child_process.h (the Python WebSocket peer,
 * openssl), the proxy variables cleared, and a certificate with its key made
 * by openssl in a temporary folder, and the fixture of the suites that
 * resolve names. Used from the test threads only.
 */
#pragma once

#include "rtc/name_resolver.h"
#include "rtc/socket.h"
#include "utils/cert_test_support.h"
#include "tests/support/child_process.h"
#include "tests/support/sanitizer_report.h"
#include "tests/support/wait.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;
/* A listening socket on 127.0.0.1 with a port of the system's choice and
 * the given backlog. */
class OruTestLoopback
{
public:
    explicit OruTestLoopback(int backlog = 16)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            listen(fd_, backlog) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~OruTestLoopback()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    OruTestLoopback(const OruTestLoopback&) = delete;
    OruTestLoopback& operator=(const OruTestLoopback&) = delete;

    int Port() const { return port_; }
    int Fd() const { return fd_; }

    /* The next connection (blocking descriptor), or -1 after the patience. */
    int Accept()
    {
        struct pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, kOruTestPatience) <= 0)
            return -1;
        return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

/* A blocking connection to 127.0.0.1:port, or -1. */
inline int OruTestConnect(int port, uint32_t source = 0)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    /* From a loopback address of the caller's choice (host order), when given. */
    address.sin_addr.s_addr = htonl(source);
    if (fd >= 0 && source != 0 &&
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    {
        close(fd);
        return -1;
    }
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0)
    {
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
        return fd;
    }
    if (fd >= 0)
        close(fd);
    return -1;
}

/* A blocking connection over IPv6 to address (an IPv6 text such as "::1"
 * or the IPv4-mapped "::ffff:127.0.0.1") at port, or -1. */
inline int OruTestConnect6(const char* address, int port)
{
    sockaddr_in6 target = {};
    target.sin6_family = AF_INET6;
    target.sin6_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET6, address, &target.sin6_addr) != 1)
        return -1;
    const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof(target)) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

/* true when this machine has IPv6 loopback (::1 can be bound); tests of
 * IPv6 listening skip without it. */
inline bool OruTestHasIpv6Loopback()
{
    const int probe = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 loop6 = {};
    loop6.sin6_family = AF_INET6;
    loop6.sin6_addr = in6addr_loopback;
    const bool bound =
        probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&loop6), sizeof(loop6)) == 0;
    if (probe >= 0)
        close(probe);
    return bound;
}

/* Writes every byte; false on failure. */
inline bool OruTestWrite(int fd, const std::string& data)
{
    size_t sent = 0;
    for (int round = 0; round < 100000 && sent < data.size(); round++)
    {
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return sent == data.size();
}

/* Reads until size bytes came, the peer closed or the patience ran out. */
inline std::string OruTestRead(int fd, size_t size, int timeoutMs = kOruTestPatience)
{
    std::string got;
    for (int round = 0; round < 100000 && got.size() < size; round++)
    {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            break;
        char buffer[65536];
        const ssize_t n = recv(fd, buffer, std::min(sizeof(buffer), size - got.size()), 0);
        if (n <= 0)
            break;
        got.append(buffer, static_cast<size_t>(n));
    }
    return got;
}

/* Reads until the bytes hold marker (and returns them all so far). */
inline std::string OruTestReadUntil(int fd, const std::string& marker)
{
    std::string got;
    for (int round = 0; round < 100000 && got.find(marker) == std::string::npos; round++)
    {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, kOruTestPatience) <= 0)
            break;
        char c;
        if (recv(fd, &c, 1, 0) != 1)
            break;
        got += c;
    }
    return got;
}

/* true when the peer closed (end of stream or reset) within the patience,
 * reading and dropping what comes first. */
inline bool OruTestSeesClose(int fd)
{
    for (int round = 0; round < 100000; round++)
    {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, kOruTestPatience) <= 0)
            return false;
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if (n <= 0)
            return true;
    }
    return false;
}

/* The WebSocket peer with its arguments. */
inline std::vector<std::string> OruTestWsPeer(std::vector<std::string> args)
{
    args.insert(args.begin(), std::string(ORU_PEERS_DIR) + "/ws_peer.py");
    args.insert(args.begin(), ORU_PYTHON);
    return args;
}

/* Removes every *_proxy variable, in any letter case, so that connections
 * go direct. */
inline void OruTestClearProxyEnvironment()
{
    std::vector<std::string> names;
    for (char** entry = environ; *entry; entry++)
    {
        std::string name(*entry, strcspn(*entry, "="));
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
        if (lower.size() >= 6 && lower.compare(lower.size() - 6, 6, "_proxy") == 0)
            names.push_back(name);
    }
    for (const std::string& name : names)
        unsetenv(name.c_str());
}

/* An EC key and a self-signed certificate (CN oru.test) in a temporary
 * folder. */
class OruTestTlsFiles
{
public:
    OruTestTlsFiles()
    {
        key_ = folder_.Path("server.key");
        cert_ = folder_.Path("server.pem");
        ok_ = folder_.Ok() && OruTestMakeEcKey(key_) &&
              OruTestMakeSelfSigned(key_, cert_, "oru.test");
    }
    bool Ok() const { return ok_; }
    const std::string& Key() const { return key_; }
    const std::string& Cert() const { return cert_; }

private:
    OruTestFolder folder_;
    std::string key_;
    std::string cert_;
    bool ok_ = false;
};

/* The fixture of suites that connect through the name resolver: multicast
 * resolution off, no proxy from the environment, one resolver reference
 * held for the whole suite. */
/* The HTTP client's fixed connect and transfer limits grown by the run's
 * slowdown (a Python HTTPS peer's handshakes slow down with the machine),
 * so that no request races them; with grow false, the product's own. */
inline void OruTestScaleCurlLimits(bool grow)
{
    const long factor = static_cast<long>(std::ceil(quor::test::Slowdown()));
    if (grow && factor >= 2)
        setenv("ORU_TEST_CURL_LIMIT_FACTOR", std::to_string(factor).c_str(), 1);
    else
        unsetenv("ORU_TEST_CURL_LIMIT_FACTOR");
}

class OruTestNetworkSuite : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        setenv(ORU_RESOLVER_NO_MULTICAST_ENV, "1", 1);
        OruTestClearProxyEnvironment();
        EXPECT_NE(OruNameResolver_Get(), nullptr);
    }
    static void TearDownTestSuite() { OruNameResolver_Release(); }
};
