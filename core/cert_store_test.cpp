/*
 * Tests of the certificate store and the known_hosts list: line parsing
 * with ports and odd lines, file round trips, exceptions that replace and
 * are found again, the CA-chain check with certificates that openssl
 * issues, the lend of the list, the singleton and NULL handling. The hashes
 * are checked against openssl's SHA-256 of the to-be-signed bytes that
 * openssl itself cuts out of the certificate. HOME and the data folder
 * point at a temporary folder.
 */
#include "core/cert_store.h"

#include "core/app.h"
#include "tests/support/temp_folder.h"
#include "utils/cert_test_support.h"
#include "utils/env.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace
{

const char* const kStoreVariables[] = {"HOME", "XDG_CONFIG_HOME", ORU_ENV_DATA_DIR,
                                       ORU_ENV_SYSTEM_DIR, ORU_ENV_DOWNLOAD_DIR};

const std::string kHashA(64, 'a');
const std::string kHashB = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

struct StoreDeleter
{
    void operator()(OruCertStore* store) const { OruCertStore_Free(store); }
};
using Store = std::unique_ptr<OruCertStore, StoreDeleter>;

struct CertDeleter
{
    void operator()(OruCert* cert) const { OruCert_Free(cert); }
};
using Cert = std::unique_ptr<OruCert, CertDeleter>;

/* A list freed at the end of a test. */
struct List
{
    OruCertException* head = nullptr;
    ~List() { OruCertException_FreeList(&head); }
};

std::vector<std::string> Hosts(OruCertException* head)
{
    std::vector<std::string> hosts;
    for (OruCertException* node = head; node; node = OruCertException_GetNext(node))
        hosts.push_back(OruCertException_GetHostname(node));
    return hosts;
}

std::string Text(OruCertException* head)
{
    char* text = OruCertException_ListToString(head);
    std::string out = text ? text : "";
    free(text);
    return out;
}

/* openssl's SHA-256 of the TBSCertificate of a PEM certificate, in lower-case hexadecimal: the
 * first element of the outer sequence as openssl's asn1parse locates it. */
std::string TbsHash(const OruTestFolder& folder, const std::string& certPath)
{
    const std::string der = folder.Path("hash.der");
    if (OruTestRun("openssl x509 -outform DER -in " + OruTestQuote(certPath) + " -out " +
                   OruTestQuote(der)) != 0)
        return "";
    std::string parsed;
    OruTestRun("openssl asn1parse -inform DER -in " + OruTestQuote(der), &parsed);
    std::smatch match;
    const std::regex tbs(R"((\d+):d=1\s+hl=(\d+)\s+l=\s*(\d+)\s+cons)");
    if (!std::regex_search(parsed, match, tbs))
        return "";
    const size_t offset = std::stoul(match[1]);
    const size_t length = std::stoul(match[2]) + std::stoul(match[3]);
    const std::string bytes = OruTestReadFile(der);
    if (offset + length > bytes.size())
        return "";
    const std::string tbsPath = folder.Path("tbs.der");
    OruTestWriteFile(tbsPath, bytes.substr(offset, length));
    std::string digest;
    OruTestRun("openssl dgst -sha256 -r " + OruTestQuote(tbsPath), &digest);
    return digest.substr(0, 64);
}

class CertStoreTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.Ok());
        ASSERT_TRUE(certs_.Ok());
        for (const char* name : kStoreVariables)
        {
            char* value = OruEnv_GetString(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            free(value);
            EXPECT_TRUE(OruEnv_Set(name, nullptr));
        }
        const std::string home = temp_.Path("home");
        data_ = temp_.Path("data");
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(data_);
        EXPECT_TRUE(OruEnv_Set("HOME", home.c_str()));
        EXPECT_TRUE(OruEnv_Set(ORU_ENV_DATA_DIR, data_.c_str()));
        EXPECT_TRUE(OruEnv_Set(ORU_ENV_SYSTEM_DIR, temp_.Path("system").c_str()));
    }
    void TearDown() override
    {
        for (const auto& [name, value] : saved_)
            EXPECT_TRUE(OruEnv_Set(name.c_str(), value ? value->c_str() : nullptr));
    }

    std::string KnownHosts() const { return data_ + "/known_hosts"; }

    /* A self-signed certificate for the common name, loaded. */
    Cert SelfSigned(const std::string& name, std::string* path = nullptr)
    {
        const std::string key = certs_.Path(name + ".key");
        const std::string cert = certs_.Path(name + ".pem");
        if (!OruTestMakeEcKey(key) || !OruTestMakeSelfSigned(key, cert, name))
            return nullptr;
        if (path)
            *path = cert;
        return Cert(OruCert_Load(cert.c_str(), nullptr, nullptr));
    }

    quor::test::TempFolder temp_;
    OruTestFolder certs_;
    std::string data_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct ParseCase
{
    std::string text;
    std::vector<std::string> hosts; /* loaded, in order */
    int result;
};

// Lines load with the default port and port 0 left out, other ports kept, odd lines skipped
// without losing the lines after them, and text after the last line feed ignored.
TEST(CertExceptionTest, ParseBufferCases)
{
    const std::string h = " " + kHashA + "\n";
    const ParseCase cases[] = {
        {"example" + h + "example:4489" + h + "example:4490" + h,
         {"example", "example", "example:4490"},
         1},
        {"a" + h + "\n" + "b" + h, {"a", "b"}, -1},
        {"a" + h + "b " + kHashA, {"a"}, 1},
        {"a " + kHashA.substr(1) + "\nb" + h, {"b"}, -1},
        {"a " + kHashA + "a\nb" + h, {"b"}, -1},
        {"a " + std::string(63, 'a') + "g\nb" + h, {"b"}, -1},
        {"crlf " + kHashA + "\r\n", {"crlf"}, 1},
        {"  spaced   " + kHashA + "  extra tokens\n", {"spaced"}, 1},
        {"zero:0" + h + "empty:" + h + "lead:04489" + h, {"zero", "empty", "lead"}, 1},
        {"wrap:70025" + h + "word:abc" + h, {"wrap:70025", "word:abc"}, 1},
        {"[::1]:4489" + h + "[::1]:5000" + h + "[::1]" + h + "fe80::1:4489" + h,
         {"[::1]", "[::1]:5000", "[::1]", "fe80::1:4489"},
         1},
        {"tab\there" + h + "ok" + h, {"ok"}, -1},
        {"only-host\n" + std::string("ok") + h, {"ok"}, -1},
        {std::string(255, 'x') + h + std::string(256, 'y') + h, {std::string(255, 'x')}, -1},
        {"", {}, -1},
        {"no line feed " + kHashA, {}, -1},
    };
    for (const ParseCase& c : cases)
    {
        List list;
        EXPECT_EQ(c.result, OruCertException_ParseBuffer(&list.head, c.text.c_str())) << c.text;
        EXPECT_EQ(c.hosts, Hosts(list.head)) << c.text;
    }
}

// Upper-case hash digits load, and the list is written back in lower case.
TEST(CertExceptionTest, UpperCaseHashWrittenInLowerCase)
{
    List list;
    std::string upper = kHashB;
    for (char& c : upper)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    ASSERT_EQ(1, OruCertException_ParseBuffer(&list.head, ("host " + upper + "\n").c_str()));
    EXPECT_EQ("host " + kHashB + "\n", Text(list.head));
    size_t length = 0;
    const uint8_t* hash = OruCertException_GetHash(list.head, &length);
    ASSERT_NE(nullptr, hash);
    EXPECT_EQ(32u, length);
    EXPECT_EQ(0x01, hash[0]);
    EXPECT_EQ(0xef, hash[31]);
}

// Linking, unlinking and finding entries of a list.
TEST(CertExceptionTest, ListOperations)
{
    List list;
    const std::string text = "a " + kHashA + "\nb " + kHashA + "\nc " + kHashA + "\n";
    ASSERT_EQ(1, OruCertException_ParseBuffer(&list.head, text.c_str()));
    EXPECT_EQ(3, OruCertException_GetElementCount(list.head));
    OruCertException* a = OruCertException_FindElement(list.head, "a");
    OruCertException* b = OruCertException_FindElement(list.head, "b");
    OruCertException* c = OruCertException_FindElement(list.head, "c");
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(nullptr, OruCertException_FindElement(list.head, "A"));
    EXPECT_EQ(nullptr, OruCertException_FindPrev(list.head, a));
    EXPECT_EQ(a, OruCertException_FindPrev(list.head, b));
    EXPECT_EQ(c, OruCertException_FindLast(list.head));

    OruCertException_Remove(&list.head, b);
    EXPECT_EQ((std::vector<std::string>{"a", "c"}), Hosts(list.head));
    EXPECT_EQ(nullptr, OruCertException_GetNext(b));
    OruCertException_Append(&list.head, b);
    OruCertException_Append(&list.head, a); /* already linked: stays */
    EXPECT_EQ((std::vector<std::string>{"a", "c", "b"}), Hosts(list.head));
    OruCertException_Remove(&list.head, a);
    OruCertException_Free(a);
    EXPECT_EQ((std::vector<std::string>{"c", "b"}), Hosts(list.head));

    OruCertException* fresh = OruCertException_New();
    ASSERT_NE(nullptr, fresh);
    EXPECT_STREQ("", OruCertException_GetHostname(fresh));
    EXPECT_EQ(0, OruCertException_SetNext(fresh, nullptr));
    OruCertException_Free(fresh);
}

// NULL arguments give the documented defaults.
TEST(CertExceptionTest, NullArguments)
{
    EXPECT_EQ(-1, OruCertException_ParseLine(nullptr, "a b"));
    EXPECT_EQ(-1, OruCertException_ParseBuffer(nullptr, "a"));
    EXPECT_EQ(-1, OruCertException_ParseFile(nullptr, "/nonexistent"));
    EXPECT_EQ(nullptr, OruCertException_ListToString(nullptr));
    EXPECT_EQ(-1, OruCertException_WriteToFile(nullptr, "x"));
    EXPECT_EQ(-1, OruCertException_SetNext(nullptr, nullptr));
    EXPECT_EQ(nullptr, OruCertException_GetNext(nullptr));
    EXPECT_EQ(nullptr, OruCertException_GetHostname(nullptr));
    EXPECT_EQ(nullptr, OruCertException_GetHash(nullptr, nullptr));
    EXPECT_EQ(nullptr, OruCertException_FindLast(nullptr));
    EXPECT_EQ(0, OruCertException_GetElementCount(nullptr));
    OruCertException_FreeList(nullptr);
    OruCertException_Free(nullptr);
    EXPECT_EQ(nullptr, OruCertStore_GetCaChain(nullptr));
    EXPECT_EQ(-1, OruCertStore_AddCaChain(nullptr, nullptr));
    EXPECT_EQ(-1, OruCertStore_VerifyCert(nullptr, nullptr, "x"));
    EXPECT_EQ(-1, OruCertStore_AddException(nullptr, nullptr, "x"));
    EXPECT_EQ(-1, OruCertStore_SaveExceptions(nullptr));
    EXPECT_EQ(nullptr, OruCertStore_GetExceptions(nullptr));
    OruCertStore_ReleaseExceptions(nullptr, nullptr);
    OruCertStore_Free(nullptr);
}

// ParseFile replaces the list with the file's lines; a missing file gives -1 and an empty list.
TEST_F(CertStoreTest, ParseFileReplacesTheList)
{
    List list;
    ASSERT_EQ(1, OruCertException_ParseBuffer(&list.head, ("old " + kHashA + "\n").c_str()));
    const std::string path = temp_.Path("hosts");
    quor::test::WriteText(path, "new " + kHashB + "\n");
    EXPECT_EQ(1, OruCertException_ParseFile(&list.head, path.c_str()));
    EXPECT_EQ((std::vector<std::string>{"new"}), Hosts(list.head));
    EXPECT_EQ(-1, OruCertException_ParseFile(&list.head, temp_.Path("missing").c_str()));
    EXPECT_EQ(nullptr, list.head);
}

// An accepted certificate is written as host and openssl's TBS hash, owner-only, and is trusted
// again for the same host (default port or not) but not for another case or port.
TEST_F(CertStoreTest, AcceptedCertificateIsFoundAgain)
{
    std::string path;
    Cert cert = SelfSigned("example", &path);
    ASSERT_TRUE(cert);
    const std::string hash = TbsHash(certs_, path);
    ASSERT_EQ(64u, hash.size());

    Store store(OruCertStore_New());
    ASSERT_TRUE(store);
    EXPECT_EQ(-1, OruCertStore_VerifyCert(store.get(), cert.get(), "example"));
    ASSERT_EQ(1, OruCertStore_AddException(store.get(), cert.get(), "example:4489"));
    EXPECT_EQ("example " + hash + "\n", quor::test::ReadText(KnownHosts()));
    struct stat info = {};
    ASSERT_EQ(0, stat(KnownHosts().c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777u);

    const struct
    {
        const char* host;
        int result;
    } cases[] = {{"example", 0},  {"example:4489", 0},  {"example:0", 0},
                 {"Example", -1}, {"example:4490", -1}, {"example.org", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(c.result, OruCertStore_VerifyCert(store.get(), cert.get(), c.host)) << c.host;

    /* Another certificate for the same host is not trusted. */
    Cert other = SelfSigned("other");
    ASSERT_TRUE(other);
    EXPECT_EQ(-1, OruCertStore_VerifyCert(store.get(), other.get(), "example"));

    /* A new store reads the file back. */
    store.reset(OruCertStore_New());
    ASSERT_TRUE(store);
    EXPECT_EQ(0, OruCertStore_VerifyCert(store.get(), cert.get(), "example"));
}

// The verdict tells a host never trusted from a host whose trusted certificate was replaced.
TEST_F(CertStoreTest, VerdictUnknownChangedTrusted)
{
    Cert trusted = SelfSigned("trusted");
    Cert replaced = SelfSigned("replaced");
    ASSERT_TRUE(trusted && replaced);
    Store store(OruCertStore_New());
    ASSERT_TRUE(store);
    ASSERT_EQ(1, OruCertStore_AddException(store.get(), trusted.get(), "host"));
    const struct
    {
        OruCert* cert;
        const char* host;
        OruCertVerdict verdict;
    } cases[] = {
        {trusted.get(), "host", ORU_CERT_VERDICT_TRUSTED},
        {trusted.get(), "host:4489", ORU_CERT_VERDICT_TRUSTED},
        {replaced.get(), "host", ORU_CERT_VERDICT_CHANGED},
        {replaced.get(), "host:0", ORU_CERT_VERDICT_CHANGED},
        {replaced.get(), "host:5000", ORU_CERT_VERDICT_UNKNOWN},
        {trusted.get(), "other", ORU_CERT_VERDICT_UNKNOWN},
        {nullptr, "host", ORU_CERT_VERDICT_UNKNOWN},
        {trusted.get(), nullptr, ORU_CERT_VERDICT_UNKNOWN},
    };
    for (const auto& c : cases)
    {
        const char* host = c.host ? c.host : "(null)";
        EXPECT_EQ(c.verdict, OruCertStore_CheckCert(store.get(), c.cert, c.host)) << host;
        EXPECT_EQ(c.verdict == ORU_CERT_VERDICT_TRUSTED ? 0 : -1,
                  OruCertStore_VerifyCert(store.get(), c.cert, c.host))
            << host;
    }
    EXPECT_EQ(ORU_CERT_VERDICT_UNKNOWN, OruCertStore_CheckCert(nullptr, trusted.get(), "host"));
}

// A host with a port other than 4489 keeps it, in the file and in the lookup.
TEST_F(CertStoreTest, OtherPortIsKept)
{
    Cert cert = SelfSigned("ported");
    ASSERT_TRUE(cert);
    Store store(OruCertStore_New());
    ASSERT_EQ(1, OruCertStore_AddException(store.get(), cert.get(), "host:5000"));
    ASSERT_EQ(1, OruCertStore_AddException(store.get(), cert.get(), "[fd00::1]:4489"));
    EXPECT_EQ(0, OruCertStore_VerifyCert(store.get(), cert.get(), "host:5000"));
    EXPECT_EQ(-1, OruCertStore_VerifyCert(store.get(), cert.get(), "host"));
    EXPECT_EQ(0, OruCertStore_VerifyCert(store.get(), cert.get(), "[fd00::1]"));
    const std::string text = quor::test::ReadText(KnownHosts());
    EXPECT_EQ(0u, text.find("host:5000 "));
    EXPECT_NE(std::string::npos, text.find("\n[fd00::1] "));
}

// Accepting again for a host replaces its exception and moves it to the end of the file.
TEST_F(CertStoreTest, AddingAgainReplacesAndMovesToTheEnd)
{
    std::string pathA, pathB;
    Cert a = SelfSigned("a", &pathA);
    Cert b = SelfSigned("b", &pathB);
    ASSERT_TRUE(a && b);
    Store store(OruCertStore_New());
    ASSERT_EQ(1, OruCertStore_AddException(store.get(), a.get(), "one"));
    ASSERT_EQ(1, OruCertStore_AddException(store.get(), a.get(), "two"));
    ASSERT_EQ(1, OruCertStore_AddException(store.get(), b.get(), "one"));
    EXPECT_EQ("two " + TbsHash(certs_, pathA) + "\none " + TbsHash(certs_, pathB) + "\n",
              quor::test::ReadText(KnownHosts()));
    EXPECT_EQ(-1, OruCertStore_VerifyCert(store.get(), a.get(), "one"));
    EXPECT_EQ(0, OruCertStore_VerifyCert(store.get(), b.get(), "one"));
}

// Hosts that would break the line format or not fit are refused and nothing changes.
TEST_F(CertStoreTest, UnfitHostsAreRefused)
{
    Cert cert = SelfSigned("refused");
    ASSERT_TRUE(cert);
    Store store(OruCertStore_New());
    ASSERT_EQ(1, OruCertStore_AddException(store.get(), cert.get(), "good"));
    const std::string before = quor::test::ReadText(KnownHosts());
    const std::string hosts[] = {"",          "two words", "line\nbreak",        "carriage\rreturn",
                                 "tab\there", "bell\a",    std::string(256, 'h')};
    for (const std::string& host : hosts)
        EXPECT_EQ(-1, OruCertStore_AddException(store.get(), cert.get(), host.c_str())) << host;
    EXPECT_EQ(before, quor::test::ReadText(KnownHosts()));
    OruCertException* head = OruCertStore_GetExceptions(store.get());
    EXPECT_EQ((std::vector<std::string>{"good"}), Hosts(head));
    OruCertStore_ReleaseExceptions(store.get(), head);
}

// A malformed line in known_hosts does not lose the entries after it.
TEST_F(CertStoreTest, MalformedLineKeepsLaterEntries)
{
    std::string path;
    Cert cert = SelfSigned("late", &path);
    ASSERT_TRUE(cert);
    quor::test::WriteText(KnownHosts(), "early " + kHashA + "\nbroken line\n\nlate " +
                                            TbsHash(certs_, path) + "\n");
    Store store(OruCertStore_New());
    ASSERT_TRUE(store);
    EXPECT_EQ(0, OruCertStore_VerifyCert(store.get(), cert.get(), "late"));
    OruCertException* head = OruCertStore_GetExceptions(store.get());
    EXPECT_EQ((std::vector<std::string>{"early", "late"}), Hosts(head));
    OruCertStore_ReleaseExceptions(store.get(), head);
}

// The lent list can be changed and saved by the borrowing thread; an empty list saves empty.
TEST_F(CertStoreTest, LentListIsStoredBackAndSaved)
{
    quor::test::WriteText(KnownHosts(), "a " + kHashA + "\nb " + kHashB + "\n");
    Store store(OruCertStore_New());
    OruCertException* head = OruCertStore_GetExceptions(store.get());
    OruCertException* a = OruCertException_FindElement(head, "a");
    OruCertException_Remove(&head, a);
    OruCertException_Free(a);
    OruCertStore_ReleaseExceptions(store.get(), head);
    EXPECT_EQ(1, OruCertStore_SaveExceptions(store.get()));
    EXPECT_EQ("b " + kHashB + "\n", quor::test::ReadText(KnownHosts()));

    /* Saving from the borrowing thread while the list is lent. */
    head = OruCertStore_GetExceptions(store.get());
    OruCertException_FreeList(&head);
    OruCertStore_ReleaseExceptions(store.get(), head);
    EXPECT_EQ(1, OruCertStore_SaveExceptions(store.get()));
    EXPECT_EQ("", quor::test::ReadText(KnownHosts()));
    struct stat info = {};
    ASSERT_EQ(0, stat(KnownHosts().c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777u);
}

// A save that cannot write fails and keeps the list in memory.
TEST_F(CertStoreTest, FailedSaveKeepsTheList)
{
    Cert cert = SelfSigned("kept");
    ASSERT_TRUE(cert);
    std::filesystem::create_directories(KnownHosts()); /* a folder where the file should be */
    Store store(OruCertStore_New());
    EXPECT_EQ(-1, OruCertStore_AddException(store.get(), cert.get(), "kept"));
    EXPECT_EQ(-1, OruCertStore_SaveExceptions(store.get()));
    EXPECT_EQ(0, OruCertStore_VerifyCert(store.get(), cert.get(), "kept"));
}

// A certificate issued under the installed CA chain is trusted for its name, with or without a
// port; without the chain it goes to the exception check.
TEST_F(CertStoreTest, CaChainTrustsIssuedCertificates)
{
    OruTestCa ca(certs_.Path("ca"), "Directory CA");
    ASSERT_TRUE(ca.Ok());
    const std::string key = certs_.Path("server.key");
    const std::string leafPath = certs_.Path("server.pem");
    ASSERT_TRUE(OruTestMakeEcKey(key));
    ASSERT_TRUE(ca.Issue("server.example", key, leafPath, -3600, 86400));
    Cert leaf(OruCert_Load(leafPath.c_str(), nullptr, nullptr));
    ASSERT_TRUE(leaf);

    Store store(OruCertStore_New());
    EXPECT_EQ(nullptr, OruCertStore_GetCaChain(store.get()));
    EXPECT_EQ(-1, OruCertStore_VerifyCert(store.get(), leaf.get(), "server.example"));
    OruCert* chain = OruCert_Load(ca.CertPath().c_str(), nullptr, nullptr);
    ASSERT_NE(nullptr, chain);
    EXPECT_EQ(1, OruCertStore_AddCaChain(store.get(), chain));
    EXPECT_EQ(chain, OruCertStore_GetCaChain(store.get()));
    EXPECT_EQ(0, OruCertStore_VerifyCert(store.get(), leaf.get(), "server.example"));
    EXPECT_EQ(0, OruCertStore_VerifyCert(store.get(), leaf.get(), "server.example:5000"));
    EXPECT_EQ(-1, OruCertStore_VerifyCert(store.get(), leaf.get(), "other.example"));

    /* A self-signed certificate is not trusted through the chain. */
    Cert self = SelfSigned("server.example");
    EXPECT_EQ(-1, OruCertStore_VerifyCert(store.get(), self.get(), "server.example"));

    EXPECT_EQ(1, OruCertStore_AddCaChain(store.get(), nullptr));
    EXPECT_EQ(-1, OruCertStore_VerifyCert(store.get(), leaf.get(), "server.example"));
}

// The process-wide store is shared, counted, and freed at its last release; the count never goes
// below 0, and threads may take and release it at once.
TEST_F(CertStoreTest, SingletonIsCounted)
{
    OruCertStore* first = OruCertStore_Get();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, OruCertStore_Get());
    OruCertStore_Release();
    OruCertStore_Release();
    OruCertStore_Release(); /* one too many: nothing happens */

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
    {
        threads.emplace_back(
            []
            {
                for (int i = 0; i < 50; i++)
                {
                    OruCertStore* store = OruCertStore_Get();
                    if (!store)
                        continue;
                    OruCertException* head = OruCertStore_GetExceptions(store);
                    OruCertStore_ReleaseExceptions(store, head);
                    OruCertStore_Release();
                }
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    /* Every user released: the next one makes a fresh store from the file. */
    OruCertStore* again = OruCertStore_Get();
    ASSERT_NE(nullptr, again);
    OruCertStore_Release();
}

} // namespace
