/*
 * The SRP mechanism against an independent implementation: the peer in
 * tests/peers/srp_peer.py, built on python3-srp. It checks the group
 * constants, known-answer vectors of both variants (with a, b and the salt
 * fixed, every message byte and every derived value), and whole exchanges
 * with the peer as client or as server in each group the server accepts.
 */
#include "auth/srp.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "auth/auth_test_support.h"
#include "auth/srp_math.h"

extern char** environ;

namespace
{

const char kUser[] = "quor";
const char kPassword[] = "secret";

/* The peer process with its standard input and output as pipes. Reads
 * block until a whole line or the end of the peer's output; the test's
 * time-out bounds a peer that hangs. */
class Peer
{
public:
    explicit Peer(const std::vector<std::string>& arguments)
    {
        int input[2], output[2];
        if (pipe2(input, O_CLOEXEC) != 0)
            return;
        if (pipe2(output, O_CLOEXEC) != 0)
        {
            close(input[0]);
            close(input[1]);
            return;
        }
        std::vector<std::string> words = {ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/srp_peer.py"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        close(output[1]);
        toPeer_ = input[1];
        fromPeer_ = output[0];
    }
    ~Peer() { Wait(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    bool Started() const { return pid_ > 0; }

    void WriteLine(const std::string& line)
    {
        const std::string text = line + "\n";
        size_t done = 0;
        while (toPeer_ >= 0 && done < text.size())
        {
            const ssize_t n = write(toPeer_, text.data() + done, text.size() - done);
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
    }

    std::string ReadLine()
    {
        std::string line;
        char c;
        while (fromPeer_ >= 0 && read(fromPeer_, &c, 1) == 1)
        {
            if (c == '\n')
                break;
            line.push_back(c);
        }
        return line;
    }

    /* Closes the pipes and returns the exit status (-1 when it did not
     * exit normally). */
    int Wait()
    {
        if (toPeer_ >= 0)
            close(toPeer_);
        if (fromPeer_ >= 0)
            close(fromPeer_);
        toPeer_ = fromPeer_ = -1;
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_)
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return exitCode_;
    }

private:
    pid_t pid_ = -1;
    int toPeer_ = -1;
    int fromPeer_ = -1;
    int exitCode_ = -1;
};

/* Reads name=hex lines until the peer's output ends. */
std::map<std::string, std::string> ReadValues(Peer& peer)
{
    std::map<std::string, std::string> values;
    for (int i = 0; i < 64; i++)
    {
        const std::string line = peer.ReadLine();
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            break;
        values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return values;
}

struct StepResult
{
    int result = 0;
    Bytes out;
};

template <typename Object, typename Fn> StepResult Step(Object* object, Fn fn, const Bytes& in)
{
    StepResult step;
    uint8_t* out = nullptr;
    size_t length = 0;
    step.result = fn(object, in.empty() ? nullptr : in.data(), in.size(), &out, &length);
    if (out)
        step.out.assign(out, out + length);
    free(out);
    return step;
}

/* A secret number of length bytes with a recognisable pattern. */
Bytes Pattern(size_t length, uint8_t seed)
{
    Bytes bytes(length);
    for (size_t i = 0; i < length; i++)
        bytes[i] = static_cast<uint8_t>(seed + i * 13);
    return bytes;
}

std::string Hex(const OruSrpNum& number) { return ToHex(OruSrp_NumToBytes(number.get())); }

} // namespace

// Our four groups are the peer's: N and g of each.
TEST(SrpPeer, GroupsMatch)
{
    Peer peer({"groups"});
    ASSERT_TRUE(peer.Started());
    for (int index = 0; index < ORU_SRP_GROUP_COUNT; index++)
    {
        OruSrpGroup group;
        ASSERT_TRUE(OruSrp_LoadGroup(index, &group));
        std::string N = ToHex(group.nBytes);
        for (char& c : N)
            c = static_cast<char>(toupper(c));
        EXPECT_EQ("group " + std::to_string(index) + " " + N + " " +
                      std::to_string(group.gBytes.at(0)),
                  peer.ReadLine());
    }
    EXPECT_EQ(0, peer.Wait());
}

// With a, b and the salt fixed (the salt starting with a zero byte), every
// message of our client and server equals the peer's, in both variants.
TEST(SrpPeer, KnownAnswerExchange)
{
    const Bytes a = Pattern(256, 0x21);
    const Bytes b = Pattern(256, 0x77);
    Bytes salt = Pattern(16, 0x05);
    salt[0] = 0;
    for (bool extended : {true, false})
    {
        Peer peer({"vectors", extended ? "extended" : "legacy", "1", kUser, kPassword, ToHex(a),
                   ToHex(b), ToHex(salt)});
        ASSERT_TRUE(peer.Started());
        auto values = ReadValues(peer);
        ASSERT_EQ(0, peer.Wait()) << "peer failed";

        ScriptedRandom random;
        random.Push(a);
        random.Push(salt);
        random.Push(b);
        OruSrpClient* client = OruSrpClient_New();
        OruSrpServer* server = OruSrpServer_New();
        ASSERT_EQ(1, OruSrpClient_Init(client, extended, kUser, kPassword));
        OruSrpServer_Init(server, extended);
        EXPECT_EQ(OruSrpServer_SetCredentials(server, nullptr, kPassword), 1);
        const StepResult m1 = Step(client, OruSrpClient_Authenticate, {});
        const StepResult m2 = Step(server, OruSrpServer_Authenticate, m1.out);
        const StepResult m3 = Step(client, OruSrpClient_Authenticate, m2.out);
        const StepResult m4 = Step(server, OruSrpServer_Authenticate, m3.out);
        const StepResult done = Step(client, OruSrpClient_Authenticate, m4.out);
        EXPECT_EQ(values["msg1"], ToHex(m1.out)) << extended;
        EXPECT_EQ(values["msg2"], ToHex(m2.out)) << extended;
        EXPECT_EQ(values["msg3"], ToHex(m3.out)) << extended;
        EXPECT_EQ(values["msg4"], ToHex(m4.out)) << extended;
        EXPECT_EQ(0, done.result);
        OruSrpClient_Free(client);
        OruSrpServer_Free(server);
    }
}

// Every derived value agrees with the peer's in each group and variant:
// x, v, k, u (padded to the group in the extended variant), B, S and K,
// and M and H_AMK as our mechanism forms them.
TEST(SrpPeer, DerivedValuesMatch)
{
    struct Case
    {
        int group;
        bool extended;
    };
    const Case cases[] = {{1, true}, {1, false}, {2, true}, {3, true}, {0, false}};
    Bytes salt = Pattern(16, 0x41);
    for (const Case& c : cases)
    {
        OruSrpGroup group;
        ASSERT_TRUE(OruSrp_LoadGroup(c.group, &group));
        /* Short secrets keep the large groups quick on both sides; the
         * values still span the whole group. */
        const Bytes a = Pattern(64, 0x13);
        const Bytes b = Pattern(64, 0x9B);
        Peer peer({"vectors", c.extended ? "extended" : "legacy", std::to_string(c.group), kUser,
                   kPassword, ToHex(a), ToHex(b), ToHex(salt)});
        ASSERT_TRUE(peer.Started());
        auto values = ReadValues(peer);
        ASSERT_EQ(0, peer.Wait()) << "peer failed for group " << c.group;

        const int hash = ORU_SRP_HASH_SHA256;
        OruSrpNum aNum = OruSrp_NumFromBytes(a.data(), a.size());
        OruSrpNum bNum = OruSrp_NumFromBytes(b.data(), b.size());
        OruSrpNum A = OruSrp_ComputeV(group, aNum.get());
        OruSrpNum x = OruSrp_ComputeX(hash, salt, kUser, kPassword);
        OruSrpNum v = OruSrp_ComputeV(group, x.get());
        OruSrpNum k = OruSrp_ComputeK(group, hash, c.extended);
        OruSrpNum B = OruSrp_ComputeB(group, c.extended, k.get(), v.get(), bNum.get());
        const Bytes aBytes = OruSrp_NumToBytes(A.get());
        const Bytes bBytes = OruSrp_NumToBytes(B.get());
        OruSrpNum u = OruSrp_ComputeU(group, hash, c.extended, aBytes, bBytes);
        OruSrpNum clientS =
            OruSrp_ComputeClientS(group, B.get(), k.get(), x.get(), aNum.get(), u.get());
        OruSrpNum serverS = OruSrp_ComputeServerS(group, A.get(), v.get(), u.get(), bNum.get());
        uint8_t K[64], M[64], hamk[64];
        ASSERT_TRUE(OruSrp_ComputeSessionKey(hash, clientS.get(), K));
        ASSERT_TRUE(OruSrp_ComputeM(group, hash, kUser, salt, aBytes, bBytes, K, M));
        ASSERT_TRUE(OruSrp_ComputeHamk(hash, aBytes, M, K, hamk));
        const std::string label = std::to_string(c.group) + (c.extended ? " extended" : " legacy");
        EXPECT_EQ(values["A"], Hex(A)) << label;
        EXPECT_EQ(values["x"], Hex(x)) << label;
        EXPECT_EQ(values["v"], Hex(v)) << label;
        EXPECT_EQ(values["k"], Hex(k)) << label;
        EXPECT_EQ(values["B"], Hex(B)) << label;
        EXPECT_EQ(values["u"], Hex(u)) << label;
        EXPECT_EQ(values["S"], Hex(clientS)) << label;
        EXPECT_EQ(values["S"], Hex(serverS)) << label;
        EXPECT_EQ(values["K"], ToHex(Bytes(K, K + 32))) << label;
        EXPECT_EQ(values["M"], ToHex(Bytes(M, M + 32))) << label;
        EXPECT_EQ(values["HAMK"], ToHex(Bytes(hamk, hamk + 32))) << label;
    }
}

// Our client against the peer's server, in both variants, with the right
// password (the peer accepts our proof and we accept its) and a wrong one
// (the peer refuses our proof).
TEST(SrpPeer, OurClientAgainstPeerServer)
{
    struct Case
    {
        bool extended;
        const char* password;
        bool accepted;
    };
    const Case cases[] = {{true, kPassword, true},
                          {false, kPassword, true},
                          {true, "wrong", false},
                          {false, "wrong", false}};
    for (const Case& c : cases)
    {
        Peer peer({"server", c.extended ? "extended" : "legacy", kUser, kPassword});
        ASSERT_TRUE(peer.Started());
        OruSrpClient* client = OruSrpClient_New();
        ASSERT_EQ(1, OruSrpClient_Init(client, c.extended, kUser, c.password));
        const StepResult m1 = Step(client, OruSrpClient_Authenticate, {});
        peer.WriteLine(ToHex(m1.out));
        const StepResult m3 = Step(client, OruSrpClient_Authenticate, FromHex(peer.ReadLine()));
        ASSERT_EQ(1, m3.result);
        peer.WriteLine(ToHex(m3.out));
        const std::string reply = peer.ReadLine();
        if (c.accepted)
        {
            EXPECT_EQ(0, Step(client, OruSrpClient_Authenticate, FromHex(reply)).result);
            EXPECT_EQ("OK", peer.ReadLine());
            EXPECT_EQ(0, peer.Wait());
        }
        else
        {
            EXPECT_EQ(0u, reply.rfind("FAIL", 0)) << reply;
            EXPECT_EQ(1, peer.Wait());
        }
        OruSrpClient_Free(client);
    }
}

// The peer's client against our server: extended in the 2048-, 4096- and
// 8192-bit groups, legacy in the 2048-bit group; a wrong password is
// refused by our server.
TEST(SrpPeer, PeerClientAgainstOurServer)
{
    struct Case
    {
        bool extended;
        int group;
        const char* password;
        bool accepted;
    };
    const Case cases[] = {
        {true, 1, kPassword, true},  {true, 2, kPassword, true}, {true, 3, kPassword, true},
        {false, 1, kPassword, true}, {true, 1, "wrong", false},  {false, 1, "wrong", false},
    };
    for (const Case& c : cases)
    {
        const std::string label = std::to_string(c.group) + (c.extended ? " extended" : " legacy");
        Peer peer({"client", c.extended ? "extended" : "legacy", std::to_string(c.group), kUser,
                   c.password});
        ASSERT_TRUE(peer.Started());
        OruSrpServer* server = OruSrpServer_New();
        OruSrpServer_Init(server, c.extended);
        const Bytes m1 = FromHex(peer.ReadLine());
        EXPECT_EQ(1, OruSrpServer_Configure(server, m1.data(), m1.size())) << label;
        EXPECT_STREQ(kUser, OruSrpServer_GetUsername(server));
        EXPECT_EQ(OruSrpServer_SetCredentials(server, nullptr, kPassword), 1);
        const StepResult m2 = Step(server, OruSrpServer_Authenticate, m1);
        ASSERT_EQ(1, m2.result) << label;
        peer.WriteLine(ToHex(m2.out));
        const StepResult m4 = Step(server, OruSrpServer_Authenticate, FromHex(peer.ReadLine()));
        if (c.accepted)
        {
            EXPECT_EQ(0, m4.result) << label;
            peer.WriteLine(ToHex(m4.out));
            EXPECT_EQ("OK", peer.ReadLine()) << label;
            EXPECT_EQ(0, peer.Wait());
        }
        else
        {
            EXPECT_LT(m4.result, 0) << label;
            EXPECT_TRUE(m4.out.empty());
        }
        OruSrpServer_Free(server);
    }
}
