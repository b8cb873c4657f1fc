/*
 * Tests of prompt for permission: the texts and their limits, the request
 * record on the wire, the sharer's decision through "OnPfpNegotiate", and
 * malformed requests.
 */
#include "auth/pfp.h"

#include <string>

#include <gtest/gtest.h>

#include "auth/auth_test_support.h"

namespace
{

struct Result
{
    int result = 0;
    Bytes out;
};

Result Step(OruPfp* pfp, const Bytes& in)
{
    Result r;
    uint8_t* out = nullptr;
    size_t length = 0;
    r.result = OruPfp_Authenticate(pfp, in.empty() ? nullptr : in.data(), in.size(), &out, &length);
    if (out)
        r.out.assign(out, out + length);
    free(out);
    return r;
}

/* The request a viewer produces for name and text. */
Bytes Request(const char* name, const char* text)
{
    OruPfp* client = OruPfp_New(0);
    EXPECT_EQ(OruPfp_SetFriendlyName(client, name), 1);
    EXPECT_EQ(OruPfp_SetFriendlyText(client, text), 1);
    const Result r = Step(client, {});
    OruPfp_Free(client);
    return r.out;
}

/* A recording handler of "OnPfpNegotiate" that answers with result. */
struct Prompt
{
    int result = 1;
    int calls = 0;
    std::string name;
    std::string text;

    static int OnNegotiate(void* context, OruPfp*, const ORU_PFP_REQUEST* request)
    {
        auto* self = static_cast<Prompt*>(context);
        self->calls++;
        self->name = request->friendlyName.text;
        self->text = request->friendlyText.text;
        return self->result;
    }
};

struct Server
{
    OruPfp* pfp = OruPfp_New(1);
    Prompt prompt;

    explicit Server(int answer, bool withHandler = true)
    {
        prompt.result = answer;
        if (withHandler)
        {
            EXPECT_TRUE(OruPfp_RegisterCallback(pfp, "OnPfpNegotiate",
                                                OruCallback_Proc(&Prompt::OnNegotiate), &prompt));
        }
    }
    ~Server() { OruPfp_Free(pfp); }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;
};

} // namespace

// The viewer's request is [u16 1][u16 1][String64 name][String256 text].
TEST(Pfp, RequestKnownAnswer)
{
    const Bytes expected = {1, 0, 1, 0, 3, 'B', 'o', 'b', 0, 2, 'h', 'i', 0};
    EXPECT_EQ(expected, Request("Bob", "hi"));
    const Bytes noText = {1, 0, 1, 0, 1, 'A', 0, 0, 0};
    EXPECT_EQ(noText, Request("A", nullptr));
}

// A name of 100 characters goes out as its first 63, a text of 300 as its
// first 255; the question and answer keep 255.
TEST(Pfp, TextsAreCutToTheirRoom)
{
    const std::string name(100, 'n');
    const std::string text(300, 't');
    const Bytes request = Request(name.c_str(), text.c_str());
    ASSERT_EQ(4u + 1 + 63 + 1 + 1 + 255 + 1, request.size());
    EXPECT_EQ(63, request[4]);
    EXPECT_EQ(255, request[4 + 1 + 63 + 1]);

    OruPfp* pfp = OruPfp_New(1);
    EXPECT_EQ(OruPfp_SetQuestion(pfp, text.c_str()), 1);
    EXPECT_EQ(OruPfp_SetAnswer(pfp, "yes"), 1);
    EXPECT_EQ(std::string(255, 't'), OruPfp_GetQuestion(pfp));
    EXPECT_STREQ("yes", OruPfp_GetAnswer(pfp));
    EXPECT_EQ(OruPfp_SetAnswer(pfp, nullptr), 1);
    EXPECT_STREQ("", OruPfp_GetAnswer(pfp));
    OruPfp_Free(pfp);
}

// A viewer with an empty friendly name fails its step and sends nothing.
TEST(Pfp, ClientWithoutNameFails)
{
    OruPfp* client = OruPfp_New(0);
    EXPECT_EQ(OruPfp_SetFriendlyText(client, "please"), 1);
    const Result r = Step(client, {});
    EXPECT_EQ(-1, r.result);
    EXPECT_TRUE(r.out.empty());
    OruPfp_Free(client);
}

// The viewer answers any token with its request again.
TEST(Pfp, ClientRepeatsItsRequest)
{
    OruPfp* client = OruPfp_New(0);
    EXPECT_EQ(OruPfp_SetFriendlyName(client, "Bob"), 1);
    const Result first = Step(client, {});
    const Result second = Step(client, {2, 0, 1, 0, 1, 'Q', 0});
    EXPECT_EQ(1, second.result);
    EXPECT_EQ(first.out, second.out);
    OruPfp_Free(client);
}

// The sharer's decision: above 0 grants (0), 0 cancels and marks the
// object, below 0 refuses; the handler sees the peer's texts.
TEST(Pfp, ServerDecision)
{
    struct Case
    {
        int answer;
        int result;
        bool cancelled;
    };
    const Case cases[] = {{1, 0, false}, {7, 0, false}, {0, -1, true}, {-1, -1, false}};
    for (const Case& c : cases)
    {
        Server server(c.answer);
        const Result r = Step(server.pfp, Request("Bob", "let me in"));
        EXPECT_EQ(c.result, r.result) << c.answer;
        EXPECT_TRUE(r.out.empty());
        EXPECT_EQ(c.cancelled, OruPfp_IsCancelled(server.pfp) != FALSE) << c.answer;
        EXPECT_EQ(1, server.prompt.calls);
        EXPECT_EQ("Bob", server.prompt.name);
        EXPECT_EQ("let me in", server.prompt.text);
    }
}

// A sharer without a prompt handler refuses a well-formed request.
TEST(Pfp, ServerWithoutHandlerRefuses)
{
    Server server(1, false);
    EXPECT_EQ(-1, Step(server.pfp, Request("Bob", "hi")).result);
    EXPECT_FALSE(OruPfp_IsCancelled(server.pfp));
}

// With a question set, a granted request is answered with the question
// record and more is expected.
TEST(Pfp, ServerSendsItsQuestion)
{
    Server server(1);
    EXPECT_EQ(OruPfp_SetQuestion(server.pfp, "Why?"), 1);
    const Result r = Step(server.pfp, Request("Bob", "hi"));
    EXPECT_EQ(1, r.result);
    const Bytes expected = {2, 0, 1, 0, 4, 'W', 'h', 'y', '?', 0};
    EXPECT_EQ(expected, r.out);
}

// Malformed requests are refused without asking the user.
TEST(Pfp, MalformedRequestsAreRefused)
{
    Bytes flagsZero = Request("Bob", "hi");
    flagsZero[2] = 0;
    Bytes wrongType = Request("Bob", "hi");
    wrongType[0] = 2;
    Bytes name64 = {1, 0, 1, 0, 64};
    name64.insert(name64.end(), 65, 'x');
    name64.insert(name64.end(), {0, 0});
    const Bytes full = Request("Bob", "hello");
    struct Case
    {
        const char* name;
        Bytes request;
    };
    std::vector<Case> cases = {
        {"flags 0", flagsZero},
        {"type 2", wrongType},
        {"name length 64", name64},
        {"empty", {}},
    };
    for (size_t cut = 1; cut < full.size(); cut++)
        cases.push_back({"cut", Bytes(full.begin(), full.begin() + cut)});
    for (const Case& c : cases)
    {
        Server server(1);
        EXPECT_EQ(-1, Step(server.pfp, c.request).result) << c.name << " " << c.request.size();
        EXPECT_EQ(0, server.prompt.calls) << c.name;
    }
}

// Only the three names of the table can be registered.
TEST(Pfp, CallbackNames)
{
    OruPfp* pfp = OruPfp_New(1);
    for (const char* name : {"OnPfpNegotiate", "OnPfpChallenge", "OnPfpResponse"})
        EXPECT_TRUE(OruPfp_RegisterCallback(pfp, name, nullptr, nullptr)) << name;
    EXPECT_FALSE(OruPfp_RegisterCallback(pfp, "OnPrompt", nullptr, nullptr));
    OruPfp_Free(pfp);
}
