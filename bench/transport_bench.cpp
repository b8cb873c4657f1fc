/*
 * The session transport on loopback against bare sockets, all in the same
 * run: throughput of 1 MiB messages (the receiver waits for, views and
 * consumes each one in place) and the round trip of a 64-byte message for
 * plain TCP, TLS, WebSocket and WebSocket over TLS through OruTransport,
 * next to a bare blocking socket pair and a bare mbed TLS pair over one that
 * uses the cipher suite our TLS layer negotiated. Both ends run in this
 * process, so the process CPU time per byte counts sender and receiver.
 * After the usual table it prints medians and ratios to the bare pairs
 * (run with --benchmark_repetitions=N for medians). --soak-gib=N then
 * streams N GiB through the TCP and WebSocket transports and reports the
 * receive ring's size and the page faults per GiB.
 * Run by hand on an otherwise idle machine: build/bench/bench/transport_bench
 */
#include "rtc/name_resolver.h"
#include "rtc/tcp.h"
#include "rtc/tls_private.h"
#include "rtc/transport.h"
#include "rtc/websocket.h"
#include "utils/bip_buffer.h"
#include "utils/callback.h"
#include "utils/cert.h"
#include "utils/cert_test_support.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bare_ends.h"
#include "bench/recording_reporter.h"
#include <arpa/inet.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/net_sockets.h>
#include <mbedtls/pk.h>
#include <mbedtls/ssl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

constexpr size_t kBulk = 1u << 20;
constexpr size_t kSmall = 64;
constexpr uint32_t kPatienceMs = 30000;

/* A connected pair of blocking TCP sockets on loopback with TCP_NODELAY,
 * as the transport's TCP layer sets it. */
bool SocketPair(int fds[2])
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    fds[0] = socket(AF_INET, SOCK_STREAM, 0);
    const bool ok = connect(fds[0], reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                    (fds[1] = accept(listener, nullptr, nullptr)) >= 0;
    close(listener);
    const int one = 1;
    for (int i = 0; ok && i < 2; i++)
        setsockopt(fds[i], IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    return ok;
}

/* One end of a connection: sends a message, receives one of a known size. */
class End
{
public:
    virtual ~End() = default;
    virtual bool Send(const uint8_t* data, size_t size) = 0;
    virtual bool Receive(size_t size) = 0;
};

/* A pair as the benchmarks use it: client and server ends. */
struct Pair
{
    std::string name;
    std::unique_ptr<End> client, server;
};

/* A bare baseline end (bench/bare_ends.h) as the benchmarks use ends:
 * a message is received whole into a buffer of its own. */
class BareAdapter : public End
{
public:
    explicit BareAdapter(std::unique_ptr<quor::bench::BareEnd> end)
        : end_(std::move(end)), buffer_(kBulk)
    {
    }
    bool Send(const uint8_t* data, size_t size) override { return end_->Write(data, size); }
    bool Receive(size_t size) override { return end_->ReadAll(buffer_.data(), size); }

private:
    std::unique_ptr<quor::bench::BareEnd> end_;
    std::vector<uint8_t> buffer_;
};

/* A transport end: messages are received as a session receiver does it,
 * waiting for the whole message, viewing it in place and consuming it. */
class TransportEnd : public End
{
public:
    explicit TransportEnd(OruTransport* transport) : transport_(transport) {}
    ~TransportEnd() override { OruTransport_Free(transport_); }
    bool Send(const uint8_t* data, size_t size) override
    {
        return OruTransport_Send(transport_, data, size) == static_cast<int>(size);
    }
    bool Receive(size_t size) override
    {
        if (OruTransport_WaitData(transport_, size, kPatienceMs) != 1)
            return false;
        benchmark::DoNotOptimize(OruTransport_ViewData(transport_, size));
        return OruTransport_SeekData(transport_, size) == 1;
    }
    OruTransport* transport() { return transport_; }

private:
    OruTransport* transport_;
};

int AcceptAll(void*, OruCert*, const char*, const char*, uint32_t*, int) { return 1; }

OruWebSocket* WsOf(OruTransport* transport)
{
    return static_cast<OruWebSocket*>(
        OruBio_GetContext(OruTransport_GetBio(transport, ORU_BIO_TYPE_WEBSOCKET)));
}

/* The key and certificate of the TLS pairs, made by openssl. */
struct Credentials
{
    Credentials()
    {
        key = folder.Path("server.key");
        pem = folder.Path("server.pem");
        ok = folder.Ok() && OruTestMakeEcKey(key) && OruTestMakeSelfSigned(key, pem, "oru.test");
        cert = ok ? OruCert_Load(pem.c_str(), key.c_str(), nullptr) : nullptr;
    }
    ~Credentials() { OruCert_Free(cert); }
    OruTestFolder folder;
    std::string key, pem;
    bool ok = false;
    OruCert* cert = nullptr;
};

/* Our transports over a socket pair: TCP and TLS over sockets attached to
 * their TCP bios, WebSocket and WebSocket over TLS through the layer's own
 * open and accept on a loopback listener. */
std::unique_ptr<Pair> MakeTransportPair(const std::string& name, bool tls, bool ws,
                                        Credentials& credentials)
{
    auto pair = std::make_unique<Pair>();
    pair->name = name;
    OruTransport* client = OruTransport_New(ws ? ORU_TRANSPORT_WS : tls ? ORU_TRANSPORT_TLS : 0);
    OruTransport* server = OruTransport_New(ws ? ORU_TRANSPORT_WS : tls ? ORU_TRANSPORT_TLS : 0);
    pair->client = std::make_unique<TransportEnd>(client);
    pair->server = std::make_unique<TransportEnd>(server);
    if (!client || !server ||
        OruTransport_RegisterCallback(client, "VerifyX509Certificate", OruCallback_Proc(&AcceptAll),
                                      nullptr) != 1)
        return nullptr;
    int clientResult = 0, serverResult = 0;
    if (ws)
    {
        SOCKET listener = INVALID_SOCKET;
        int port = 0;
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(fd, 1) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return nullptr;
        listener = fd;
        port = ntohs(address.sin_port);
        const std::string url =
            std::string(tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port) + "/bench";
        std::thread connector(
            [&] {
                clientResult =
                    OruWebSocket_Open(WsOf(client), url.c_str(), 0, 0, kPatienceMs, nullptr);
            });
        const int accepted = accept(listener, nullptr, nullptr);
        close(listener);
        if (tls)
            (void)OruWebSocket_SetCert(WsOf(server), OruCert_Clone(credentials.cert));
        serverResult = OruWebSocket_Accept(WsOf(server), accepted, url.c_str());
        connector.join();
    }
    else
    {
        int fds[2];
        if (!SocketPair(fds))
            return nullptr;
        SOCKET sockets[2] = {static_cast<SOCKET>(fds[0]), static_cast<SOCKET>(fds[1])};
        OruBio_Call(OruTransport_GetBio(client, ORU_BIO_TYPE_TCP), ORU_BIO_CTRL_ATTACH_SOCKET,
                    &sockets[0], 0);
        OruBio_Call(OruTransport_GetBio(server, ORU_BIO_TYPE_TCP), ORU_BIO_CTRL_ATTACH_SOCKET,
                    &sockets[1], 0);
        if (tls)
            (void)OruTransport_SetCert(server, OruCert_Clone(credentials.cert));
        std::thread connector(
            [&] { clientResult = OruTransport_TlsConnect(client, kPatienceMs, nullptr); });
        serverResult = tls ? OruTransport_TlsAccept(server, kPatienceMs, nullptr) : 1;
        connector.join();
    }
    if (clientResult != 1 || serverResult != 1)
    {
        fprintf(stderr, "%s: set-up failed (%d, %d)\n", name.c_str(), clientResult, serverResult);
        return nullptr;
    }
    return pair;
}

/* The cipher suite our TLS layer negotiated on a TLS transport pair. */
int NegotiatedSuite(Pair& pair)
{
    auto* end = static_cast<TransportEnd*>(pair.client.get());
    OruBio* bio = OruTransport_GetBio(end->transport(), ORU_BIO_TYPE_TLS);
    auto* tls = static_cast<OruTls*>(OruBio_GetContext(bio));
    const char* name = tls ? mbedtls_ssl_get_ciphersuite(&tls->ssl) : nullptr;
    return name ? mbedtls_ssl_get_ciphersuite_id(name) : 0;
}

std::unique_ptr<Pair> MakeBarePair()
{
    int fds[2];
    if (!SocketPair(fds))
        return nullptr;
    auto pair = std::make_unique<Pair>();
    pair->name = "bare socket";
    pair->client =
        std::make_unique<BareAdapter>(std::make_unique<quor::bench::BareSocketEnd>(fds[0]));
    pair->server =
        std::make_unique<BareAdapter>(std::make_unique<quor::bench::BareSocketEnd>(fds[1]));
    return pair;
}

std::unique_ptr<Pair> MakeBareTlsPair(int suite, Credentials& credentials,
                                      quor::bench::BareTlsKeys& keys)
{
    int fds[2];
    if (!SocketPair(fds) || !keys.Load(credentials.pem.c_str(), credentials.key.c_str()))
        return nullptr;
    auto client = std::make_unique<quor::bench::BareTlsEnd>(fds[0], false, suite, nullptr);
    auto server = std::make_unique<quor::bench::BareTlsEnd>(fds[1], true, suite, &keys);
    bool clientOk = false;
    std::thread connector([&] { clientOk = client->Handshake(); });
    const bool serverOk = server->Handshake();
    connector.join();
    if (!clientOk || !serverOk)
        return nullptr;
    auto pair = std::make_unique<Pair>();
    pair->name = std::string("bare mbed TLS (") + client->Suite() + ")";
    pair->client = std::make_unique<BareAdapter>(std::move(client));
    pair->server = std::make_unique<BareAdapter>(std::move(server));
    return pair;
}

/* Throughput: the client streams max_iterations 1 MiB messages from its
 * own thread; each iteration receives one. */
void Throughput(benchmark::State& state, Pair* pair)
{
    const std::vector<uint8_t> message(kBulk, 0x5A);
    const int64_t count = static_cast<int64_t>(state.max_iterations);
    std::atomic<bool> sendFailed{false};
    std::thread sender(
        [&]
        {
            for (int64_t i = 0; i < count; i++)
            {
                if (!pair->client->Send(message.data(), message.size()))
                {
                    sendFailed = true;
                    return;
                }
            }
        });
    for (auto _ : state)
    {
        if (!pair->server->Receive(kBulk))
        {
            state.SkipWithError("receive failed");
            break;
        }
    }
    sender.join();
    if (sendFailed)
        state.SkipWithError("send failed");
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBulk));
}

/* Round trip: the server echoes each 64-byte message from its own thread. */
void RoundTrip(benchmark::State& state, Pair* pair)
{
    const std::vector<uint8_t> message(kSmall, 0xA5);
    const int64_t count = static_cast<int64_t>(state.max_iterations);
    std::thread echo(
        [&]
        {
            for (int64_t i = 0; i < count; i++)
            {
                if (!pair->server->Receive(kSmall) ||
                    !pair->server->Send(message.data(), message.size()))
                    return;
            }
        });
    for (auto _ : state)
    {
        if (!pair->client->Send(message.data(), message.size()) || !pair->client->Receive(kSmall))
        {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    echo.join();
}

std::string ThroughputName(const Pair& p) { return "throughput_1MiB/" + p.name; }
std::string RoundTripName(const Pair& p) { return "round_trip_64B/" + p.name; }

/* Streams gib GiB of 1 MiB messages through a pair and prints the page
 * faults per GiB and, for a WebSocket pair, its receive ring's size. */
void Soak(Pair& pair, int gib)
{
    auto* server = static_cast<TransportEnd*>(pair.server.get());
    OruBipBuffer* ring =
        OruBio_GetBipBuffer(OruTransport_GetBio(server->transport(), ORU_BIO_TYPE_WEBSOCKET));
    const size_t before = OruBipBuffer_BufferSize(ring);
    const std::vector<uint8_t> message(kBulk, 0x33);
    const int64_t count = int64_t{gib} * 1024;
    rusage start{}, end{};
    getrusage(RUSAGE_SELF, &start);
    std::thread sender(
        [&]
        {
            for (int64_t i = 0; i < count && pair.client->Send(message.data(), kBulk); i++)
            {
            }
        });
    int64_t received = 0;
    while (received < count && pair.server->Receive(kBulk))
        received++;
    sender.join();
    getrusage(RUSAGE_SELF, &end);
    printf("soak %-22s %5.1f GiB  minor faults per GiB %8.1f  WebSocket ring %zu -> %zu bytes\n",
           pair.name.c_str(), static_cast<double>(received) / 1024,
           static_cast<double>(end.ru_minflt - start.ru_minflt) * 1024 /
               static_cast<double>(received ? received : 1),
           before, OruBipBuffer_BufferSize(ring));
}

} // namespace

int main(int argc, char** argv)
{
    const int repetitions = OruBenchInitialize(&argc, argv);
    int soakGib = 0;
    for (int i = 1; i < argc; i++)
    {
        if (strncmp(argv[i], "--soak-gib=", 11) == 0)
            soakGib = atoi(argv[i] + 11);
    }
    setenv(ORU_RESOLVER_NO_MULTICAST_ENV, "1", 1);
    if (!OruNameResolver_Get())
        return 1;
    Credentials credentials;
    quor::bench::BareTlsKeys keys;
    if (!credentials.ok)
    {
        fprintf(stderr, "could not make the test certificate with openssl\n");
        return 1;
    }
    std::vector<std::unique_ptr<Pair>> pairs;
    pairs.push_back(MakeBarePair());
    pairs.push_back(MakeTransportPair("OruTransport TCP", false, false, credentials));
    pairs.push_back(MakeTransportPair("OruTransport WebSocket", false, true, credentials));
    pairs.push_back(MakeTransportPair("OruTransport TLS", true, false, credentials));
    pairs.push_back(MakeTransportPair("OruTransport WebSocket+TLS", true, true, credentials));
    const int suite = pairs[3] ? NegotiatedSuite(*pairs[3]) : 0;
    pairs.push_back(suite ? MakeBareTlsPair(suite, credentials, keys) : nullptr);
    for (const auto& pair : pairs)
    {
        if (!pair)
        {
            fprintf(stderr, "a pair could not be set up\n");
            return 1;
        }
    }

    for (const auto& pair : pairs)
    {
        Pair* p = pair.get();
        benchmark::RegisterBenchmark(ThroughputName(*p).c_str(),
                                     [p](benchmark::State& s) { Throughput(s, p); })
            ->MeasureProcessCPUTime()
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(RoundTripName(*p).c_str(),
                                     [p](benchmark::State& s) { RoundTrip(s, p); })
            ->MeasureProcessCPUTime()
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }

    OruBenchRecordingReporter reporter;
    OruBenchRun(reporter, repetitions);

    printf("\nMedians of the repetitions, same run; CPU is the process's (sender and receiver)."
           "\n%-30s %9s %7s %9s %9s %7s\n",
           "pair", "MB/s", "x bare", "CPU ns/B", "RTT us", "x bare");
    const auto get = [](const std::map<std::string, double>& m, const std::string& k)
    {
        const auto it = m.find(k);
        return it == m.end() ? 0.0 : it->second;
    };
    for (const auto& pair : pairs)
    {
        const bool tls = pair->name.find("TLS") != std::string::npos;
        const Pair& bare = tls ? *pairs.back() : *pairs.front();
        const double us = get(reporter.times, ThroughputName(*pair));
        const double bareUs = get(reporter.times, ThroughputName(bare));
        const double cpuUs = get(reporter.cpuTimes, ThroughputName(*pair));
        const double rtt = get(reporter.times, RoundTripName(*pair));
        const double bareRtt = get(reporter.times, RoundTripName(bare));
        printf("%-30s %9.0f %7.2f %9.3f %9.1f %7.2f\n", pair->name.c_str(),
               us > 0 ? kBulk / us : 0.0, us > 0 ? bareUs / us : 0.0, cpuUs * 1000 / kBulk, rtt,
               bareRtt > 0 ? rtt / bareRtt : 0.0);
    }
    printf("(x bare: TCP and WebSocket against the bare socket pair, the TLS kinds against bare"
           "\n mbed TLS)\n");

    if (soakGib > 0)
    {
        Soak(*pairs[1], soakGib);
        Soak(*pairs[2], soakGib);
    }
    pairs.clear();
    OruNameResolver_Release();
    benchmark::Shutdown();
    return 0;
}
