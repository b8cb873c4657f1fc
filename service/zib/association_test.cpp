/*
 * Tests of the relay association's texts: candidates in their URL, ICE and
 * SDP forms, SDP attributes, the JSON description (written text read back
 * by python3's json module) and SDP documents, candidate and relay server
 * lists, pruning, and the exported functions' edge cases. The openers and
 * the race against a relay are in association_relay_test.cpp.
 */
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/socket.h"
#include "service/zib/association.h"
#include "service/zib/association_export.h"
#include "service/zib/candidate.h"
#include "service/zib/sdp.h"
#include "tests/support/temp_folder.h"

namespace
{

using namespace quor;
using namespace quor::zib;
using namespace quor::zib::association;

const std::string kId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
const std::string kOther = "11111111-2222-3333-4444-555555555555";
const std::string kCand = "aaaaaaaa-bbbb-cccc-dddd-eeeeeeeeeeee";
const std::string kCand2 = "abababab-bbbb-cccc-dddd-eeeeeeeeeeee";
const Uuid kUuid = *Uuid::parse(kId);

/* What python3's json module makes of text: the keys in order, the
 * candidate count, or "invalid". */
std::string PythonReading(const std::string& text)
{
    quor::test::TempFolder folder;
    const std::string input = folder.Path("doc.json");
    quor::test::WriteText(input, text);
    const std::string command =
        std::string(ORU_PYTHON) +
        " -c \"import json,sys\n"
        "try:\n"
        "  d = json.load(open(sys.argv[1]), object_pairs_hook=lambda p: p)\n"
        "  print(','.join(k for k, _ in d), len(dict(d).get('candidates', [])))\n"
        "except ValueError:\n"
        "  print('invalid')\" " +
        input;
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[512];
    size_t count = 0;
    while (pipe && (count = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, count);
    if (pipe)
        pclose(pipe);
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

Candidate MustRead(const std::string& url, const std::string& id, CandidateState state)
{
    auto candidate = Candidate::from_url_str(url);
    EXPECT_TRUE(candidate) << url;
    candidate->set_id(*Uuid::parse(id));
    candidate->transition_to_state(state);
    return *candidate;
}

} // namespace

/* URL forms: a bare address becomes tcp, ctype is read case-blind with the
 * last pair winning, default ports are dropped and reported, and texts
 * without a transport scheme or host give nothing. */
TEST(CandidateTest, UrlForms)
{
    struct Case
    {
        const char* text;
        const char* written; /* nullptr: nothing reads */
        CandidateType ctype;
        TransportType type;
        uint16_t port;
    };
    const Case cases[] = {
        {"192.0.2.7:4489", "tcp://192.0.2.7:4489?ctype=host", CandidateType::Host,
         TransportType::Tcp, 4489},
        {"", nullptr, CandidateType::Host, TransportType::Tcp, 0},
        {"ws://relay.example?ctype=RELAY", "ws://relay.example?ctype=relay", CandidateType::Relay,
         TransportType::Ws, 80},
        {"WSS://Relay.Example:443/x?ctype=relay", "wss://relay.example?ctype=relay",
         CandidateType::Relay, TransportType::Wss, 443},
        {"tcp://h:1?ctype=relay&ctype=host", "tcp://h:1?ctype=host", CandidateType::Host,
         TransportType::Tcp, 1},
        {"tls://10.1.2.3?ctype=other", "tls://10.1.2.3?ctype=host", CandidateType::Host,
         TransportType::Tls, 0},
        {"ftp://h:21", nullptr, CandidateType::Host, TransportType::Tcp, 0},
        {"tcp://h:99999", nullptr, CandidateType::Host, TransportType::Tcp, 0},
    };
    for (const Case& c : cases)
    {
        auto candidate = Candidate::from_url_str(c.text);
        ASSERT_EQ(candidate.has_value(), c.written != nullptr) << c.text;
        if (!candidate)
            continue;
        EXPECT_EQ(candidate->to_url_string(), c.written);
        EXPECT_EQ(candidate->ctype(), c.ctype) << c.text;
        EXPECT_EQ(candidate->transport_type(), c.type) << c.text;
        EXPECT_EQ(candidate->port(), c.port) << c.text;
        EXPECT_EQ(candidate->state(), CandidateState::Created);
        EXPECT_EQ(candidate->id(), Uuid());
    }
}

/* ICE forms: the transport pair names the scheme (in any case), its absence
 * or a non-transport scheme gives nothing, and the port stays as written. */
TEST(CandidateTest, IceForms)
{
    struct Case
    {
        const char* text;
        const char* url; /* nullptr: nothing reads */
        const char* ice;
    };
    const Case cases[] = {
        {"zib:10.0.0.1:5000", nullptr, nullptr},
        {"zib:10.0.0.1:5000?transport=TLS", "tls://10.0.0.1:5000?ctype=relay",
         "zib:10.0.0.1:5000?transport=tls"},
        {"zib:relay:80?transport=ws", "ws://relay:80?ctype=relay", "zib:relay:80?transport=ws"},
        {"zib:relay?transport=wss", "wss://relay?ctype=relay", "zib:relay:443?transport=wss"},
        {"zib:h:1?transport=ftp", nullptr, nullptr},
        {"zib:h:1?transport=1x", nullptr, nullptr},
        {"zi:h:1?transport=tcp", nullptr, nullptr},
        {"zib:", nullptr, nullptr},
    };
    for (const Case& c : cases)
    {
        auto candidate = Candidate::from_ice_str(c.text);
        ASSERT_EQ(candidate.has_value(), c.url != nullptr) << c.text;
        if (!candidate)
            continue;
        EXPECT_EQ(candidate->ctype(), CandidateType::Relay);
        EXPECT_EQ(candidate->to_url_string(), c.url);
        EXPECT_EQ(candidate->to_ice_string(), c.ice);
    }
}

/* SDP candidate values: version 1 reads the address as tcp whatever the
 * second field says and takes the id from the third; other versions take
 * the id first; missing or unreadable fields give nothing. */
TEST(CandidateTest, SdpForms)
{
    struct Case
    {
        const char* text;
        uint32_t version;
        const char* url; /* nullptr: nothing reads */
        const char* id;
    };
    const std::string v1 = "10.0.0.1:4489 TLS " + kId;
    const std::string v2 = " " + kCand + "\t tcp://h:1?ctype=relay extra";
    const std::string wide = kCand + "\xE3\x80\x80tls://h:2"; /* U+3000 separates */
    const std::string urn = "urn:uuid:" + kCand + " ws://h";
    const Case cases[] = {
        {v1.c_str(), 1, "tcp://10.0.0.1:4489?ctype=host", kId.c_str()},
        {"10.0.0.1:4489 TCP", 1, nullptr, nullptr},
        {"10.0.0.1:4489 TCP not-a-uuid", 1, nullptr, nullptr},
        {v2.c_str(), 2, "tcp://h:1?ctype=relay", kCand.c_str()},
        {wide.c_str(), 2, "tls://h:2?ctype=host", kCand.c_str()},
        {urn.c_str(), 7, "ws://h?ctype=host", kCand.c_str()},
        {kCand.c_str(), 2, nullptr, nullptr},
        {"nope tcp://h:1", 2, nullptr, nullptr},
        {"", 2, nullptr, nullptr},
    };
    for (const Case& c : cases)
    {
        auto candidate = Candidate::from_sdp_str(c.text, c.version);
        ASSERT_EQ(candidate.has_value(), c.url != nullptr) << c.text;
        if (!candidate)
            continue;
        EXPECT_EQ(candidate->to_url_string(), c.url);
        EXPECT_EQ(candidate->id().to_string(), c.id);
    }

    Candidate tcp = *Candidate::from_url_str("tcp://h?ctype=relay");
    tcp.set_association_id(kUuid);
    tcp.set_id(*Uuid::parse(kCand));
    EXPECT_EQ(tcp.to_sdp_string(1), "zib-candidate:h:0 TCP " + kId);
    EXPECT_EQ(tcp.to_sdp_string(2), "zib-candidate:" + kCand + " tcp://h?ctype=relay");
}

/* Attributes: CR LF reads as LF, "a=" alone is dropped, an attribute
 * without ":" never matches, and names are compared whole. */
TEST(SdpTest, Attributes)
{
    const std::string text = "v=0\r\na=\r\na=x\r\na=zib-version:2\r\n"
                             "a=zib-candidatex:1\nb=zib-candidate:2\na=zib-candidate:3\n"
                             "a=zib-candidate:4";
    const auto attributes = parse_attributes(text);
    ASSERT_EQ(attributes.size(), 5u);
    EXPECT_EQ(attributes[0], "x");
    EXPECT_EQ(get_attribute_value(attributes, "zib-version"), "2");
    EXPECT_FALSE(get_attribute_value(attributes, "x"));
    EXPECT_FALSE(get_attribute_value(attributes, "zib"));
    EXPECT_EQ(get_attribute_value(attributes, "zib-candidate"), "3");
    EXPECT_EQ(get_attribute_values(attributes, "zib-candidate"),
              (std::vector<std::string_view>{"3", "4"}));
    EXPECT_TRUE(get_attribute_values(attributes, "zib-role").empty());
}

/* The written description: the exact text without candidates, only Created
 * and Accepted candidates listed, key order as python3 reads it. */
TEST(DescriptionTest, Writing)
{
    Association viewer(kUuid, Role::Client);
    const std::string bare = viewer.write_description();
    EXPECT_EQ(bare, "{\n  \"id\": \"" + kId + "\",\n  \"role\": \"client\",\n  \"version\": 2\n}");
    EXPECT_EQ(PythonReading(bare), "id,role,version 0");

    Association sharer(kUuid, Role::Server);
    sharer.add_candidate(MustRead("tcp://192.0.2.1:4489", kCand, CandidateState::Created));
    sharer.add_candidate(MustRead("wss://relay:9?ctype=relay", kCand2, CandidateState::Failed));
    const std::string text = sharer.write_description();
    EXPECT_EQ(PythonReading(text), "id,role,version,candidates 1");
    EXPECT_NE(text.find("\"role\": \"server\""), std::string::npos);
    EXPECT_NE(text.find("\"url\": \"tcp://192.0.2.1:4489?ctype=host\""), std::string::npos);

    /* Read back into a fresh association of the same id. */
    Association reader(kUuid, Role::Client);
    reader.read_description(text);
    ASSERT_EQ(reader.candidates().size(), 1u);
    EXPECT_EQ(reader.candidates()[0].id().to_string(), kCand);
    EXPECT_EQ(reader.candidates()[0].association_id(), kUuid);
    /* A description without candidates has no "candidates" key: refused. */
    reader.read_description(bare);
    EXPECT_EQ(reader.candidates().size(), 1u);
}

/* Reading descriptions and candidate lists: what is taken and what is
 * refused as a whole. */
TEST(DescriptionTest, Reading)
{
    const std::string entry = "{\"id\": \"" + kCand + "\", \"url\": \"tcp://h:1?ctype=relay\"}";
    struct Case
    {
        std::string text;
        size_t stored;
    };
    const Case cases[] = {
        {"{\"candidates\": [" + entry + "], \"version\": 2, \"id\": \"" + kId +
             "\", \"role\": \"x\", \"comment\": {\"a\": [1]}}",
         1},
        {"[\"" + kId + "\", \"client\", 2, []]", 0},
        {"[\"" + kId + "\", \"client\", 2, [" + entry + "]]", 1},
        {"[\"" + kId + "\", \"client\", 2]", 0},
        {"{\"id\": \"" + kId + "\", \"role\": \"c\", \"version\": -1, \"candidates\": [" + entry +
             "]}",
         0},
        {"{\"id\": \"" + kId + "\", \"role\": \"c\", \"version\": 2.5, \"candidates\": [" + entry +
             "]}",
         0},
        {"{\"id\": \"" + kOther + "\", \"role\": \"c\", \"version\": 2, \"candidates\": [" + entry +
             "]}",
         0},
        {"{\"id\": \"nope\", \"role\": \"c\", \"version\": 2, \"candidates\": []}", 0},
        {"{\"id\": \"" + kId + "\", \"id\": \"" + kId +
             "\", \"role\": \"c\", \"version\": 2, \"candidates\": [" + entry + "]}",
         0},
        {"{\"id\": \"" + kId + "\", \"role\": \"c\", \"version\": 2, \"candidates\": [" + entry +
             ", {\"id\": \"" + kCand2 + "\", \"url\": \"ftp://h\"}]} \r\n",
         1},
        {"{\"id\": \"" + kId + "\", \"role\": \"c\", \"version\": 2, \"candidates\": []} {}", 0},
    };
    for (const Case& c : cases)
    {
        Association association(kUuid, Role::Client);
        association.read_description(c.text);
        EXPECT_EQ(association.candidates().size(), c.stored) << c.text;
        if (c.stored)
        {
            /* The kind comes from the url. */
            EXPECT_EQ(association.candidates()[0].ctype(), CandidateType::Relay);
            EXPECT_EQ(association.candidates()[0].state(), CandidateState::Created);
        }
    }

    /* Lists set the kind whatever the url says; another id stores nothing. */
    Association sharer(kUuid, Role::Server);
    const std::string list = "{\"id\": \"" + kId + "\", \"candidates\": [" + entry +
                             ", {\"id\": \"" + kCand2 + "\", \"url\": \"\"}]}";
    EXPECT_EQ(sharer.add_host_candidates(list), 1u);
    EXPECT_EQ(sharer.candidates()[0].ctype(), CandidateType::Host);
    EXPECT_EQ(sharer.add_relay_candidates(list), 1u);
    EXPECT_EQ(sharer.candidates().size(), 1u);
    EXPECT_EQ(sharer.candidates()[0].ctype(), CandidateType::Relay);
    EXPECT_EQ(sharer.add_relay_candidates("{\"id\": \"" + kOther + "\", \"candidates\": [" + entry +
                                          "]}"),
              0u);
    EXPECT_EQ(sharer.add_relay_servers("{\"id\": \"" + kOther + "\", \"relays\": []}"), 0u);
    EXPECT_EQ(sharer.add_relay_servers("{\"id\": \"" + kId + "\", \"relays\": []}"), 1u);
    EXPECT_EQ(sharer.add_relay_servers("{\"id\": \"" + kId +
                                       "\", \"relays\": [{\"url\": \"http://a/\"}, "
                                       "{\"url\": \"http://a/\"}]}"),
              1u);
    EXPECT_EQ(sharer.relay_servers(), (std::vector<std::string>{"http://a/", "http://a/"}));
}

/* SDP documents: the exact version-1 text with header and prefer-relay,
 * a version-2 text with its role, association and accepted candidates
 * only, and the reader's rules. */
TEST(SdpDocumentTest, WriteAndRead)
{
    Association v1(kUuid, Role::Server);
    v1.set_version(1);
    v1.set_prefer_relay(true);
    EXPECT_EQ(v1.write_sdp(true), "v=0\no=quor 4867412 4867412 IN IP4 0.0.0.0\ns=quor-oru\n"
                                  "c=IN IP4 0.0.0.0\nt=0 0\na=sendrecv\na=zib-version:1\n"
                                  "a=zib-prefer:relay\n");
    v1.add_candidate(MustRead("tcp://10.0.0.9:7000?ctype=relay", kCand, CandidateState::Accepted));
    v1.add_candidate(MustRead("tcp://10.0.0.8:7000", kCand2, CandidateState::Created));
    EXPECT_EQ(v1.write_sdp(false),
              "a=zib-version:1\na=zib-prefer:relay\na=zib-candidate:10.0.0.9:7000 TCP " + kId +
                  "\n");

    Association v2(kUuid, Role::Server);
    v2.add_candidate(MustRead("wss://r:9?ctype=relay", kCand, CandidateState::Accepted));
    v2.add_candidate(MustRead("tcp://10.0.0.8:7000", kCand2, CandidateState::Created));
    const std::string written = v2.write_sdp(false);
    EXPECT_EQ(written, "a=zib-version:2\na=zib-role:server\na=zib-association:" + kId +
                           "\na=zib-candidate:" + kCand + " wss://r:9?ctype=relay\n");

    /* A client takes the association, version and candidates from it. */
    Association client(Uuid(), Role::Client);
    client.set_version(1);
    client.read_sdp("v=0\r\n" + written);
    EXPECT_EQ(client.id(), kUuid);
    EXPECT_EQ(client.get_version(), 2u);
    EXPECT_FALSE(client.get_prefer_relay());
    ASSERT_EQ(client.candidates().size(), 1u);
    EXPECT_EQ(client.candidates()[0].association_id(), kUuid);

    /* A server ignores zib-association; version 1 takes the id from the
     * first candidate for every role; version 3 and "RELAY" change nothing. */
    Association server(Uuid(), Role::Server);
    server.read_sdp("a=zib-version:1\na=zib-association:" + kOther +
                    "\na=zib-prefer:RELAY\na=zib-candidate:10.0.0.9:7000 TCP " + kId +
                    "\na=zib-candidate:10.0.0.7:7000 TCP " + kOther + "\n");
    EXPECT_EQ(server.id(), kUuid);
    EXPECT_FALSE(server.get_prefer_relay());
    ASSERT_EQ(server.candidates().size(), 1u);
    EXPECT_EQ(server.candidates()[0].id(), kUuid);
    server.read_sdp("a=zib-version:3\na=zib-prefer:relay\n");
    EXPECT_EQ(server.get_version(), 1u);
    EXPECT_TRUE(server.get_prefer_relay());
}

/* Host candidates naming one of this machine's addresses are removed, the
 * last candidate taking the freed place; relay candidates stay. */
TEST(AssociationTest, PruneHostCandidates)
{
    const auto interfaces = socket::interfaces();
    if (interfaces.empty())
        GTEST_SKIP() << "no interface listed";
    const std::string own = interfaces[0].address;
    Association association(kUuid, Role::Client);
    association.add_candidate(MustRead("tcp://" + own + ":1", kCand, CandidateState::Created));
    association.add_candidate(
        MustRead("tcp://" + own + ":1?ctype=relay", kOther, CandidateState::Created));
    association.add_candidate(MustRead("tcp://192.0.2.55:1", kCand2, CandidateState::Created));
    EXPECT_EQ(association.prune_host_candidates(), 1u);
    ASSERT_EQ(association.candidates().size(), 2u);
    EXPECT_EQ(association.candidates()[0].id().to_string(), kCand2);
    EXPECT_EQ(association.candidates()[1].id().to_string(), kOther);
}

/* select and complete without transports, and the states they leave. */
TEST(AssociationTest, SelectAndCompleteWithoutTransports)
{
    Association association(kUuid, Role::Server);
    EXPECT_FALSE(association.complete());
    EXPECT_EQ(association.state(), AssociationState::Initial);
    association.add_candidate(MustRead("tcp://192.0.2.1:1", kCand, CandidateState::Created));
    EXPECT_FALSE(association.select(*Uuid::parse(kOther)));
    EXPECT_FALSE(association.select(std::nullopt)); /* nothing Connected */
    EXPECT_EQ(association.select(*Uuid::parse(kCand)), *Uuid::parse(kCand));
    EXPECT_FALSE(association.complete()); /* selected, but no transport */
    EXPECT_EQ(association.state(), AssociationState::Initial);
}

/* The exported functions: defaults, refusals and the edge cases of their
 * table, and what broken preconditions give. */
TEST(AssociationExportTest, EdgeCases)
{
    EXPECT_EQ(ZibAssociation_New(3), nullptr);
    ZibAssociation* handle = ZibAssociation_New(0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(ZibAssociation_GetVersion(handle), 1u);
    EXPECT_FALSE(ZibAssociation_GetPreferRelay(handle));
    EXPECT_EQ(ZibAssociation_GetSelectedId(handle), nullptr);
    EXPECT_EQ(ZibAssociation_Complete(handle), nullptr);
    EXPECT_FALSE(ZibAssociation_SetId(handle, "not a uuid"));
    char* description = ZibAssociation_WriteDescription(handle);
    ASSERT_NE(description, nullptr);
    EXPECT_NE(std::string(description).find("00000000-0000-0000-0000-000000000000"),
              std::string::npos);
    free(description);
    EXPECT_TRUE(ZibAssociation_SetId(handle, kId.c_str()));
    EXPECT_FALSE(ZibAssociation_Select(handle, kCand.c_str()));
    EXPECT_FALSE(ZibAssociation_Select(handle, "x"));

    EXPECT_FALSE(ZibAssociation_AddTcpRelayCandidate(handle, "ftp://h"));
    EXPECT_TRUE(ZibAssociation_AddTcpRelayCandidate(handle, "10.0.0.1:5000"));
    EXPECT_TRUE(ZibAssociation_AddTcpRelayCandidate(handle, "tcp://10.0.0.2:6000"));
    ZibAssociation_SetVersion(handle, 1);
    ZibAssociation_SetPreferRelay(handle, TRUE);
    EXPECT_TRUE(ZibAssociation_GetPreferRelay(handle));
    char* sdp = ZibAssociation_WriteSdp(handle, FALSE);
    ASSERT_NE(sdp, nullptr);
    EXPECT_STREQ(sdp, "a=zib-version:1\na=zib-prefer:relay\n"); /* nothing Accepted */
    free(sdp);
    EXPECT_TRUE(ZibAssociation_Select(handle, "00000000000000000000000000000000"));
    char* selected = ZibAssociation_GetSelectedId(handle);
    ASSERT_NE(selected, nullptr);
    EXPECT_STREQ(selected, "00000000-0000-0000-0000-000000000000");
    free(selected);

    const char bad[] = {'\xff', '{', 0};
    EXPECT_EQ(ZibAssociation_AddRelayServers(handle, bad), -1);
    EXPECT_EQ(ZibAssociation_AddHostCandidates(handle, bad), -1);
    ZibAssociation_ReadSdp(handle, "a=zib-version:2\n\xff");
    EXPECT_EQ(ZibAssociation_GetVersion(handle), 1u);

    /* Broken preconditions are refused, not followed. */
    EXPECT_EQ(ZibAssociation_Connect(handle, 10, nullptr), -1);
    EXPECT_EQ(ZibAssociation_Accept(handle, 10, nullptr), -1);
    EXPECT_EQ(ZibAssociation_Connect(nullptr, 10, nullptr), -1);
    EXPECT_FALSE(ZibAssociation_SetId(handle, nullptr));
    EXPECT_EQ(ZibAssociation_AddRelayServers(handle, nullptr), -1);
    EXPECT_EQ(ZibAssociation_GatherRelayCandidates(nullptr), -1);
    EXPECT_EQ(ZibAssociation_WriteDescription(nullptr), nullptr);
    ZibAssociation_ReadDescription(nullptr, "{}");
    ZibAssociation_Free(nullptr);
    ZibAssociation_Free(handle);
}
