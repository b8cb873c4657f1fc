/*
 * Tests of the session transport on loopback: chains by flags, callbacks,
 * the TLS entry points on chains without TLS, the buffered wait, and pairs
 * of transports (TCP, TLS, WebSocket plain and inside TLS, and chains built
 * by an acceptor) moving data both ways, including a message larger than
 * one read; the peer certificate, a Disconnect that wakes a blocked reader,
 * and the bio that wraps a transport.
 */
#include "rtc/transport.h"

#include "rtc/acceptor.h"
#include "rtc/name_resolver.h"
#include "rtc/net_test_support.h"
#include "rtc/tcp.h"
#include "rtc/websocket.h"
#include "tests/support/wait.h"
#include "utils/bip_buffer.h"
#include "utils/event.h"
#include "utils/log_capture_test.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace transport_test
{

namespace
{

int AcceptAll(void* context, OruCert*, const char*, const char*, uint32_t*, int)
{
    if (context)
        static_cast<std::atomic<int>*>(context)->fetch_add(1);
    return 1;
}

int CountClose(void* context)
{
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
    return 0;
}

bool Logged(const OruLogCapture& capture, const std::string& text)
{
    const std::vector<std::string> texts = capture.Texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

std::string Pattern(size_t size, size_t start)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; i++)
        data[i] = static_cast<char>((start + i) % 251);
    return data;
}

/* Ways to build a connected pair. */
enum class Kind
{
    Tcp,
    Tls,
    Ws,
    Wss,
    TlsAcceptor,
    WsAcceptor,
    WssAcceptor,
};

const char* NameOf(Kind kind)
{
    static const char* const names[] = {"Tcp",         "Tls",        "Ws",         "Wss",
                                        "TlsAcceptor", "WsAcceptor", "WssAcceptor"};
    return names[static_cast<int>(kind)];
}

/* A client transport built from flags and a server transport (own chain or
 * an acceptor's), connected and handshaken. */
class Pair
{
public:
    Pair(Kind kind, const OruTestTlsFiles& files) : kind_(kind)
    {
        const bool tls = kind == Kind::Tls || kind == Kind::TlsAcceptor;
        const bool ws = kind == Kind::Ws || kind == Kind::WsAcceptor;
        const bool wss = kind == Kind::Wss || kind == Kind::WssAcceptor;
        const bool acceptor =
            kind == Kind::TlsAcceptor || kind == Kind::WsAcceptor || kind == Kind::WssAcceptor;
        const std::string url = std::string(wss ? "wss" : "ws") +
                                "://127.0.0.1:" + std::to_string(loopback_.Port()) + "/session";
        client = OruTransport_New(tls ? ORU_TRANSPORT_TLS : (ws || wss) ? ORU_TRANSPORT_WS : 0);
        EXPECT_EQ(OruTransport_RegisterCallback(client, "VerifyX509Certificate",
                                                OruCallback_Proc(&AcceptAll), &verified),
                  1);
        int clientResult = 0;
        std::thread connector(
            [&]
            {
                if (ws || wss)
                {
                    OruWebSocket* layer = static_cast<OruWebSocket*>(
                        OruBio_GetContext(OruTransport_GetBio(client, ORU_BIO_TYPE_WEBSOCKET)));
                    clientResult =
                        OruWebSocket_Open(layer, url.c_str(), 0, 0, kOruTestPatience, nullptr);
                    return;
                }
                SOCKET socket = INVALID_SOCKET;
                clientResult = OruTcp_ConnectResolve(&socket, "127.0.0.1", loopback_.Port(),
                                                     kOruTestPatience, nullptr);
                if (clientResult <= 0)
                    return;
                OruBio_Call(OruTransport_GetBio(client, ORU_BIO_TYPE_TCP),
                            ORU_BIO_CTRL_ATTACH_SOCKET, &socket, 0);
                clientResult = OruTransport_TlsConnect(client, kOruTestPatience, nullptr);
            });
        const SOCKET accepted = static_cast<SOCKET>(loopback_.Accept());
        cert_ = OruCert_Load(files.Cert().c_str(), files.Key().c_str(), nullptr);
        int serverResult = acceptor ? AcceptWithAcceptor(accepted, tls, ws, wss)
                                    : AcceptOwnChain(accepted, tls, ws, wss, url);
        connector.join();
        ok_ = clientResult == 1 && serverResult == 1;
        EXPECT_EQ(clientResult, 1) << NameOf(kind);
        EXPECT_EQ(serverResult, 1) << NameOf(kind);
    }
    ~Pair()
    {
        OruTransport_Free(client);
        OruTransport_Free(server);
        OruCert_Free(cert_);
    }
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;

    bool Ok() const { return ok_; }

    OruTransport* client = nullptr;
    OruTransport* server = nullptr;
    std::atomic<int> verified{0};

private:
    int AcceptOwnChain(SOCKET socket, bool tls, bool ws, bool wss, const std::string& url)
    {
        server = OruTransport_New(tls ? ORU_TRANSPORT_TLS : (ws || wss) ? ORU_TRANSPORT_WS : 0);
        if (ws || wss)
        {
            OruWebSocket* layer = static_cast<OruWebSocket*>(
                OruBio_GetContext(OruTransport_GetBio(server, ORU_BIO_TYPE_WEBSOCKET)));
            EXPECT_EQ(OruWebSocket_SetCert(layer, OruCert_Clone(cert_)), 1);
            return OruWebSocket_Accept(layer, socket, url.c_str());
        }
        OruBio_Call(OruTransport_GetBio(server, ORU_BIO_TYPE_TCP), ORU_BIO_CTRL_ATTACH_SOCKET,
                    &socket, 0);
        if (!tls)
            return 1;
        EXPECT_EQ(OruTransport_SetCert(server, OruCert_Clone(cert_)), 1);
        return OruTransport_TlsAccept(server, 0, nullptr);
    }

    int AcceptWithAcceptor(SOCKET socket, bool tls, bool ws, bool wss)
    {
        OruAcceptor* acceptor = OruAcceptor_New(0);
        OruAcceptor_SetSocket(acceptor, socket);
        OruAcceptor_SetCert(acceptor, cert_);
        int result = OruAcceptor_TcpInit(acceptor) && OruAcceptor_Detect(acceptor) ? 1 : -1;
        const OruProtoHint expected = ws ? ORU_PROTO_HINT_HTTP : ORU_PROTO_HINT_TLS;
        EXPECT_EQ(OruAcceptor_GetHint(acceptor), expected);
        if (result == 1 && (tls || wss))
        {
            result =
                OruAcceptor_TlsInit(acceptor) ? OruAcceptor_TlsAccept(acceptor, 0, nullptr) : -1;
            if (result == 1 && wss)
            {
                result = OruAcceptor_Detect(acceptor) ? 1 : -1;
                EXPECT_EQ(OruAcceptor_GetHint(acceptor), ORU_PROTO_HINT_HTTP);
            }
        }
        if (result == 1 && (ws || wss))
            result = OruAcceptor_WsInit(acceptor) ? OruAcceptor_WsAccept(acceptor) : -1;
        server = OruTransport_New(ORU_TRANSPORT_BIO);
        if (result == 1)
        {
            EXPECT_EQ(OruTransport_BioAccept(server, OruAcceptor_GetBio(acceptor)), 1);
            OruAcceptor_Clear(acceptor);
            /* The acceptor ran the TLS handshake; over a WebSocket top this
             * is 1 without one. */
            if (ws || wss)
                result = OruTransport_TlsAccept(server, 0, nullptr);
        }
        OruAcceptor_Free(acceptor);
        return result;
    }

    Kind kind_;
    OruTestLoopback loopback_;
    OruCert* cert_ = nullptr;
    bool ok_ = false;
};

/* Sends data on one thread while the other end waits for all of it. */
void Move(OruTransport* from, OruTransport* to, const std::string& data, const char* what)
{
    int sent = 0;
    std::thread writer([&] { sent = OruTransport_Send(from, data.data(), data.size()); });
    EXPECT_EQ(OruTransport_WaitData(to, data.size(), 3 * kOruTestPatience), 1) << what;
    const uint8_t* view = OruTransport_ViewData(to, data.size());
    ASSERT_NE(view, nullptr) << what;
    EXPECT_TRUE(memcmp(view, data.data(), data.size()) == 0) << what;
    EXPECT_EQ(OruTransport_SeekData(to, data.size()), 1);
    writer.join();
    EXPECT_EQ(sent, static_cast<int>(data.size())) << what;
}

class OruTransportTest : public OruTestNetworkSuite
{
protected:
    OruTestTlsFiles files_;
};

} // namespace

/* MOCK alone makes no chain: creation fails with its warning. */
TEST_F(OruTransportTest, MockAloneFails)
{
    OruLogCapture capture;
    EXPECT_EQ(OruTransport_New(ORU_TRANSPORT_MOCK), nullptr);
    EXPECT_EQ(OruTransport_Create(ORU_TRANSPORT_MOCK), nullptr);
    EXPECT_TRUE(Logged(capture, "OruTransport_Init failure"));
}

/* The flags choose the chain: BIO before WS before TLS; UDP, P2P and SCTP
 * change nothing. Both constructor names build the same chain. */
TEST_F(OruTransportTest, ChainByFlags)
{
    const struct
    {
        uint32_t flags;
        bool tcp, tls, ws;
    } cases[] = {
        {0, true, false, false},
        {ORU_TRANSPORT_TLS, true, true, false},
        {ORU_TRANSPORT_WS, false, false, true},
        {ORU_TRANSPORT_TLS | ORU_TRANSPORT_WS, false, false, true},
        {ORU_TRANSPORT_BIO, false, false, false},
        {ORU_TRANSPORT_TLS | ORU_TRANSPORT_BIO, false, false, false},
        {ORU_TRANSPORT_UDP | ORU_TRANSPORT_P2P | ORU_TRANSPORT_SCTP, true, false, false},
        {ORU_TRANSPORT_MOCK | ORU_TRANSPORT_BIO, false, false, false},
    };
    for (const auto& c : cases)
    {
        for (auto* make : {OruTransport_New, OruTransport_Create})
        {
            OruTransport* transport = make(c.flags);
            ASSERT_NE(transport, nullptr) << c.flags;
            EXPECT_EQ(OruTransport_GetBio(transport, ORU_BIO_TYPE_TCP) != nullptr, c.tcp)
                << c.flags;
            EXPECT_EQ(OruTransport_GetBio(transport, ORU_BIO_TYPE_TLS) != nullptr, c.tls)
                << c.flags;
            EXPECT_EQ(OruTransport_GetBio(transport, ORU_BIO_TYPE_WEBSOCKET) != nullptr, c.ws)
                << c.flags;
            OruTransport_Free(transport);
        }
    }
}

/* TlsConnect on plain TCP is 1 without a handshake; TlsAccept there is -1;
 * an attached chain of another type is refused with its error. */
TEST_F(OruTransportTest, TlsEntryPointsWithoutTls)
{
    OruLogCapture capture;
    OruTransport* plain = OruTransport_New(0);
    EXPECT_EQ(OruTransport_TlsConnect(plain, 0, nullptr), 1);
    EXPECT_EQ(OruTransport_TlsAccept(plain, 0, nullptr), -1);
    OruTransport_Free(plain);
    OruTransport* attached = OruTransport_New(ORU_TRANSPORT_BIO);
    OruBio* tcp = OruTcp_NewBio(ORU_BIO_FLAG_OWNER);
    EXPECT_EQ(OruTransport_BioAccept(attached, tcp), 1);
    EXPECT_EQ(OruTransport_TlsConnect(attached, 0, nullptr), -1);
    EXPECT_EQ(OruTransport_TlsAccept(attached, 0, nullptr), -1);
    EXPECT_TRUE(Logged(capture, "Unexpected BIO type! 1 (TlsConnect)"));
    EXPECT_TRUE(Logged(capture, "Unexpected BIO type! 1 (TlsAccept)"));
    OruTransport_Free(attached);
}

/* "OnClose" runs once over two Disconnects and Free; unknown names are
 * refused. */
TEST_F(OruTransportTest, CallbacksByName)
{
    std::atomic<int> closes{0};
    OruTransport* transport = OruTransport_New(0);
    EXPECT_EQ(
        OruTransport_RegisterCallback(transport, "OnClose", OruCallback_Proc(&CountClose), &closes),
        1);
    EXPECT_EQ(
        OruTransport_RegisterCallback(transport, "OnOpen", OruCallback_Proc(&CountClose), &closes),
        0);
    EXPECT_EQ(OruTransport_RegisterCallback(transport, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(OruTransport_Disconnect(transport), 1);
    EXPECT_EQ(OruTransport_Disconnect(transport), 1);
    OruTransport_Free(transport);
    EXPECT_EQ(closes.load(), 1);
}

/* Waiting for 10 bytes when 4 came and the peer stays silent gives 0 and
 * leaves the 4 bytes buffered; a size above the maximum is refused. */
TEST_F(OruTransportTest, WaitDataPartial)
{
    OruTestLoopback loopback;
    const int peer = OruTestConnect(loopback.Port());
    SOCKET ours = static_cast<SOCKET>(loopback.Accept());
    OruTransport* transport = OruTransport_New(0);
    OruBio_Call(OruTransport_GetBio(transport, ORU_BIO_TYPE_TCP), ORU_BIO_CTRL_ATTACH_SOCKET, &ours,
                0);
    ASSERT_TRUE(OruTestWrite(peer, "abcd"));
    EXPECT_EQ(OruTransport_WaitData(transport, 4, kOruTestPatience), 1);
    EXPECT_EQ(OruTransport_WaitData(transport, 10, 300), 0);
    EXPECT_EQ(OruTransport_WaitData(transport, ORU_TRANSPORT_MAX_WAIT + 1, 0), -1);
    char buffer[16];
    EXPECT_EQ(OruTransport_Recv(transport, buffer, sizeof(buffer)), 4);
    EXPECT_EQ(std::string(buffer, 4), "abcd");
    EXPECT_EQ(OruTransport_Recv(transport, buffer, 0), 0);
    OruTransport_Free(transport);
    close(peer);
}

/* Every kind of pair moves small and large messages both ways; the large
 * one spans many reads of every layer. */
TEST_F(OruTransportTest, PairsMoveDataBothWays)
{
    ASSERT_TRUE(files_.Ok());
    for (Kind kind : {Kind::Tcp, Kind::Tls, Kind::Ws, Kind::Wss, Kind::TlsAcceptor,
                      Kind::WsAcceptor, Kind::WssAcceptor})
    {
        Pair pair(kind, files_);
        ASSERT_TRUE(pair.Ok()) << NameOf(kind);
        for (size_t size : {size_t{1}, size_t{1000}, size_t{3u << 20}})
        {
            Move(pair.client, pair.server, Pattern(size, 1), NameOf(kind));
            Move(pair.server, pair.client, Pattern(size, 2), NameOf(kind));
        }
    }
}

/* The socket's unacknowledged bytes under every kind of pair: above 0
 * while the peer reads nothing of a large message, 0 once it has taken all
 * of it; -1 without a transport. */
TEST_F(OruTransportTest, UnsentBytesFollowThePeer)
{
    EXPECT_EQ(OruTransport_GetUnsent(nullptr), -1);
    ASSERT_TRUE(files_.Ok());
    for (Kind kind : {Kind::Tcp, Kind::Tls, Kind::Ws, Kind::Wss, Kind::TlsAcceptor,
                      Kind::WsAcceptor, Kind::WssAcceptor})
    {
        Pair pair(kind, files_);
        ASSERT_TRUE(pair.Ok()) << NameOf(kind);
        EXPECT_EQ(OruTransport_GetUnsent(pair.client), 0) << NameOf(kind);
        const std::string data = Pattern(size_t{3u << 20}, 3);
        std::thread writer([&] { (void)OruTransport_Send(pair.client, data.data(), data.size()); });
        EXPECT_TRUE(quor::test::WaitUntil([&] { return OruTransport_GetUnsent(pair.client) > 0; },
                                          kOruTestPatience))
            << NameOf(kind);
        EXPECT_EQ(OruTransport_WaitData(pair.server, data.size(), 3 * kOruTestPatience), 1)
            << NameOf(kind);
        EXPECT_EQ(OruTransport_SeekData(pair.server, data.size()), 1);
        writer.join();
        EXPECT_TRUE(quor::test::WaitUntil([&] { return OruTransport_GetUnsent(pair.client) == 0; },
                                          kOruTestPatience))
            << NameOf(kind);
    }
}

/* A stream of messages of odd sizes that laps the receive rings several
 * times arrives whole and in order, each message contiguous in place, and
 * the WebSocket layer's ring keeps its size throughout. */
TEST_F(OruTransportTest, MessagesLappingTheRingKeepItsSize)
{
    ASSERT_TRUE(files_.Ok());
    const size_t sizes[] = {1000003, 65543, 17, 2000001, 333333};
    constexpr int kMessages = 40; /* about 27 MB, over three laps of 8 MiB */
    for (Kind kind : {Kind::Tcp, Kind::Ws})
    {
        Pair pair(kind, files_);
        ASSERT_TRUE(pair.Ok()) << NameOf(kind);
        OruBipBuffer* ring =
            OruBio_GetBipBuffer(OruTransport_GetBio(pair.server, ORU_BIO_TYPE_WEBSOCKET));
        const size_t ringSize = OruBipBuffer_BufferSize(ring);
        std::thread writer(
            [&]
            {
                for (int i = 0; i < kMessages; i++)
                {
                    const std::string data = Pattern(sizes[i % std::size(sizes)], i);
                    if (OruTransport_Send(pair.client, data.data(), data.size()) !=
                        static_cast<int>(data.size()))
                        return;
                }
            });
        bool intact = true;
        for (int i = 0; i < kMessages && intact; i++)
        {
            const size_t size = sizes[i % std::size(sizes)];
            const std::string expected = Pattern(size, i);
            const uint8_t* view =
                OruTransport_WaitData(pair.server, size, 3 * kOruTestPatience) == 1
                    ? OruTransport_ViewData(pair.server, size)
                    : nullptr;
            intact = view && memcmp(view, expected.data(), size) == 0;
            EXPECT_TRUE(intact) << NameOf(kind) << " message " << i;
            EXPECT_EQ(OruTransport_SeekData(pair.server, size), 1);
            EXPECT_EQ(OruBipBuffer_BufferSize(ring), ringSize);
        }
        if (!intact) /* a writer blocked on a full socket fails instead */
            OruTransport_Disconnect(pair.server);
        writer.join();
    }
}

/* The peer certificate comes from the TLS layer, also under a WebSocket;
 * plain chains have none. */
TEST_F(OruTransportTest, PeerCertificate)
{
    ASSERT_TRUE(files_.Ok());
    OruCert* expected = OruCert_Load(files_.Cert().c_str(), nullptr, nullptr);
    const uint8_t* want = nullptr;
    const size_t wantLength = OruCert_GetRawData(expected, &want);
    for (Kind kind : {Kind::Tls, Kind::Wss, Kind::Tcp, Kind::Ws})
    {
        Pair pair(kind, files_);
        ASSERT_TRUE(pair.Ok());
        OruCert* cert = OruTransport_GetCert(pair.client);
        const bool secure = kind == Kind::Tls || kind == Kind::Wss;
        EXPECT_EQ(cert != nullptr, secure) << NameOf(kind);
        EXPECT_EQ(pair.verified.load(), secure ? 1 : 0) << NameOf(kind);
        if (cert)
        {
            const uint8_t* got = nullptr;
            const size_t length = OruCert_GetRawData(cert, &got);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(got), length),
                      std::string(reinterpret_cast<const char*>(want), wantLength));
        }
        OruCert_Free(cert);
    }
    OruCert_Free(expected);
}

/* Disconnect from another thread wakes a receiver waiting for data, on
 * every chain, and the other end sees the connection end. */
TEST_F(OruTransportTest, DisconnectWakesReader)
{
    ASSERT_TRUE(files_.Ok());
    for (Kind kind : {Kind::Tcp, Kind::Tls, Kind::Ws, Kind::WssAcceptor})
    {
        Pair pair(kind, files_);
        ASSERT_TRUE(pair.Ok());
        std::atomic<int> result{99};
        std::thread receiver(
            [&] { result = OruTransport_WaitData(pair.server, 10, 6 * kOruTestPatience); });
        /* Let the receiver start waiting; the result is the same if not. */
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(OruTransport_Disconnect(pair.server), 1);
        receiver.join();
        EXPECT_EQ(result.load(), -1) << NameOf(kind);
        EXPECT_EQ(OruTransport_WaitData(pair.client, 1, 6 * kOruTestPatience), -1) << NameOf(kind);
    }
}

/* A wait with a cancel, on every chain: it ends with the cancel, set from
 * another thread, keeping what had come; bytes that have arrived are still
 * taken while the cancel is set; without the cancel it waits as WaitData. */
TEST_F(OruTransportTest, WaitDataOrCancel)
{
    ASSERT_TRUE(files_.Ok());
    for (Kind kind : {Kind::Tcp, Kind::Tls, Kind::Ws, Kind::Wss})
    {
        SCOPED_TRACE(NameOf(kind));
        Pair pair(kind, files_);
        ASSERT_TRUE(pair.Ok());
        HANDLE cancel = oru_event_create(TRUE, FALSE);
        ASSERT_NE(cancel, nullptr);
        ASSERT_EQ(OruTransport_Send(pair.client, "abcd", 4), 4);
        EXPECT_EQ(OruTransport_WaitDataOrCancel(pair.server, 4, 6 * kOruTestPatience, cancel), 1);

        std::atomic<int> result{99};
        std::thread receiver(
            [&] {
                result =
                    OruTransport_WaitDataOrCancel(pair.server, 10, 6 * kOruTestPatience, cancel);
            });
        oru_event_set(cancel);
        receiver.join();
        EXPECT_EQ(result.load(), ORU_TRANSPORT_WAIT_CANCELLED);
        EXPECT_EQ(OruTransport_WaitDataOrCancel(pair.server, 10, 0, cancel),
                  ORU_TRANSPORT_WAIT_CANCELLED);

        /* Loopback: once sent, the bytes are in the server's socket. */
        ASSERT_EQ(OruTransport_Send(pair.client, "efghij", 6), 6);
        EXPECT_EQ(OruTransport_WaitDataOrCancel(pair.server, 10, 6 * kOruTestPatience, cancel), 1);
        char buffer[16];
        ASSERT_EQ(OruTransport_Recv(pair.server, buffer, sizeof(buffer)), 10);
        EXPECT_EQ(std::string(buffer, 10), "abcdefghij");
        oru_event_close(cancel);
    }
}

/* The transport bio reads the transport's buffered bytes and writes to its
 * chain; its control calls fail. */
TEST_F(OruTransportTest, TransportBio)
{
    ASSERT_TRUE(files_.Ok());
    Pair pair(Kind::Ws, files_);
    ASSERT_TRUE(pair.Ok());
    OruBio* bio = OruBio_New(OruTransportBio_Def());
    ASSERT_NE(bio, nullptr);
    EXPECT_EQ(OruBio_GetType(bio), ORU_BIO_TYPE_TRANSPORT);
    EXPECT_STREQ(OruBio_GetName(bio), "OruTransport");
    OruBio_SetContext(bio, pair.client);
    EXPECT_EQ(OruBio_Init(bio, 0), 1);
    EXPECT_EQ(OruBio_Call(bio, ORU_BIO_CTRL_SET_HOST_NAME, nullptr, 0), -1);
    EXPECT_EQ(OruBio_Write(bio, "hello", 5, 0), 5);
    ASSERT_EQ(OruTransport_WaitData(pair.server, 5, kOruTestPatience), 1);
    EXPECT_EQ(memcmp(OruTransport_ViewData(pair.server, 5), "hello", 5), 0);
    ASSERT_EQ(OruTransport_Send(pair.server, "world", 5), 5);
    ASSERT_EQ(OruTransport_WaitData(pair.client, 5, kOruTestPatience), 1);
    HANDLE handles[ORU_TRANSPORT_MAX_HANDLES];
    const int count = OruTransport_GetEventHandles(pair.client, handles);
    ASSERT_GE(count, 2);
    EXPECT_EQ(oru_wait_single(handles[count - 1], 0), 0u); /* bytes are buffered */
    char buffer[8] = {};
    EXPECT_EQ(OruBio_Read(bio, buffer, sizeof(buffer), 0), 5);
    EXPECT_EQ(std::string(buffer, 5), "world");
    EXPECT_EQ(OruBio_Read(bio, nullptr, 1, 0), -1);
    EXPECT_EQ(OruBio_Close(bio, 0), 1);
    OruBio_Free(bio);
}

} // namespace transport_test
