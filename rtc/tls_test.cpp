/*
 * Tests of the TLS layer on loopback against independent peers: our client
 * against "openssl s_server" (callback answers, server name, refused MD4
 * certificates, peer certificate copy, reads, peeks, the pending-data
 * event, key logging), our server against "openssl s_client" (which checks
 * our certificate), handshake time-outs against silent peers, a preset
 * cancel event, closes from another thread, and a concurrent reader and
 * writer over our own client and server.
 */
#include "rtc/tls.h"

#include "rtc/net_test_support.h"
#include "rtc/tcp.h"
#include "utils/cert_test_support.h"
#include "utils/event.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <winpr/winsock.h>

#include <mbedtls/x509.h>

namespace
{

struct CertDeleter
{
    void operator()(OruCert* cert) const { OruCert_Free(cert); }
};
using Cert = std::unique_ptr<OruCert, CertDeleter>;

/* Milliseconds the tests give a handshake or a read that should succeed. */
const uint32_t kPatience = kOruTestPatience;

/* An openssl process; openssl's tools do not end when their input closes,
 * so it is terminated on destruction. */
class Peer : public OruTestProcess
{
public:
    using OruTestProcess::OruTestProcess;
    ~Peer() { Terminate(); }

    /* The port of an s_server's "ACCEPT host:port" line, or 0. */
    int AcceptPort()
    {
        if (!WaitFor("ACCEPT 127.0.0.1:") || !WaitFor("\n"))
            return 0;
        return atoi(Output().c_str() + Output().find("ACCEPT 127.0.0.1:") + 17);
    }
};

/* TLS over TCP on a connected socket; the chain owns both layers. */
struct Chain
{
    explicit Chain(SOCKET socket)
    {
        tcpBio = OruTcp_NewBio(ORU_BIO_FLAG_OWNER);
        bio = OruTls_NewBio(ORU_BIO_FLAG_OWNER);
        tls = static_cast<OruTls*>(OruBio_GetContext(bio));
        if (!tcpBio || !bio)
            return;
        OruBio_Call(tcpBio, ORU_BIO_CTRL_ATTACH_SOCKET, &socket, 0);
        OruBio_SetNext(bio, tcpBio);
    }
    ~Chain() { OruBio_ChainFree(bio); }
    bool Ok() const { return bio && tcpBio && tls; }

    OruBio* tcpBio = nullptr;
    OruTls* tls = nullptr;
    OruBio* bio = nullptr;
};

SOCKET ConnectTo(int port)
{
    SOCKET s = INVALID_SOCKET;
    EXPECT_EQ(OruTcp_ConnectResolve(&s, "127.0.0.1", port, kPatience, nullptr), 1);
    return s;
}

/* What the verify callback saw, and what it answers. */
struct VerifyRecord
{
    int answer = 1;
    int calls = 0;
    bool hadCert = false;
    std::string der;
    std::string serverName;
    std::string hostName;
    uint32_t flags = 0;
    int reserved = -1;
};

int RecordVerify(void* context, OruCert* cert, const char* serverName, const char* hostName,
                 uint32_t* flags, int reserved)
{
    VerifyRecord* record = static_cast<VerifyRecord*>(context);
    record->calls++;
    record->hadCert = cert != nullptr;
    const uint8_t* bytes = nullptr;
    const size_t length = OruCert_GetRawData(cert, &bytes);
    record->der.assign(reinterpret_cast<const char*>(bytes), length);
    record->serverName = serverName ? serverName : "<null>";
    record->hostName = hostName ? hostName : "<null>";
    record->flags = flags ? *flags : 0;
    record->reserved = reserved;
    return record->answer;
}

void RegisterVerify(OruBio* bio, VerifyRecord* record)
{
    ASSERT_EQ(OruBio_Call(bio, ORU_BIO_CTRL_SET_VERIFY_CALLBACK,
                          reinterpret_cast<void*>(&RecordVerify),
                          reinterpret_cast<intptr_t>(record)),
              1);
}

/* Reads until the bytes end with needle (bounded by rounds of patience). */
std::string ReadUntil(OruBio* bio, const std::string& needle)
{
    std::string got;
    for (int round = 0; round < 64 && got.find(needle) == std::string::npos; round++)
    {
        char buffer[512];
        const int count = OruBio_Read(bio, buffer, sizeof(buffer), kPatience);
        if (count < 0)
            break;
        got.append(buffer, static_cast<size_t>(count));
    }
    return got;
}

class OruTlsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder_.Ok());
        key_ = folder_.Path("server.key");
        cert_ = folder_.Path("server.pem");
        ASSERT_TRUE(OruTestMakeEcKey(key_));
        ASSERT_TRUE(OruTestMakeSelfSigned(key_, cert_, "oru.test"));
    }

    /* An RSA key and its self-signed certificate for "oru.test" in
     * rsaKey_ and rsaCert_, beside the fixture's EC pair. */
    bool MakeRsa()
    {
        rsaKey_ = folder_.Path("rsa.key");
        rsaCert_ = folder_.Path("rsa.pem");
        return OruTestMakeRsaKey(rsaKey_) && OruTestMakeSelfSigned(rsaKey_, rsaCert_, "oru.test");
    }

    /* An "openssl s_server -rev" (lines come back reversed) serving certPath
     * for one connection; extra arguments appended. */
    std::unique_ptr<Peer> StartServer(const std::string& certPath,
                                      const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args = {"openssl", "s_server", "-accept", "127.0.0.1:0",
                                         "-cert",   certPath,   "-key",    key_,
                                         "-rev",    "-naccept", "1"};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<Peer>(args);
    }

    /* A client chain connected to the server and handshaken with the
     * record's answer; the Connect result in *result. */
    std::unique_ptr<Chain> ConnectClient(int port, VerifyRecord* record, int* result,
                                         const char* serverName = "oru.test")
    {
        auto chain = std::make_unique<Chain>(ConnectTo(port));
        EXPECT_TRUE(chain->Ok());
        if (serverName)
        {
            EXPECT_EQ(OruBio_Call(chain->bio, ORU_BIO_CTRL_SET_HOST_NAME,
                                  const_cast<char*>(serverName), 0),
                      1);
        }
        if (record)
            RegisterVerify(chain->bio, record);
        *result = OruTls_Connect(chain->tls, kPatience, nullptr);
        return chain;
    }

    OruTestFolder folder_;
    std::string key_;
    std::string cert_;
    std::string rsaKey_;
    std::string rsaCert_;
};

} // namespace

/* The callback's answer decides the client's result: 1 or more accepts. */
TEST_F(OruTlsTest, ClientVerifyAnswerTable)
{
    const int cases[][2] = {{1, 1}, {5, 1}, {0, 0}, {-1, -1}};
    for (const auto& c : cases)
    {
        auto server = StartServer(cert_);
        const int port = server->AcceptPort();
        ASSERT_GT(port, 0) << server->Output();
        VerifyRecord record;
        record.answer = c[0];
        int result = 99;
        auto chain = ConnectClient(port, &record, &result);
        EXPECT_EQ(result, c[1]) << "answer " << c[0];
        EXPECT_EQ(record.calls, 1);
        EXPECT_TRUE(record.hadCert);
    }
}

/* The callback sees the server's certificate, the server name twice, the
 * library's flags and 0; the accepted session carries data both ways. */
TEST_F(OruTlsTest, ClientTalksToOpensslServer)
{
    auto server = StartServer(cert_);
    const int port = server->AcceptPort();
    ASSERT_GT(port, 0) << server->Output();
    VerifyRecord record;
    int result = 0;
    auto chain = ConnectClient(port, &record, &result);
    ASSERT_EQ(result, 1);
    Cert expected(OruCert_Load(cert_.c_str(), nullptr, nullptr));
    ASSERT_NE(expected, nullptr);
    const uint8_t* bytes = nullptr;
    const size_t length = OruCert_GetRawData(expected.get(), &bytes);
    EXPECT_EQ(record.der, std::string(reinterpret_cast<const char*>(bytes), length));
    EXPECT_EQ(record.serverName, "oru.test");
    EXPECT_EQ(record.hostName, "oru.test");
    EXPECT_NE(record.flags & MBEDTLS_X509_BADCERT_NOT_TRUSTED, 0u);
    EXPECT_EQ(record.reserved, 0);

    const std::string line = "hello over tls\n";
    ASSERT_EQ(OruBio_Write(chain->bio, line.data(), line.size(), 0), static_cast<int>(line.size()));
    EXPECT_EQ(ReadUntil(chain->bio, "\n"), "slt revo olleh\n");

    std::vector<uint8_t> der(length);
    EXPECT_EQ(OruBio_Call(chain->bio, ORU_BIO_CTRL_GET_PEER_CERTIFICATE, der.data(),
                          static_cast<intptr_t>(der.size())),
              static_cast<int>(length));
    EXPECT_EQ(memcmp(der.data(), bytes, length), 0);
    EXPECT_EQ(OruBio_Call(chain->bio, ORU_BIO_CTRL_GET_PEER_CERTIFICATE, nullptr, 0),
              static_cast<int>(length));
}

/* A name that differs from the certificate's is flagged for the callback. */
TEST_F(OruTlsTest, ClientFlagsNameMismatch)
{
    auto server = StartServer(cert_);
    const int port = server->AcceptPort();
    ASSERT_GT(port, 0);
    VerifyRecord record;
    record.answer = 0;
    int result = 99;
    auto chain = ConnectClient(port, &record, &result, "other.test");
    EXPECT_EQ(result, 0);
    EXPECT_EQ(record.serverName, "other.test");
    EXPECT_NE(record.flags & MBEDTLS_X509_BADCERT_CN_MISMATCH, 0u);
}

/* Without a registered callback the client refuses the peer. */
TEST_F(OruTlsTest, ClientWithoutCallbackRefuses)
{
    auto server = StartServer(cert_);
    const int port = server->AcceptPort();
    ASSERT_GT(port, 0);
    int result = 99;
    auto chain = ConnectClient(port, nullptr, &result);
    EXPECT_EQ(result, 0);
}

/* A server certificate signed with MD4 is refused before the callback. */
TEST_F(OruTlsTest, ClientRefusesMd4Certificate)
{
    ASSERT_TRUE(MakeRsa());
    const std::string& rsaKey = rsaKey_;
    const std::string& rsaCert = rsaCert_;
    ASSERT_EQ(OruTestRun("openssl x509 -in " + OruTestQuote(rsaCert) + " -outform DER -out " +
                         OruTestQuote(rsaCert + ".der")),
              0);
    std::string der = OruTestReadFile(rsaCert + ".der");
    const std::string oid("\x06\x09\x2a\x86\x48\x86\xf7\x0d\x01\x01\x0b", 11);
    for (size_t at = der.find(oid), n = 0; at != std::string::npos && n < 4;
         at = der.find(oid, at + 1), n++)
        der[at + oid.size() - 1] = 0x03;
    OruTestWriteFile(folder_.Path("md4.der"), der);
    ASSERT_EQ(OruTestRun("openssl x509 -inform DER -in " + OruTestQuote(folder_.Path("md4.der")) +
                         " -out " + OruTestQuote(folder_.Path("md4.pem"))),
              0);
    key_ = rsaKey;
    auto server = StartServer(folder_.Path("md4.pem"), {"-cipher", "DEFAULT:@SECLEVEL=0"});
    const int port = server->AcceptPort();
    ASSERT_GT(port, 0) << server->Output();
    VerifyRecord record;
    int result = 99;
    auto chain = ConnectClient(port, &record, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(record.calls, 0);
}

/* Peek shows bytes without consuming them; more than the record holds is
 * -1; Read then returns them, and the pending-data event follows what is
 * left. */
TEST_F(OruTlsTest, PeekReadAndPendingEvent)
{
    auto server = StartServer(cert_);
    const int port = server->AcceptPort();
    ASSERT_GT(port, 0);
    VerifyRecord record;
    int result = 0;
    auto chain = ConnectClient(port, &record, &result);
    ASSERT_EQ(result, 1);
    ASSERT_EQ(OruBio_Write(chain->bio, "abcdef\n", 7, 0), 7);

    char peeked[3] = {};
    ASSERT_EQ(OruBio_Peek(chain->bio, peeked, 3, kPatience), 3);
    EXPECT_EQ(std::string(peeked, 3), "fed");
    char big[100];
    EXPECT_EQ(OruBio_Peek(chain->bio, big, sizeof(big), kPatience), -1);

    char first = 0;
    ASSERT_EQ(OruBio_Read(chain->bio, &first, 1, kPatience), 1);
    EXPECT_EQ(first, 'f');
    OruBioReactor reactor;
    OruBioReactor_Init(&reactor);
    OruBio_Event(chain->bio, &reactor, ORU_BIO_EVENT_READ);
    ASSERT_GE(reactor.count, 2u);
    EXPECT_EQ(oru_wait_single(reactor.handles[0], 0), 0u) << "pending-data event set";

    char rest[16] = {};
    ASSERT_EQ(OruBio_Read(chain->bio, rest, sizeof(rest), 0), 6);
    EXPECT_EQ(std::string(rest, 6), "edcba\n");
    EXPECT_EQ(oru_wait_single(reactor.handles[0], 0), ORU_WAIT_TIMEOUT) << "event reset";
    EXPECT_EQ(OruBio_Read(chain->bio, rest, sizeof(rest), 100), 0);
}

/* The peer closing makes Read fail; a Close from another thread ends a
 * waiting Read with -1 and later calls fail. */
TEST_F(OruTlsTest, ReadEndsOnPeerCloseAndOnClose)
{
    {
        auto server = StartServer(cert_);
        const int port = server->AcceptPort();
        ASSERT_GT(port, 0);
        VerifyRecord record;
        int result = 0;
        auto chain = ConnectClient(port, &record, &result);
        ASSERT_EQ(result, 1);
        ASSERT_EQ(OruBio_Write(chain->bio, "CLOSE\n", 6, 0), 6);
        char buffer[64];
        int status = 0;
        for (int round = 0; round < 8 && status >= 0; round++)
            status = OruBio_Read(chain->bio, buffer, sizeof(buffer), kPatience);
        EXPECT_EQ(status, -1);
    }
    auto server = StartServer(cert_);
    const int port = server->AcceptPort();
    ASSERT_GT(port, 0);
    VerifyRecord record;
    int result = 0;
    auto chain = ConnectClient(port, &record, &result);
    ASSERT_EQ(result, 1);
    std::atomic<int> readResult{99};
    std::thread reader(
        [&]
        {
            char buffer[64];
            readResult = OruBio_Read(chain->bio, buffer, sizeof(buffer), 30000);
        });
    usleep(100 * 1000);
    EXPECT_EQ(OruBio_Close(chain->bio, 0), 1);
    reader.join();
    EXPECT_EQ(readResult.load(), -1);
    EXPECT_EQ(OruBio_Write(chain->bio, "x", 1, 0), -1);
    EXPECT_EQ(OruBio_Call(chain->bio, ORU_BIO_CTRL_GET_PEER_CERTIFICATE, nullptr, 0), -1);
}

/* Our server with its certificate passes openssl's own verification of
 * name and chain, and carries data both ways. */
TEST_F(OruTlsTest, ServerTalksToOpensslClient)
{
    OruTestLoopback listener;
    ASSERT_GT(listener.Port(), 0);
    Peer client({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(listener.Port()),
                 "-quiet", "-CAfile", cert_, "-verify_return_error", "-verify_hostname", "oru.test",
                 "-servername", "oru.test"});
    Chain chain(static_cast<SOCKET>(listener.Accept()));
    ASSERT_TRUE(chain.Ok());
    Cert own(OruCert_Load(cert_.c_str(), key_.c_str(), nullptr));
    ASSERT_NE(own, nullptr);
    ASSERT_EQ(OruBio_Call(chain.bio, ORU_BIO_CTRL_SET_CERTIFICATE, own.get(), 0), 1);
    ASSERT_EQ(OruTls_Accept(chain.tls, kPatience, nullptr), 1);

    EXPECT_TRUE(client.Send("ping from openssl\n"));
    EXPECT_EQ(ReadUntil(chain.bio, "\n"), "ping from openssl\n");
    const std::string reply = "pong from oru\n";
    ASSERT_EQ(OruBio_Write(chain.bio, reply.data(), reply.size(), 0),
              static_cast<int>(reply.size()));
    EXPECT_TRUE(client.WaitFor("pong from oru")) << client.Output();
    /* The session's configuration uses the own certificate until Close. */
    EXPECT_EQ(OruBio_Call(chain.bio, ORU_BIO_CTRL_SET_CERTIFICATE, own.get(), 0), -1);
    EXPECT_EQ(OruBio_Close(chain.bio, 0), 1);
    EXPECT_EQ(OruBio_Call(chain.bio, ORU_BIO_CTRL_SET_CERTIFICATE, own.get(), 0), 1);
}

/* openssl refuses our certificate for another name, and our Accept fails. */
TEST_F(OruTlsTest, ServerRefusedByOpensslClient)
{
    OruTestLoopback listener;
    Peer client({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(listener.Port()),
                 "-quiet", "-CAfile", cert_, "-verify_return_error", "-verify_hostname",
                 "someone.else"});
    Chain chain(static_cast<SOCKET>(listener.Accept()));
    ASSERT_TRUE(chain.Ok());
    Cert own(OruCert_Load(cert_.c_str(), key_.c_str(), nullptr));
    ASSERT_EQ(OruBio_Call(chain.bio, ORU_BIO_CTRL_SET_CERTIFICATE, own.get(), 0), 1);
    EXPECT_EQ(OruTls_Accept(chain.tls, kPatience, nullptr), ORU_TLS_HANDSHAKE_FAILED);
}

/* Both roles offer only forward-secret AEAD suites: openssl limited to one
 * TLS 1.2 suite connects to our server, and our client to its server, only
 * with an ephemeral key exchange and GCM or ChaCha20-Poly1305. */
TEST_F(OruTlsTest, OnlyForwardSecretAeadSuites)
{
    ASSERT_TRUE(MakeRsa());
    const std::string& rsaKey = rsaKey_;
    const std::string& rsaCert = rsaCert_;
    struct Case
    {
        const char* suite;
        bool connects;
    };
    const Case cases[] = {
        {"AES128-SHA", false},                 /* RSA key exchange, CBC with SHA-1 */
        {"AES256-GCM-SHA384", false},          /* RSA key exchange, AEAD */
        {"ECDHE-RSA-AES128-SHA", false},       /* forward secret, CBC with SHA-1 */
        {"ECDHE-RSA-AES256-SHA384", false},    /* forward secret, CBC with SHA-384 */
        {"DHE-RSA-AES128-SHA256", false},      /* forward secret, CBC */
        {"ECDHE-RSA-AES128-GCM-SHA256", true}, /* forward secret, AEAD */
        {"ECDHE-RSA-AES256-GCM-SHA384", true}, /* forward secret, AEAD */
        {"ECDHE-RSA-CHACHA20-POLY1305", true}, /* forward secret, AEAD */
        {"DHE-RSA-AES256-GCM-SHA384", true},   /* forward secret, AEAD */
    };
    Cert own(OruCert_Load(rsaCert.c_str(), rsaKey.c_str(), nullptr));
    ASSERT_NE(own, nullptr);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.suite);
        {
            OruTestLoopback listener;
            ASSERT_GT(listener.Port(), 0);
            Peer client({"openssl", "s_client", "-connect",
                         "127.0.0.1:" + std::to_string(listener.Port()), "-quiet", "-tls1_2",
                         "-cipher", c.suite});
            Chain chain(static_cast<SOCKET>(listener.Accept()));
            ASSERT_TRUE(chain.Ok());
            ASSERT_EQ(OruBio_Call(chain.bio, ORU_BIO_CTRL_SET_CERTIFICATE, own.get(), 0), 1);
            EXPECT_EQ(OruTls_Accept(chain.tls, kPatience, nullptr) == 1, c.connects)
                << "server, " << client.Output();
        }
        {
            Peer peer({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", rsaCert, "-key",
                       rsaKey, "-rev", "-naccept", "1", "-tls1_2", "-cipher", c.suite});
            const int port = peer.AcceptPort();
            ASSERT_GT(port, 0) << peer.Output();
            VerifyRecord record;
            int result = 0;
            auto chain = ConnectClient(port, &record, &result);
            EXPECT_EQ(result == 1, c.connects) << "client, " << peer.Output();
        }
    }
}

/* Our server's ephemeral key exchange takes the cheapest strong curve its
 * client offers, X25519 before P-256 before P-384 before P-521, whatever
 * the client's own order, and still takes a client that offers only the
 * largest. */
TEST_F(OruTlsTest, KeyExchangeCurvesInOrder)
{
    /* An RSA certificate, as the sharer makes: an ECDSA one would also need
     * its own curve offered. */
    ASSERT_TRUE(MakeRsa());
    const std::string& rsaKey = rsaKey_;
    const std::string& rsaCert = rsaCert_;
    Cert own(OruCert_Load(rsaCert.c_str(), rsaKey.c_str(), nullptr));
    ASSERT_NE(own, nullptr);
    struct Case
    {
        const char* offered;
        const char* taken; /* as openssl names the server's key */
    };
    const Case cases[] = {
        {"P-521:P-384:P-256:X25519", "X25519"},
        {"P-521:P-384:P-256", "prime256v1"},
        {"P-521:P-384", "secp384r1"},
        {"P-521", "secp521r1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.offered);
        OruTestLoopback listener;
        ASSERT_GT(listener.Port(), 0);
        Peer client({"openssl", "s_client", "-connect",
                     "127.0.0.1:" + std::to_string(listener.Port()), "-tls1_2", "-groups",
                     c.offered});
        Chain chain(static_cast<SOCKET>(listener.Accept()));
        ASSERT_TRUE(chain.Ok());
        ASSERT_EQ(OruBio_Call(chain.bio, ORU_BIO_CTRL_SET_CERTIFICATE, own.get(), 0), 1);
        ASSERT_EQ(OruTls_Accept(chain.tls, kPatience, nullptr), 1) << client.Output();
        EXPECT_TRUE(client.WaitFor(std::string("Server Temp Key: ") +
                                   (strcmp(c.taken, "X25519") == 0 ? "" : "ECDH, ") + c.taken))
            << client.Output();
    }
}

/* A server without its own certificate fails before any handshake. */
TEST(OruTlsBasics, ServerWithoutCertificate)
{
    OruTls* tls = OruTls_New();
    ASSERT_NE(tls, nullptr);
    EXPECT_EQ(OruTls_Accept(tls, 1000, nullptr), -1);
    EXPECT_EQ(OruTls_Connect(tls, 1000, nullptr), -1);
    EXPECT_EQ(OruTls_GetBio(tls), nullptr);
    OruTls_Free(tls);
    EXPECT_EQ(OruTls_GetBio(nullptr), nullptr);
    OruTls_Free(nullptr);
}

/* Controls: name length, certificate clone, unknown codes. */
TEST(OruTlsBasics, Controls)
{
    OruTls* tls = OruTls_New();
    OruBio* bio = OruBio_New(OruTlsBio_Def());
    ASSERT_TRUE(tls && bio);
    OruBio_SetContext(bio, tls);
    ASSERT_EQ(OruBio_Init(bio, ORU_BIO_FLAG_OWNER), 1);
    EXPECT_EQ(OruTls_GetBio(tls), bio);
    std::string name(255, 'a');
    EXPECT_EQ(OruBio_Call(bio, ORU_BIO_CTRL_SET_HOST_NAME, name.data(), 0), 1);
    name += 'a';
    EXPECT_EQ(OruBio_Call(bio, ORU_BIO_CTRL_SET_HOST_NAME, name.data(), 0), -1);
    EXPECT_EQ(OruBio_Call(bio, ORU_BIO_CTRL_SET_HOST_NAME, nullptr, 0), 1);
    EXPECT_EQ(OruBio_Call(bio, ORU_BIO_CTRL_SET_CERTIFICATE, nullptr, 0), 1);
    Cert test(OruCert_LoadTest());
    EXPECT_EQ(OruBio_Call(bio, ORU_BIO_CTRL_SET_CERTIFICATE, test.get(), 0), 1);
    EXPECT_EQ(OruBio_Call(bio, ORU_BIO_CTRL_GET_PEER_CERTIFICATE, nullptr, 0), -1);
    EXPECT_EQ(OruBio_Call(bio, 9999, nullptr, 0), 0);
    EXPECT_EQ(OruBio_GetType(bio), ORU_BIO_TYPE_TLS);
    EXPECT_STREQ(OruBio_GetName(bio), "Tls");
    EXPECT_EQ(OruBio_Close(bio, 0), 1);
    OruBio_Free(bio);
}

/* A peer that never answers makes both handshakes fail within their
 * time-out; a preset cancel event makes them return 0. */
TEST(OruTlsBasics, SilentPeerTimesOutOrCancels)
{
    OruTestLoopback listener;
    ASSERT_GT(listener.Port(), 0);
    HANDLE cancel = oru_event_create(TRUE, TRUE);
    const struct
    {
        bool server;
        HANDLE cancel;
        int expected;
    } cases[] = {{false, nullptr, ORU_TLS_HANDSHAKE_FAILED},
                 {true, nullptr, ORU_TLS_HANDSHAKE_FAILED},
                 {false, cancel, 0},
                 {true, cancel, 0}};
    for (const auto& c : cases)
    {
        const SOCKET silent = ConnectTo(listener.Port());
        const SOCKET accepted = static_cast<SOCKET>(listener.Accept());
        ASSERT_NE(silent, INVALID_SOCKET);
        Chain chain(c.server ? accepted : silent);
        if (c.server)
        {
            Cert test(OruCert_LoadTest());
            ASSERT_EQ(OruBio_Call(chain.bio, ORU_BIO_CTRL_SET_CERTIFICATE, test.get(), 0), 1);
        }
        const int result = c.server ? OruTls_Accept(chain.tls, 1000, c.cancel)
                                    : OruTls_Connect(chain.tls, 1000, c.cancel);
        EXPECT_EQ(result, c.expected) << (c.server ? "server" : "client");
        closesocket(c.server ? silent : accepted);
    }
    oru_event_close(cancel);
}

/* The key log is off by default; on, it appends the session's master
 * secret, which matches openssl's own key log, to an owner-only file, and
 * refuses files that others can read or that are links. */
TEST_F(OruTlsTest, KeyLog)
{
    const std::string theirs = folder_.Path("openssl.keys");
    auto server = StartServer(cert_, {"-keylogfile", theirs});
    const int port = server->AcceptPort();
    ASSERT_GT(port, 0);
    VerifyRecord record;
    int result = 0;
    auto chain = ConnectClient(port, &record, &result);
    ASSERT_EQ(result, 1);
    const std::string ours = folder_.Path("oru.keys");
    EXPECT_FALSE(OruTls_IsKeyLogEnabled());
    EXPECT_EQ(OruTls_WriteKeyLog(chain->tls, ours.c_str()), -1);
    EXPECT_NE(access(ours.c_str(), F_OK), 0);

    OruTls_SetKeyLogEnabled(TRUE);
    EXPECT_EQ(OruTls_WriteKeyLog(chain->tls, ours.c_str()), 1);
    const std::string open = folder_.Path("open.keys");
    OruTestWriteFile(open, "");
    chmod(open.c_str(), 0644);
    EXPECT_EQ(OruTls_WriteKeyLog(chain->tls, open.c_str()), -1);
    const std::string link = folder_.Path("link.keys");
    ASSERT_EQ(symlink(ours.c_str(), link.c_str()), 0);
    EXPECT_EQ(OruTls_WriteKeyLog(chain->tls, link.c_str()), -1);
    OruTls_SetKeyLogEnabled(FALSE);

    struct stat st = {};
    ASSERT_EQ(stat(ours.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string line = OruTestReadFile(ours);
    ASSERT_EQ(line.rfind("RSA Session-ID:", 0), 0u) << line;
    ASSERT_GE(line.size(), 96u + 2);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    const size_t at = line.find(" Master-Key:");
    ASSERT_NE(at, std::string::npos);
    const std::string master = line.substr(at + 12, 96);
    ASSERT_TRUE(server->WaitFor("\n"));
    std::string expected;
    for (int round = 0; round < 100 && expected.empty(); round++)
    {
        const std::string log = OruTestReadFile(theirs);
        const size_t space = log.find(' ', log.find("CLIENT_RANDOM ") + 14);
        if (log.find("CLIENT_RANDOM ") != std::string::npos && space != std::string::npos)
            expected = log.substr(space + 1, 96);
        else
            usleep(20 * 1000);
    }
    for (char& c : expected)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(master, expected);
}

/* One thread writes while another reads on the same client, against our
 * own echoing server; every byte comes back in order. */
TEST_F(OruTlsTest, ConcurrentReaderAndWriter)
{
    OruTestLoopback listener;
    ASSERT_GT(listener.Port(), 0);
    constexpr size_t kTotal = 2 * 1024 * 1024;
    std::thread server(
        [&]
        {
            Chain chain(static_cast<SOCKET>(listener.Accept()));
            Cert own(OruCert_Load(cert_.c_str(), key_.c_str(), nullptr));
            OruBio_Call(chain.bio, ORU_BIO_CTRL_SET_CERTIFICATE, own.get(), 0);
            if (OruTls_Accept(chain.tls, kPatience, nullptr) != 1)
                return;
            std::vector<char> buffer(16384);
            for (int round = 0; round < 100000; round++)
            {
                const int count = OruBio_Read(chain.bio, buffer.data(), buffer.size(), kPatience);
                if (count <= 0 || OruBio_Write(chain.bio, buffer.data(), count, 0) != count)
                    break;
            }
        });
    VerifyRecord record;
    int result = 0;
    auto chain = ConnectClient(listener.Port(), &record, &result);
    ASSERT_EQ(result, 1);
    auto pattern = [](size_t i) { return static_cast<char>((i * 31 + i / 7) & 0xFF); };
    std::thread writer(
        [&]
        {
            std::vector<char> block(7001);
            for (size_t sent = 0; sent < kTotal;)
            {
                const size_t n = std::min(block.size(), kTotal - sent);
                for (size_t i = 0; i < n; i++)
                    block[i] = pattern(sent + i);
                if (OruBio_Write(chain->bio, block.data(), n, 0) != static_cast<int>(n))
                    break;
                sent += n;
            }
        });
    size_t received = 0;
    bool same = true;
    std::vector<char> buffer(10000);
    for (int round = 0; round < 100000 && received < kTotal; round++)
    {
        const int count = OruBio_Read(chain->bio, buffer.data(), buffer.size(), kPatience);
        if (count <= 0)
            break;
        for (int i = 0; i < count; i++)
            same = same && buffer[i] == pattern(received + i);
        received += static_cast<size_t>(count);
    }
    writer.join();
    EXPECT_EQ(received, kTotal);
    EXPECT_TRUE(same);
    OruBio_Close(chain->bio, 0);
    server.join();
}
