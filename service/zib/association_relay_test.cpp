/*
 * Tests of the relay association over real connections: the openers and
 * the candidate race against the Python test relay (tests/peers/
 * relay_server.py) over tcp and wss, host candidates served by a listener
 * that hands relay requests to the host server, the documented call orders
 * of the exported functions with bytes both ways, and host candidates
 * across two network namespaces joined by a veth pair.
 */
#include <poll.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rtc/acceptor.h"
#include "rtc/net_test_support.h"
#include "rtc/network.h"
#include "rtc/web_pki.h"
#include "rtc/zib_host_server.h"
#include "service/zib/association.h"
#include "service/zib/association_export.h"
#include "tests/support/net_namespace.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"
#include "utils/event.h"

namespace
{

using namespace quor;
using namespace quor::zib;
using namespace quor::zib::association;

/* Twenty seconds on a quiet machine, grown by the run's slowdown factor. */
const uint32_t kTimeout = static_cast<uint32_t>(quor::test::Scaled(20000));
constexpr const char* kInNamespaceEnv = "ORU_TEST_ZIB_IN_NAMESPACE";

/* A manual-reset event closed at the end of the scope. */
struct Event
{
    Event() : handle(oru_event_create(TRUE, FALSE)) {}
    ~Event() { (void)oru_event_close(handle); }
    HANDLE handle;
};

/* One test relay with the given switches. */
struct Relay
{
    explicit Relay(std::vector<std::string> switches = {})
    {
        std::vector<std::string> args = {
            ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/relay_server.py", folder.Path()};
        args.insert(args.end(), switches.begin(), switches.end());
        process = std::make_unique<OruTestProcess>(args);
        ready = process->WaitFor("READY");
        const std::string& out = process->Output();
        http = atoi(out.c_str() + out.find("HTTP ") + 5);
        tcp = atoi(out.c_str() + out.find("TCP ") + 4);
        wss = atoi(out.c_str() + out.find("WSS ") + 4);
    }
    std::string Base() const { return "http://127.0.0.1:" + std::to_string(http); }
    std::string ServerList(const Uuid& id, const std::string& suffix = "") const
    {
        return "{\"id\": \"" + id.to_string() + "\", \"relays\": [{\"url\": \"" + Base() + suffix +
               "\"}]}";
    }
    quor::test::TempFolder folder;
    std::unique_ptr<OruTestProcess> process;
    bool ready = false;
    int http = 0;
    int tcp = 0;
    int wss = 0;
};

/* The sharer's listener as far as relay requests go: accepts on a socket,
 * tells the protocol by the first bytes and hands relay requests to the
 * host server, each on a thread of its own, until stopped. */
class HostListener
{
public:
    explicit HostListener(const char* address = "127.0.0.2")
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, address, &sa.sin_addr);
        socklen_t length = sizeof(sa);
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0 &&
            listen(fd_, 16) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &length) == 0)
            port_ = ntohs(sa.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~HostListener()
    {
        stop_ = true;
        thread_.join();
        for (std::thread& worker : workers_)
            worker.join();
        if (fd_ >= 0)
            close(fd_);
    }
    int Port() const { return port_; }
    int Stored() const { return stored_; }

private:
    void Run()
    {
        while (!stop_)
        {
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            const int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            workers_.emplace_back(
                [this, client]
                {
                    OruAcceptor* acceptor = OruAcceptor_New(0);
                    OruAcceptor_SetSocket(acceptor, static_cast<SOCKET>(client));
                    if (OruAcceptor_TcpInit(acceptor) && OruAcceptor_Detect(acceptor) &&
                        OruAcceptor_GetHint(acceptor) == ORU_PROTO_HINT_ZIB)
                    {
                        if (ZibHostServer_Accept(acceptor))
                            stored_++;
                        return;
                    }
                    OruAcceptor_Free(acceptor);
                });
        }
    }

    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<int> stored_{0};
    std::thread thread_;
    std::vector<std::thread> workers_;
};

std::string HostList(const Uuid& id, const std::vector<std::pair<Uuid, std::string>>& entries)
{
    std::string text = "{\"id\": \"" + id.to_string() + "\", \"candidates\": [";
    for (size_t i = 0; i < entries.size(); i++)
    {
        text += std::string(i ? ", " : "") + "{\"id\": \"" + entries[i].first.to_string() +
                "\", \"url\": \"" + entries[i].second + "\"}";
    }
    return text + "]}";
}

/* Waits until the listener has parked count connections. */
bool WaitParked(const HostListener& listener, int count)
{
    for (int i = 0; i < 1000 && listener.Stored() < count; i++)
        usleep(10 * 1000);
    return listener.Stored() >= count;
}

/* Sends one relay message over a and checks that b receives it. */
bool CarriesMessage(OruBio* a, OruBio* b, const std::string& text)
{
    std::vector<uint8_t> payload(text.begin(), text.end());
    std::vector<uint8_t> message;
    if (!write_msg(payload, message) || send_all(a, message) != message.size())
        return false;
    Transport reader = Transport::from_bio_handle(b);
    auto got = reader.recv_msg(kTimeout, nullptr);
    (void)reader.take_bio_handle();
    return got && std::string(got.value().begin(), got.value().end()) == text;
}

/* A connected viewer and sharer chain carry bytes both ways. */
void ExpectPipe(OruBio* viewer, OruBio* sharer)
{
    ASSERT_NE(viewer, nullptr);
    ASSERT_NE(sharer, nullptr);
    EXPECT_TRUE(CarriesMessage(viewer, sharer, "from the viewer"));
    EXPECT_TRUE(CarriesMessage(sharer, viewer, "from the sharer"));
}

class ZibRelayTest : public OruTestNetworkSuite
{
protected:
    static void SetUpTestSuite()
    {
        OruTestNetworkSuite::SetUpTestSuite();
        relay_ = new Relay();
        ASSERT_TRUE(relay_->ready) << relay_->process->Output();
        /* The relay's wss certificate is trusted through the extra CA. */
        setenv(ORU_WEBPKI_EXTRA_CA_ENV, relay_->folder.Path("ca.pem").c_str(), 1);
        ASSERT_EQ(OruTransport_WSAStartup(), 0);
    }
    static void TearDownTestSuite()
    {
        OruTransport_WSACleanup();
        unsetenv(ORU_WEBPKI_EXTRA_CA_ENV);
        delete relay_;
        relay_ = nullptr;
        OruTestNetworkSuite::TearDownTestSuite();
    }

    /* A sharer that gathered the relay's candidates and accepted them. */
    static std::unique_ptr<Association> Sharer(const Uuid& id, Relay& relay, uint32_t version = 2)
    {
        auto sharer = std::make_unique<Association>(id, Role::Server);
        sharer->set_version(version);
        EXPECT_EQ(sharer->add_relay_servers(relay.ServerList(id)), 1u);
        EXPECT_EQ(sharer->gather_relay_candidates(), 2u);
        return sharer;
    }

    static Relay* relay_;
};

Relay* ZibRelayTest::relay_ = nullptr;

} // namespace

/* A connect for an accept nobody made gets 404: Response(404), the
 * candidate's state unchanged. */
TEST_F(ZibRelayTest, ConnectWithoutAcceptIsResponse404)
{
    auto candidate =
        Candidate::from_url_str("tcp://127.0.0.1:" + std::to_string(relay_->tcp) + "?ctype=relay");
    ASSERT_TRUE(candidate);
    candidate->gen_id();
    candidate->set_association_id(Uuid::new_v4());
    auto opened = zib_connect(*candidate, 2, kTimeout, nullptr);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), Error::response(404));
    EXPECT_EQ(candidate->state(), CandidateState::Created);
}

/* explicit_create keeps a trailing "/" of the server entry (two slashes
 * before "zib"), gather strips it; gathering stores the relay's two
 * candidates. */
TEST_F(ZibRelayTest, GatherStripsTrailingSlashCreateDoesNot)
{
    const Uuid id = Uuid::new_v4();
    Association sharer(id, Role::Server);
    EXPECT_EQ(sharer.add_relay_servers(relay_->ServerList(id, "/")), 1u);
    EXPECT_TRUE(sharer.explicit_create());
    EXPECT_EQ(sharer.gather_relay_candidates(), 2u);
    EXPECT_TRUE(
        relay_->process->WaitFor("REQUEST POST //zib/association/" + id.to_string() + "\n"));
    EXPECT_TRUE(relay_->process->WaitFor("REQUEST POST /zib/association/" + id.to_string() +
                                         "/candidates\n"));
    ASSERT_EQ(sharer.candidates().size(), 2u);
    EXPECT_EQ(sharer.candidates()[0].transport_type(), TransportType::Tcp);
    EXPECT_EQ(sharer.candidates()[1].transport_type(), TransportType::Wss);
    EXPECT_EQ(sharer.candidates()[0].ctype(), CandidateType::Relay);
}

/* Protocol 1: the sharer accepts the first candidate (the relay names the
 * association and instance), its SDP carries it to the viewer, which
 * tries only its first candidate. */
TEST_F(ZibRelayTest, ProtocolOneUsesTheFirstCandidateOnly)
{
    ZibAssociation* sharer = ZibAssociation_New(1);
    ZibAssociation_SetVersion(sharer, 1);
    const std::string tcp = "127.0.0.1:" + std::to_string(relay_->tcp);
    ASSERT_TRUE(ZibAssociation_AddTcpRelayCandidate(sharer, tcp.c_str()));
    Event cancel;
    ASSERT_EQ(ZibAssociation_Accept(sharer, kTimeout, cancel.handle), 1);
    char* sdp = ZibAssociation_WriteSdp(sharer, TRUE);
    ASSERT_NE(sdp, nullptr);
    EXPECT_NE(std::string(sdp).find("a=zib-candidate:127.0.0.1:"), std::string::npos) << sdp;

    ZibAssociation* viewer = ZibAssociation_New(0);
    ZibAssociation_ReadSdp(viewer, sdp);
    free(sdp);
    EXPECT_EQ(ZibAssociation_GetVersion(viewer), 1u);
    ASSERT_EQ(ZibAssociation_Connect(viewer, kTimeout, cancel.handle), 1);
    OruBio* viewerBio = ZibAssociation_Complete(viewer);
    OruBio* sharerBio = ZibAssociation_Complete(sharer);
    ExpectPipe(viewerBio, sharerBio);
    OruBio_ChainFree(viewerBio);
    OruBio_ChainFree(sharerBio);
    ZibAssociation_Free(viewer);
    ZibAssociation_Free(sharer);

    /* A first candidate that is refused fails the connect although the
     * second would answer. */
    Association refused(Uuid::new_v4(), Role::Client);
    refused.set_version(1);
    auto first = *Candidate::from_url_str("tcp://127.0.0.1:1");
    first.gen_id();
    auto second = *Candidate::from_url_str(tcp);
    second.gen_id();
    refused.add_candidate(first);
    refused.add_candidate(second);
    auto result = refused.connect(kTimeout, nullptr);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Transport);
    EXPECT_EQ(refused.candidates()[1].state(), CandidateState::Created);
    Association empty(Uuid::new_v4(), Role::Client);
    empty.set_version(1);
    EXPECT_FALSE(empty.connect(kTimeout, nullptr));
}

/* The documented call orders of both sides through the exported functions,
 * bytes both ways: with a host candidate beside the relay (the host is
 * chosen), and over the wss endpoint when the relay refuses tcp (the relay
 * then records the first bytes it forwarded: a relay message's signature,
 * in the clear only because the test sends it so). */
TEST_F(ZibRelayTest, CallOrdersOverHostAndWss)
{
    for (const bool host : {true, false})
    {
        std::unique_ptr<Relay> refusing;
        if (!host)
            refusing = std::make_unique<Relay>(std::vector<std::string>{
                "--refuse", "tcp", "--record", "4", "--pki", relay_->folder.Path()});
        Relay& relay = host ? *relay_ : *refusing;
        ASSERT_TRUE(relay.ready);
        HostListener listener;
        ASSERT_GT(listener.Port(), 0);
        const Uuid id = Uuid::new_v4();
        const std::string idText = id.to_string();
        Event cancel;

        ZibAssociation* viewer = ZibAssociation_New(0);
        ASSERT_TRUE(ZibAssociation_SetId(viewer, idText.c_str()));
        ZibAssociation_SetVersion(viewer, 2);
        ZibAssociation_SetPreferRelay(viewer, TRUE);
        char* offer = ZibAssociation_WriteDescription(viewer);

        ZibAssociation* sharer = ZibAssociation_New(1);
        ASSERT_TRUE(ZibAssociation_SetId(sharer, idText.c_str()));
        ZibAssociation_SetVersion(sharer, 2);
        ZibAssociation_SetPreferRelay(sharer, TRUE);
        ZibAssociation_ReadDescription(sharer, offer);
        free(offer);
        ASSERT_EQ(ZibAssociation_AddRelayServers(sharer, relay.ServerList(id).c_str()), 1);
        const Uuid hostId = Uuid::new_v4();
        if (host)
        {
            const std::string hosts =
                HostList(id, {{hostId, "127.0.0.2:" + std::to_string(listener.Port())}});
            ASSERT_EQ(ZibAssociation_AddHostCandidates(sharer, hosts.c_str()), 1);
        }
        ASSERT_EQ(ZibAssociation_GatherRelayCandidates(sharer), 2);
        ASSERT_EQ(ZibAssociation_Accept(sharer, kTimeout, cancel.handle), 1);
        char* answer = ZibAssociation_WriteDescription(sharer);

        ZibAssociation_ReadDescription(viewer, answer);
        free(answer);
        ASSERT_EQ(ZibAssociation_Connect(viewer, kTimeout, cancel.handle), 1);
        OruBio* viewerBio = ZibAssociation_Complete(viewer);
        char* selected = ZibAssociation_GetSelectedId(viewer);
        ASSERT_NE(selected, nullptr);
        if (host)
        {
            EXPECT_EQ(std::string(selected), hostId.to_string());
            ASSERT_TRUE(WaitParked(listener, 1));
        }
        EXPECT_TRUE(ZibAssociation_Select(sharer, selected));
        free(selected);
        OruBio* sharerBio = ZibAssociation_Complete(sharer);
        ExpectPipe(viewerBio, sharerBio);
        EXPECT_EQ(ZibAssociation_Complete(viewer), nullptr); /* complete twice */
        OruBio_ChainFree(viewerBio);
        OruBio_ChainFree(sharerBio);
        ZibAssociation_Free(viewer);
        ZibAssociation_Free(sharer);
        if (!host)
        {
            EXPECT_TRUE(relay.process->WaitFor("CONNECT wss " + idText));
            EXPECT_TRUE(relay.process->WaitFor(" connect 5a494200\n"));
            EXPECT_TRUE(relay.process->WaitFor(" accept 5a494200\n"));
        }
    }
}

/* The race's choice: host and tcp relay both connect (wss refused): host
 * chosen, count 2; without a host the tcp relay over wss; wss only when the
 * tcp endpoint is refused. */
TEST_F(ZibRelayTest, RaceChoosesHostThenTcpThenWss)
{
    struct Case
    {
        const char* refuse; /* nullptr: the suite's relay */
        bool host;
        uint32_t count; /* 0: not checked (wss may finish after the grace) */
        TransportType chosenType;
        CandidateType chosenKind;
    };
    const Case cases[] = {
        {"wss", true, 2, TransportType::Tcp, CandidateType::Host},
        {nullptr, false, 0, TransportType::Tcp, CandidateType::Relay},
        {"tcp", false, 1, TransportType::Wss, CandidateType::Relay},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<Relay> own;
        if (c.refuse)
            own = std::make_unique<Relay>(
                std::vector<std::string>{"--refuse", c.refuse, "--pki", relay_->folder.Path()});
        Relay& relay = own ? *own : *relay_;
        ASSERT_TRUE(relay.ready);
        HostListener listener;
        const Uuid id = Uuid::new_v4();
        auto sharer = Sharer(id, relay);
        if (c.host)
        {
            EXPECT_EQ(sharer->add_host_candidates(HostList(
                          id, {{Uuid::new_v4(), "127.0.0.2:" + std::to_string(listener.Port())}})),
                      1u);
        }
        ASSERT_TRUE(sharer->accept(kTimeout, nullptr));
        Association viewer(id, Role::Client);
        viewer.read_description(sharer->write_description());
        auto count = viewer.connect(kTimeout, nullptr);
        ASSERT_TRUE(count);
        if (c.count)
        {
            EXPECT_EQ(count.value(), c.count);
        }
        ASSERT_TRUE(viewer.selected());
        EXPECT_EQ(viewer.selected()->transport_type(), c.chosenType);
        EXPECT_EQ(viewer.selected()->ctype(), c.chosenKind);
        auto transport = viewer.complete();
        ASSERT_TRUE(transport);
        EXPECT_EQ(viewer.state(), AssociationState::Active);
        EXPECT_FALSE(viewer.complete());
        if (c.host)
        {
            ASSERT_TRUE(WaitParked(listener, 1));
        }
        ASSERT_TRUE(sharer->select(viewer.selected()->id()));
        auto other = sharer->complete();
        ASSERT_TRUE(other);
        ExpectPipe(transport->bio(), other->bio());
    }
}

/* Setting the cancel event ends the race at once: the jobs still waiting
 * for a reply end Cancelled and the result is Transport. */
TEST_F(ZibRelayTest, CancelStopsTheRace)
{
    OruTestLoopback silent; /* accepts, never answers */
    Association viewer(Uuid::new_v4(), Role::Client);
    auto candidate = *Candidate::from_url_str("tcp://127.0.0.1:" + std::to_string(silent.Port()) +
                                              "?ctype=relay");
    candidate.gen_id();
    viewer.add_candidate(candidate);
    Event cancel;
    std::thread canceller(
        [&]
        {
            const int peer = silent.Accept();
            /* The request is on its way once its bytes arrive. */
            (void)OruTestRead(peer, 8);
            oru_event_set(cancel.handle);
            (void)OruTestSeesClose(peer);
            close(peer);
        });
    auto result = viewer.connect(ORU_WAIT_INFINITE, cancel.handle);
    canceller.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Transport);
    EXPECT_EQ(viewer.candidates()[0].state(), CandidateState::Cancelled);
}

/* When every candidate is refused, connect returns Transport as soon as
 * the jobs have ended, even without a time-out; all end Failed. */
TEST_F(ZibRelayTest, AllRefusedFailsPromptly)
{
    Association viewer(Uuid::new_v4(), Role::Client);
    for (const char* url :
         {"tcp://127.0.0.1:1?ctype=relay", "tcp://127.0.0.2:1", "tls://127.0.0.1:1?ctype=relay"})
    {
        auto candidate = *Candidate::from_url_str(url);
        candidate.gen_id();
        viewer.add_candidate(candidate);
    }
    Event cancel;
    auto result = viewer.connect(ORU_WAIT_INFINITE, cancel.handle);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Transport);
    EXPECT_EQ(viewer.candidates()[0].state(), CandidateState::Failed);
    EXPECT_EQ(viewer.candidates()[1].state(), CandidateState::Failed);
    EXPECT_EQ(viewer.candidates()[2].state(), CandidateState::Created); /* tls: not raced */
}

namespace
{

class ZibInNamespace : public OruTestNetworkSuite
{
};

} // namespace

/* Runs the ZibInNamespace tests in a new user and network namespace, where
 * they may make a second namespace and a veth pair. */
TEST(ZibNamespace, HostCandidatesAcrossVeth)
{
    if (quor::test::InNetNamespace(kInNamespaceEnv))
        GTEST_SKIP() << "already inside the namespace";
    if (!quor::test::NetNamespacesAvailable())
        GTEST_SKIP() << "unprivileged user and network namespaces are not available";
    const int status = quor::test::RunInNetNamespace(kInNamespaceEnv, "ZibInNamespace.*");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the namespace run failed; its output is above";
}

/* The sharer offers its listener on loopback and on a veth address; the
 * viewer, on a thread in a second namespace, prunes the loopback candidate
 * (an address of its own machine), connects across the veth pair to the
 * listener, which hands the request to the host server, and both ends
 * complete onto one pipe. */
TEST_F(ZibInNamespace, HostCandidatesAcrossVeth)
{
    if (!quor::test::InNetNamespace(kInNamespaceEnv))
        GTEST_SKIP() << "runs inside the namespace of ZibNamespace.HostCandidatesAcrossVeth";
    quor::test::NetNamespaceHolder other;
    ASSERT_TRUE(other.ok);
    ASSERT_TRUE(other.JoinByVeth("10.77.0.1/24", "10.77.0.2/24"));

    HostListener listener("0.0.0.0");
    ASSERT_GT(listener.Port(), 0);
    const Uuid id = Uuid::new_v4();
    const Uuid veth = Uuid::new_v4();
    const std::string port = std::to_string(listener.Port());
    Association sharer(id, Role::Server);
    ASSERT_EQ(sharer.add_host_candidates(HostList(
                  id, {{Uuid::new_v4(), "127.0.0.1:" + port}, {veth, "10.77.0.1:" + port}})),
              2u);
    auto accepted = sharer.accept(kTimeout, nullptr);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted.value(), 2u);
    const std::string answer = sharer.write_description();

    std::optional<Transport> viewerEnd;
    std::optional<Uuid> chosen;
    size_t remaining = 0;
    std::thread viewer(
        [&]
        {
            if (!other.Enter())
                return;
            Association association(id, Role::Client);
            association.read_description(answer);
            auto count = association.connect(kTimeout, nullptr);
            remaining = association.candidates().size();
            if (!count)
                return;
            chosen = association.selected()->id();
            viewerEnd = association.complete();
        });
    viewer.join();
    EXPECT_EQ(remaining, 1u); /* the loopback candidate was pruned */
    ASSERT_TRUE(viewerEnd);
    EXPECT_EQ(chosen, veth);
    ASSERT_TRUE(WaitParked(listener, 1));
    ASSERT_EQ(sharer.select(veth), veth);
    auto sharerEnd = sharer.complete();
    ASSERT_TRUE(sharerEnd);
    ExpectPipe(viewerEnd->bio(), sharerEnd->bio());
}
