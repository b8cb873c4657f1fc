/*
 * Tests of the proxies: proxy URLs and type names, the selection of a proxy
 * from the environment with its no_proxy exceptions, the process-wide
 * object's detection order and counting, and every tunnel (HTTP CONNECT,
 * SOCKS 4, 4a, 5 with local and proxy-side resolution, SOCKS 4 falling back
 * to 5) against the loopback proxy peer tests/peers/proxy_peer.py, granted,
 * refused, defective, silent, cancelled and with replies in pieces.
 */
#include "rtc/proxy.h"

#include "rtc/http_message.h"
#include "rtc/name_resolver.h"
#include "rtc/net_test_support.h"
#include "rtc/proxy_config.h"
#include "rtc/tcp.h"
#include "utils/event.h"
#include "utils/log_capture_test.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace rtc_proxy_test
{

namespace
{

using Vars = std::map<std::string, std::string>;

/* The environment's proxy variables for one test, cleared afterwards. The
 * system-wide proxy file is one that does not exist unless the variables
 * name another. */
class ProxyEnvironment
{
public:
    explicit ProxyEnvironment(const std::map<std::string, std::string>& variables)
    {
        OruTestClearProxyEnvironment();
        setenv(ORU_PROXY_SYSCONFIG_ENV, "/nonexistent/sysconfig/proxy", 1);
        for (const auto& [name, value] : variables)
            setenv(name.c_str(), value.c_str(), 1);
    }
    ~ProxyEnvironment()
    {
        OruTestClearProxyEnvironment();
        unsetenv(ORU_PROXY_SYSCONFIG_ENV);
    }
};

/* A system-wide proxy file with the given text in a temporary folder. */
class SysconfigFile
{
public:
    explicit SysconfigFile(const std::string& text)
    {
        OruTestWriteFile(folder_.Path("proxy"), text);
    }
    std::string Path() const { return folder_.Path("proxy"); }

private:
    OruTestFolder folder_;
};

/* The proxy URL of scheme under the current sources, or "-1"/"0". */
std::string ProxyFor(const char* scheme)
{
    OruProxyConfig* config = OruProxyConfig_Get();
    if (!config)
        return "no configuration";
    char buffer[512] = {};
    const int result = OruProxyConfig_GetProxyForScheme(config, scheme, buffer, sizeof(buffer));
    OruProxyConfig_Release(config);
    return result == 1 ? std::string(buffer) : std::to_string(result);
}

/* The proxy peer, started for one test and stopped by closing its stdin. */
class ProxyPeer : public OruTestProcess
{
public:
    explicit ProxyPeer(bool noSocks4 = false) : OruTestProcess(Args(noSocks4)) {}

private:
    static std::vector<std::string> Args(bool noSocks4)
    {
        std::vector<std::string> args = {ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/proxy_peer.py"};
        if (noSocks4)
            args.push_back("--no-socks4");
        return args;
    }
};

/* The process-wide object for one test, made from the given variables. */
class ProxyScope
{
public:
    explicit ProxyScope(const std::map<std::string, std::string>& variables) : env_(variables)
    {
        proxy = OruProxy_Get();
    }
    ~ProxyScope() { OruProxy_Release(); }
    OruProxy* proxy = nullptr;

private:
    ProxyEnvironment env_;
};

/* A TCP bio without socket that owns its layer. */
struct TcpBio
{
    TcpBio() { bio = OruTcp_NewBio(ORU_BIO_FLAG_OWNER); }
    ~TcpBio() { OruBio_ChainFree(bio); }
    OruBio* bio = nullptr;
};

/* One line read through the bio, without its newline; empty on failure. */
std::string ReadLine(OruBio* bio)
{
    std::string line;
    for (int i = 0; i < 512; i++)
    {
        char c = 0;
        const int n = OruBio_Read(bio, &c, 1, 0);
        if (n < 0)
            return std::string();
        if (n == 0)
        {
            if (OruBio_Wait(bio, 5000, ORU_BIO_EVENT_DEFAULT) != 0)
                return std::string();
            continue;
        }
        if (c == '\n')
            return line;
        line += c;
    }
    return std::string();
}

bool Logged(const OruLogCapture& capture, const std::string& text)
{
    const std::vector<std::string> texts = capture.Texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

class Proxy : public OruTestNetworkSuite
{
};

} // namespace

/* Proxy URLs split into type, host and port; unknown schemes are NONE. */
TEST(ProxyParse, UrlTable)
{
    const struct
    {
        const char* url;
        BOOL ok;
        OruProxyType type;
        const char* host;
        uint32_t port;
    } cases[] = {
        {"http://proxy:3128/", TRUE, ORU_PROXY_HTTP, "proxy", 3128},
        {"HTTP://proxy:8080", TRUE, ORU_PROXY_HTTP, "proxy", 8080},
        {"Http://proxy", TRUE, ORU_PROXY_HTTP, "proxy", 0},
        {"https://proxy/", TRUE, ORU_PROXY_HTTPS, "proxy", 443},
        {"httpx://proxy:1", TRUE, ORU_PROXY_NONE, "proxy", 1},
        {"socks://s:1080", TRUE, ORU_PROXY_SOCKS, "s", 1080},
        {"socks4://s:1080", TRUE, ORU_PROXY_SOCKS4, "s", 1080},
        {"Socks4a://s:1080", TRUE, ORU_PROXY_SOCKS4A, "s", 1080},
        {"socks5://s:1080", TRUE, ORU_PROXY_SOCKS5, "s", 1080},
        {"socks5h://s", TRUE, ORU_PROXY_SOCKS5H, "s", 0},
        {"ftp://f", TRUE, ORU_PROXY_NONE, "f", 21},
        {"proxy:3128", FALSE, ORU_PROXY_NONE, nullptr, 0},
        {nullptr, FALSE, ORU_PROXY_NONE, nullptr, 0},
    };
    for (const auto& c : cases)
    {
        OruProxyType type = ORU_PROXY_SOCKS;
        char* host = nullptr;
        uint32_t port = 99;
        ASSERT_EQ(OruProxy_Parse(c.url, &type, &host, &port), c.ok) << (c.url ? c.url : "null");
        if (!c.ok)
            continue;
        EXPECT_EQ(type, c.type) << c.url;
        EXPECT_STREQ(host, c.host) << c.url;
        EXPECT_EQ(port, c.port) << c.url;
        free(host);
    }
}

/* Every type has its name; values outside 0 to 7 are UNKNOWN. */
TEST(ProxyParse, TypeNames)
{
    const char* names[] = {"NONE",   "HTTP",    "HTTPS",  "SOCKS",
                           "SOCKS4", "SOCKS4A", "SOCKS5", "SOCKS5H"};
    for (int i = 0; i < 8; i++)
        EXPECT_STREQ(OruProxyType_GetName(static_cast<OruProxyType>(i)), names[i]);
    EXPECT_STREQ(OruProxyType_GetName(static_cast<OruProxyType>(8)), "UNKNOWN");
    EXPECT_STREQ(OruProxyType_GetName(static_cast<OruProxyType>(-1)), "UNKNOWN");
}

/* The proxy of each scheme key as the environment's variables give it. */
TEST(ProxyEnvironmentSelection, SchemeTable)
{
    const struct
    {
        std::map<std::string, std::string> variables;
        const char* key;
        int result;
        const char* url;
    } cases[] = {
        {{{"http_proxy", "http://proxy:3128"}}, "http", 1, "http://proxy:3128/"},
        {{{"http_proxy", "http://proxy:3128"}}, "HTTP", 1, "http://proxy:3128/"},
        {{{"http_proxy", "http://proxy:3128"}}, "socks", -1, nullptr},
        {{{"http_proxy", "Proxy.Example:3128"}}, "http", 1, "http://proxy.example:3128/"},
        {{{"http_proxy", "10.0.0.1:3128"}}, "http", 1, "http://10.0.0.1:3128/"},
        {{{"HTTP_PROXY", "http://upper:1"}, {"http_proxy", "http://lower:2"}},
         "http",
         1,
         "http://lower:2/"},
        {{{"HTTPS_PROXY", "http://upper:1"}}, "https", 1, "http://upper:1/"},
        {{{"all_proxy", "socks5://s:1080"}}, "socks", 1, "socks5://s:1080"},
        {{{"ALL_PROXY", "socks5h://s:1080"}}, "https", 1, "socks5h://s:1080"},
        {{{"all_proxy", "p:8080"}}, "socks", 1, "http://p:8080/"},
        {{{"all_proxy", "socks5://s:1080"}, {"https_proxy", "http://h:3128"}},
         "https",
         1,
         "http://h:3128/"},
        {{{"https_proxy", "http://user:secret@p:8080"}}, "https", 1, "http://p:8080/"},
        {{{"http_proxy", "http://p:80"}}, "http", 1, "http://p/"},
        {{{"socks_proxy", "s:1080"}}, "socks", 1, "socks://s:1080"},
        {{{"http_proxy", "http://:3128"}}, "http", -1, nullptr},
        {{{"http_proxy", "http://p:99999"}}, "http", -1, nullptr},
        {{{"http_proxy", "1http://p:1"}}, "http", -1, nullptr},
    };
    for (const auto& c : cases)
    {
        ProxyEnvironment env(c.variables);
        OruProxyConfig* config = OruProxyConfig_Get();
        ASSERT_NE(config, nullptr);
        char buffer[512] = {};
        EXPECT_EQ(OruProxyConfig_GetProxyForScheme(config, c.key, buffer, sizeof(buffer)), c.result)
            << c.variables.begin()->second << " " << c.key;
        if (c.url)
        {
            EXPECT_STREQ(buffer, c.url);
        }
        OruProxyConfig_Release(config);
    }
}

/* A buffer without room for the NUL, or none, gives 0; NULL arguments -1. */
TEST(ProxyEnvironmentSelection, BufferRules)
{
    ProxyEnvironment env(Vars{{"http_proxy", "http://proxy:3128"}});
    OruProxyConfig* config = OruProxyConfig_Get();
    ASSERT_NE(config, nullptr);
    const std::string url = "http://proxy:3128/";
    std::vector<char> exact(url.size(), 'x');
    EXPECT_EQ(OruProxyConfig_GetProxyForScheme(config, "http", exact.data(), exact.size()), 0);
    EXPECT_EQ(exact[0], 'x');
    EXPECT_EQ(OruProxyConfig_GetProxyForScheme(config, "http", nullptr, 100), 0);
    std::vector<char> fits(url.size() + 1);
    EXPECT_EQ(OruProxyConfig_GetProxyForScheme(config, "http", fits.data(), fits.size()), 1);
    EXPECT_EQ(OruProxyConfig_GetProxyForScheme(nullptr, "http", fits.data(), fits.size()), -1);
    EXPECT_EQ(OruProxyConfig_GetProxyForScheme(config, nullptr, fits.data(), fits.size()), -1);
    EXPECT_EQ(OruProxyConfig_GetProxyForScheme(config, "\xff", fits.data(), fits.size()), -1);
    OruProxyConfig_Release(config);
}

/* Without proxy variables the desktop settings are read through libproxy,
 * which still yields a configuration (on a machine without desktop settings
 * one that names no proxy). */
TEST(ProxyEnvironmentSelection, DesktopSourceWithoutVariables)
{
    ProxyEnvironment env(Vars{});
    OruProxyConfig* config = OruProxyConfig_Get();
    ASSERT_NE(config, nullptr);
    char buffer[512];
    EXPECT_EQ(OruProxyConfig_GetProxyForScheme(config, nullptr, buffer, sizeof(buffer)), -1);
    EXPECT_TRUE(OruProxyConfig_UseProxyForAddress(config, nullptr));
    OruProxyConfig_Release(config);
}

/* no_proxy exceptions decide which destinations bypass the proxy. */
TEST(ProxyEnvironmentSelection, NoProxyTable)
{
    ProxyEnvironment env(
        Vars{{"http_proxy", "http://proxy:3128"},
             {"NO_PROXY", "ignored.example"},
             {"no_proxy",
              " localhost, .corp.example,example.org ,*.wild.test,10.0.0.0/8,host:8080,[::1]"}});
    OruProxyConfig* config = OruProxyConfig_Get();
    ASSERT_NE(config, nullptr);
    const struct
    {
        const char* address;
        BOOL useProxy;
    } cases[] = {
        {"localhost", FALSE},
        {"LOCALHOST", FALSE},
        {"a.corp.example", FALSE},
        {"corp.example", FALSE},
        {"notcorp.example", TRUE},
        {"example.org", FALSE},
        {"www.example.org", FALSE},
        {"badexample.org", TRUE},
        {"x.wild.test", FALSE},
        {"wild.test", TRUE},
        {"10.1.2.3", FALSE},
        {"11.0.0.1", TRUE},
        {"host", FALSE},
        {"host:4489", FALSE},
        {"tcp://a.corp.example:4489/path", FALSE},
        {"wss://user@relay.example.net/zib", TRUE},
        {"relay.example.net:443", TRUE},
        {"ignored.example", TRUE},
        {"::1", FALSE},
        {"[::1]:4489", FALSE},
        {nullptr, TRUE},
        {"\xc3\x28", TRUE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OruProxyConfig_UseProxyForAddress(config, c.address), c.useProxy)
            << (c.address ? c.address : "null");
    EXPECT_TRUE(OruProxyConfig_UseProxyForAddress(nullptr, "localhost"));
    OruProxyConfig_Release(config);

    ProxyEnvironment all(Vars{{"https_proxy", "http://proxy:3128"}, {"no_proxy", "*"}});
    config = OruProxyConfig_Get();
    ASSERT_NE(config, nullptr);
    EXPECT_FALSE(OruProxyConfig_UseProxyForAddress(config, "anything.example"));
    OruProxyConfig_Release(config);
}

/* The system-wide proxy file: used only when PROXY_ENABLED is yes, quotes
 * removed, comments and empty values skipped; a bare value takes the key's
 * scheme. */
TEST(ProxySysconfig, FileTable)
{
    const struct
    {
        const char* text;
        const char* scheme;
        const char* want;
    } cases[] = {
        {"PROXY_ENABLED=\"yes\"\nHTTP_PROXY=\"Proxy.Example:3128\"\n", "http",
         "http://proxy.example:3128/"},
        {"PROXY_ENABLED='yes'\nHTTPS_PROXY='http://secure.example:8443'\n", "HTTPS",
         "http://secure.example:8443/"},
        {"PROXY_ENABLED=YES\nFTP_PROXY=ftpproxy:2121\n", "ftp", "ftp://ftpproxy:2121/"},
        {"PROXY_ENABLED=\"no\"\nHTTP_PROXY=\"proxy.example:3128\"\n", "http", "-1"},
        {"HTTP_PROXY=\"proxy.example:3128\"\n", "http", "-1"},
        {"# PROXY_ENABLED=\"yes\"\nHTTP_PROXY=\"proxy.example:3128\"\n", "http", "-1"},
        {"PROXY_ENABLED=\"yes\"\n# HTTP_PROXY=\"a:1\"\nHTTP_PROXY=\"\"\n"
         "HTTPS_PROXY=\"b:2\"\n",
         "http", "-1"},
        {"PROXY_ENABLED=\"yes\"\nHTTP_PROXY=\"\"\nHTTPS_PROXY=\"b:2\"\n", "https", "https://b:2/"},
        {"PROXY_ENABLED=\"yes\"\nSOCKS_PROXY=\"s:1080\"\n", "socks", "-1"},
    };
    for (const auto& c : cases)
    {
        SysconfigFile file(c.text);
        ProxyEnvironment env(Vars{{ORU_PROXY_SYSCONFIG_ENV, file.Path()}});
        EXPECT_EQ(ProxyFor(c.scheme), c.want) << c.text;
    }
}

/* NO_PROXY lists the destinations that bypass the file's proxy. */
TEST(ProxySysconfig, NoProxyList)
{
    SysconfigFile file("PROXY_ENABLED=\"yes\"\nHTTP_PROXY=\"http://proxy.example:3128\"\n"
                       "NO_PROXY=\"localhost, 127.0.0.1, .corp.example\"\n");
    ProxyEnvironment env(Vars{{ORU_PROXY_SYSCONFIG_ENV, file.Path()}});
    OruProxyConfig* config = OruProxyConfig_Get();
    ASSERT_NE(config, nullptr);
    EXPECT_FALSE(OruProxyConfig_UseProxyForAddress(config, "localhost"));
    EXPECT_FALSE(OruProxyConfig_UseProxyForAddress(config, "http://127.0.0.1:4489/"));
    EXPECT_FALSE(OruProxyConfig_UseProxyForAddress(config, "relay.corp.example"));
    EXPECT_TRUE(OruProxyConfig_UseProxyForAddress(config, "relay.example.net"));
    OruProxyConfig_Release(config);
}

/* The environment comes first; the file serves once it names no proxy. */
TEST(ProxySysconfig, EnvironmentWins)
{
    SysconfigFile file("PROXY_ENABLED=\"yes\"\nHTTP_PROXY=\"file.example:3128\"\n");
    {
        ProxyEnvironment env(
            Vars{{ORU_PROXY_SYSCONFIG_ENV, file.Path()}, {"http_proxy", "env.example:8080"}});
        EXPECT_EQ(ProxyFor("http"), "http://env.example:8080/");
    }
    ProxyEnvironment env(Vars{{ORU_PROXY_SYSCONFIG_ENV, file.Path()}});
    EXPECT_EQ(ProxyFor("http"), "http://file.example:3128/");
}

/* curl reaches the proxy peer through the URL the file's bare value makes:
 * the tunnel is granted by the peer (its Via line). */
TEST(ProxySysconfig, CurlTunnelsThroughTheUrl)
{
    ProxyPeer peer;
    ASSERT_GT(peer.Port(), 0);
    SysconfigFile file(
        "PROXY_ENABLED=\"yes\"\nHTTP_PROXY=\"127.0.0.1:" + std::to_string(peer.Port()) + "\"\n");
    ProxyEnvironment env(Vars{{ORU_PROXY_SYSCONFIG_ENV, file.Path()}});
    const std::string url = ProxyFor("http");
    ASSERT_EQ(url, "http://127.0.0.1:" + std::to_string(peer.Port()) + "/");
    std::string output;
    /* The peer answers inside the tunnel with its own line, which curl
     * refuses as a reply: the exit status does not matter here. */
    (void)OruTestRun("curl -sS -v --noproxy '' --max-time 20 -p -x " + OruTestQuote(url) +
                         " http://127.0.0.1:1000/",
                     &output);
    EXPECT_NE(output.find("> CONNECT 127.0.0.1:1000 HTTP/1.1"), std::string::npos) << output;
    EXPECT_NE(output.find("< Via: 1.1 peer"), std::string::npos) << output;
}

/* With a SOCKS and an HTTP proxy the SOCKS one is detected; the object is
 * shared while counted and made anew after the last release. */
TEST_F(Proxy, DetectionOrderAndCounting)
{
    {
        ProxyScope scope(Vars{{"http_proxy", "http://h:3128"}, {"socks_proxy", "socks5://s:1080"}});
        ASSERT_NE(scope.proxy, nullptr);
        EXPECT_STREQ(OruProxy_GetUrl(scope.proxy), "socks5://s:1080");
        EXPECT_EQ(OruProxy_Get(), scope.proxy);
        OruProxy_Release();
        char buffer[512] = {};
        EXPECT_EQ(OruProxy_GetProxy(scope.proxy, ORU_PROXY_HTTP, buffer, sizeof(buffer)), 1);
        EXPECT_STREQ(buffer, "http://h:3128/");
        EXPECT_EQ(OruProxy_GetProxy(scope.proxy, ORU_PROXY_SOCKS4, buffer, sizeof(buffer)), -1);
        EXPECT_EQ(OruProxy_GetProxy(nullptr, ORU_PROXY_HTTP, buffer, sizeof(buffer)), -1);
        EXPECT_TRUE(OruProxy_IsEnabled(scope.proxy, "relay.example.net"));
        EXPECT_FALSE(OruProxy_IsEnabled(nullptr, "relay.example.net"));
    }
    ProxyScope again(Vars{{"https_proxy", "http://h:8080"}});
    ASSERT_NE(again.proxy, nullptr);
    EXPECT_STREQ(OruProxy_GetUrl(again.proxy), "http://h:8080/");
}

/* A proxy URL of an unknown scheme is detected as NONE, and connecting
 * gives the plain TCP connection to the proxy. */
TEST_F(Proxy, UnknownSchemeConnectsPlainTcp)
{
    ProxyPeer peer;
    ASSERT_GT(peer.Port(), 0);
    ProxyScope scope(Vars{{"all_proxy", "ftp://127.0.0.1:" + std::to_string(peer.Port())}});
    ASSERT_NE(scope.proxy, nullptr);
    TcpBio tcp;
    EXPECT_EQ(OruProxy_Connect(scope.proxy, tcp.bio, "relay.test", 1000, 5000, nullptr), 1);
    SOCKET socket = INVALID_SOCKET;
    OruBio_Call(tcp.bio, ORU_BIO_CTRL_GET_SOCKET, &socket, 0);
    EXPECT_NE(socket, INVALID_SOCKET);
}

/* Without a detected proxy nothing is connected. */
TEST_F(Proxy, ConnectNeedsADetectedProxy)
{
    TcpBio tcp;
    EXPECT_EQ(OruProxy_Connect(nullptr, tcp.bio, "relay.test", 1000, 100, nullptr), -1);
}

/* Each tunnel against the peer: the result, how the target was named, and
 * the warning a failure logs. Granted tunnels carry bytes both ways. */
TEST_F(Proxy, TunnelTable)
{
    const std::string name255(255, 'n');
    const std::string name256(256, 'n');
    const struct
    {
        const char* scheme;
        std::string host;
        int port;
        int expected;
        std::string target; /* the peer's TARGET line for a granted tunnel */
        const char* warning;
    } cases[] = {
        {"http", "relay.test", 1000, 1, "http relay.test 1000", nullptr},
        {"https", "relay.test", 1000, 1, "http relay.test 1000", nullptr},
        {"http", "relay.test", 1002, 1, "http relay.test 1002", nullptr},
        {"http", "relay.test", 1001, -1, "", "HTTP/1.1 407 Proxy Authentication Required"},
        {"http", "relay.test", 1003, -1, "", "HTTP_PROXY_RSP: invalid response size: 0"},
        {"http", "relay.test", 1004, ORU_HTTP_STATUS_PREFIX, "", nullptr},
        {"http", "bad host", 1000, -1, "", nullptr},
        {"socks4", "127.0.0.1", 1000, 1, "socks4 127.0.0.1 1000", nullptr},
        {"socks4", "localhost", 1000, 1, "socks4 127.0.0.1 1000", nullptr},
        {"socks4", "127.0.0.1", 1002, 1, "socks4 127.0.0.1 1002", nullptr},
        {"socks4", "127.0.0.1", 1001, -1, "", "SOCKS4_CONNECT_RSP: unexpected result 91"},
        {"socks4", "127.0.0.1", 1004, -1, "", "SOCKS4_CONNECT_RSP: unexpected version 4"},
        {"socks4", "127.0.0.1", 1003, 0, "", nullptr},
        {"socks4a", "relay.test", 1000, 1, "socks4a relay.test 1000", nullptr},
        {"socks5", "127.0.0.1", 1000, 1, "socks5 127.0.0.1 1000", nullptr},
        {"socks5", "localhost", 1000, 1, "socks5 127.0.0.1 1000", nullptr},
        {"socks5", "127.0.0.1", 1002, 1, "socks5 127.0.0.1 1002", nullptr},
        {"socks5", "127.0.0.1", 1001, -1, "", "SOCKS5_CONNECT_RSP: unexpected reply 2"},
        {"socks5", "127.0.0.1", 1004, -1, "", "SOCKS5_CONNECT_RSP: unexpected address type 3"},
        {"socks5", "127.0.0.1", 1003, 0, "", nullptr},
        {"socks5h", "relay.test", 1000, 1, "socks5h relay.test 1000", nullptr},
        {"socks5h", name255, 1000, 1, "socks5h " + name255 + " 1000", nullptr},
        {"socks5h", name256, 1000, -1, "", nullptr},
        {"socks", "127.0.0.1", 1000, 1, "socks4 127.0.0.1 1000", nullptr},
    };
    ProxyPeer peer;
    ASSERT_GT(peer.Port(), 0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.scheme) + " " + c.host.substr(0, 20) + " " +
                     std::to_string(c.port));
        ProxyScope scope(Vars{
            {"all_proxy", std::string(c.scheme) + "://127.0.0.1:" + std::to_string(peer.Port())}});
        ASSERT_NE(scope.proxy, nullptr);
        OruLogCapture capture;
        TcpBio tcp;
        /* Silent peers are given a short time; the others plenty. */
        const uint32_t timeout = c.port == 1003 ? 300 : 10000;
        EXPECT_EQ(OruProxy_Connect(scope.proxy, tcp.bio, c.host.c_str(), c.port, timeout, nullptr),
                  c.expected);
        if (c.warning)
        {
            EXPECT_TRUE(Logged(capture, c.warning));
        }
        if (c.expected != 1)
            continue;
        EXPECT_EQ(ReadLine(tcp.bio), "TARGET " + c.target);
        EXPECT_EQ(OruBio_Write(tcp.bio, "ping\n", 5, 0), 5);
        EXPECT_EQ(ReadLine(tcp.bio), "ping");
    }
}

/* A SOCKS proxy that refuses SOCKS 4 is asked again with SOCKS 5 on a
 * fresh connection. */
TEST_F(Proxy, SocksFallsBackToSocks5)
{
    ProxyPeer peer(true);
    ASSERT_GT(peer.Port(), 0);
    ProxyScope scope(Vars{{"all_proxy", "socks://127.0.0.1:" + std::to_string(peer.Port())}});
    ASSERT_NE(scope.proxy, nullptr);
    TcpBio tcp;
    EXPECT_EQ(OruProxy_Connect(scope.proxy, tcp.bio, "127.0.0.1", 1000, 5000, nullptr), 1);
    EXPECT_EQ(ReadLine(tcp.bio), "TARGET socks5 127.0.0.1 1000");
}

/* A cancel event set while a reply is awaited ends the set-up with 0, for
 * SOCKS and HTTP alike; a proxy that is not listening fails the connect. */
TEST_F(Proxy, CancelAndUnreachableProxy)
{
    ProxyPeer peer;
    ASSERT_GT(peer.Port(), 0);
    for (const char* scheme : {"socks5", "http"})
    {
        ProxyScope scope(Vars{
            {"all_proxy", std::string(scheme) + "://127.0.0.1:" + std::to_string(peer.Port())}});
        ASSERT_NE(scope.proxy, nullptr);
        HANDLE cancel = oru_event_create(TRUE, FALSE);
        std::thread canceller(
            [cancel]
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                oru_event_set(cancel);
            });
        TcpBio tcp;
        EXPECT_EQ(OruProxy_Connect(scope.proxy, tcp.bio, "127.0.0.1", 1003, 60000, cancel), 0)
            << scheme;
        canceller.join();
        oru_event_close(cancel);
    }

    /* A bound socket that does not listen: nothing accepts on its port. */
    const int bound = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(bound, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    getsockname(bound, reinterpret_cast<sockaddr*>(&address), &length);
    const int closedPort = ntohs(address.sin_port);
    ProxyScope scope(Vars{{"all_proxy", "socks5://127.0.0.1:" + std::to_string(closedPort)}});
    ASSERT_NE(scope.proxy, nullptr);
    TcpBio tcp;
    EXPECT_EQ(OruProxy_Connect(scope.proxy, tcp.bio, "127.0.0.1", 1000, 2000, nullptr), -1);
    close(bound);
}

} // namespace rtc_proxy_test
