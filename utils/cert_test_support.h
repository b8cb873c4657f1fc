/*
 * Test helpers for certificate and TLS tests: the temporary folder and file
 * helpers of the test-support library under the names these tests use, a runner
 * for the openssl command-line tool (the independent peer that makes and
 * checks certificates and keys), and a small certificate authority built on
 * "openssl ca" that issues certificates with chosen validity dates, revokes
 * them and makes revocation lists. Used from the test threads only.
 */
#pragma once

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_folder.h"

using OruTestFolder = quor::test::TempFolder;
inline constexpr auto& OruTestReadFile = quor::test::ReadText;
inline constexpr auto& OruTestWriteFile = quor::test::WriteText;

/* A path or argument quoted for the shell. */
inline std::string OruTestQuote(const std::string& text)
{
    std::string out = "'";
    for (char c : text)
    {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

/* Runs a shell command with its standard error joined to its output; the
 * exit status (-1 when it could not run), the output in *output. */
inline int OruTestRun(const std::string& command, std::string* output = nullptr)
{
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    std::string text;
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        text.append(buffer, count);
    const int status = pclose(pipe);
    if (output)
        *output = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* UTCTime text (YYMMDDHHMMSSZ) of now plus the given seconds. */
inline std::string OruTestUtcTime(long long offsetSeconds)
{
    const time_t when = time(nullptr) + static_cast<time_t>(offsetSeconds);
    struct tm t = {};
    gmtime_r(&when, &t);
    char text[32];
    strftime(text, sizeof(text), "%y%m%d%H%M%SZ", &t);
    return text;
}

/* Makes an EC P-256 key (PKCS#8 PEM) at path; true on success. */
inline bool OruTestMakeEcKey(const std::string& path)
{
    return OruTestRun("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
                      OruTestQuote(path)) == 0;
}

/* Makes an RSA key of the given size (PEM) at path; true on success. */
inline bool OruTestMakeRsaKey(const std::string& path, int bits = 2048)
{
    return OruTestRun("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" +
                      std::to_string(bits) + " -out " + OruTestQuote(path)) == 0;
}

/* A self-signed certificate for keyPath with the common name, valid for
 * days, at certPath; true on success. */
inline bool OruTestMakeSelfSigned(const std::string& keyPath, const std::string& certPath,
                                  const std::string& commonName, int days = 365)
{
    return OruTestRun("openssl req -x509 -new -sha256 -key " + OruTestQuote(keyPath) + " -subj " +
                      OruTestQuote("/CN=" + commonName) + " -days " + std::to_string(days) +
                      " -out " + OruTestQuote(certPath)) == 0;
}

/* A certificate authority in its own folder, run through "openssl ca": a
 * self-signed root, or an intermediate issued by another authority. */
class OruTestCa
{
public:
    /* Makes the authority's key, folder files and certificate; Ok() tells
     * whether all of that worked. */
    OruTestCa(const std::string& folder, const std::string& commonName, OruTestCa* issuer = nullptr)
        : folder_(folder)
    {
        std::error_code error;
        std::filesystem::create_directories(folder_ + "/issued", error);
        OruTestWriteFile(folder_ + "/index.txt", "");
        OruTestWriteFile(folder_ + "/serial", "1000\n");
        OruTestWriteFile(folder_ + "/crlnumber", "1000\n");
        OruTestWriteFile(Config(), ConfigText());
        if (!OruTestMakeEcKey(KeyPath()))
            return;
        if (issuer)
            ok_ = issuer->Issue(commonName, KeyPath(), CertPath(), -3600, 3650LL * 86400, true);
        else
            ok_ = OruTestRun("openssl req -x509 -new -sha256 -key " + OruTestQuote(KeyPath()) +
                             " -subj " + OruTestQuote("/CN=" + commonName) +
                             " -days 3650 -config " + OruTestQuote(Config()) +
                             " -extensions ca_ext -out " + OruTestQuote(CertPath())) == 0;
    }

    bool Ok() const { return ok_; }
    std::string KeyPath() const { return folder_ + "/ca.key"; }
    std::string CertPath() const { return folder_ + "/ca.pem"; }

    /* Issues a certificate for the key at keyPath with the common name,
     * valid from now + fromSeconds to now + toSeconds, into certPath (PEM,
     * no text); isCa makes it an authority. True on success. */
    bool Issue(const std::string& commonName, const std::string& keyPath,
               const std::string& certPath, long long fromSeconds, long long toSeconds,
               bool isCa = false)
    {
        const std::string csr = certPath + ".csr";
        if (OruTestRun("openssl req -new -sha256 -key " + OruTestQuote(keyPath) + " -subj " +
                       OruTestQuote("/CN=" + commonName) + " -out " + OruTestQuote(csr)) != 0)
            return false;
        return OruTestRun("openssl ca -batch -notext -config " + OruTestQuote(Config()) +
                          " -cert " + OruTestQuote(CertPath()) + " -keyfile " +
                          OruTestQuote(KeyPath()) + " -in " + OruTestQuote(csr) + " -out " +
                          OruTestQuote(certPath) + " -startdate " + OruTestUtcTime(fromSeconds) +
                          " -enddate " + OruTestUtcTime(toSeconds) + " -extensions " +
                          (isCa ? "ca_ext" : "leaf_ext")) == 0;
    }

    /* Revokes a certificate this authority issued; true on success. */
    bool Revoke(const std::string& certPath)
    {
        return OruTestRun("openssl ca -batch -config " + OruTestQuote(Config()) + " -cert " +
                          OruTestQuote(CertPath()) + " -keyfile " + OruTestQuote(KeyPath()) +
                          " -revoke " + OruTestQuote(certPath)) == 0;
    }

    /* Writes the authority's revocation list (PEM) to crlPath. */
    bool MakeCrl(const std::string& crlPath)
    {
        return OruTestRun("openssl ca -batch -gencrl -config " + OruTestQuote(Config()) +
                          " -cert " + OruTestQuote(CertPath()) + " -keyfile " +
                          OruTestQuote(KeyPath()) + " -out " + OruTestQuote(crlPath)) == 0;
    }

private:
    std::string Config() const { return folder_ + "/ca.cnf"; }
    std::string ConfigText() const
    {
        return "[ ca ]\n"
               "default_ca = oru\n"
               "[ oru ]\n"
               "dir = " +
               folder_ +
               "\n"
               "database = $dir/index.txt\n"
               "new_certs_dir = $dir/issued\n"
               "serial = $dir/serial\n"
               "crlnumber = $dir/crlnumber\n"
               "default_md = sha256\n"
               "default_crl_days = 30\n"
               "policy = policy_any\n"
               "unique_subject = no\n"
               "[ policy_any ]\n"
               "commonName = supplied\n"
               "[ req ]\n"
               "distinguished_name = dn\n"
               "[ dn ]\n"
               "[ leaf_ext ]\n"
               "basicConstraints = CA:FALSE\n"
               "[ ca_ext ]\n"
               "basicConstraints = critical, CA:TRUE\n"
               "keyUsage = critical, keyCertSign, cRLSign\n"
               "subjectKeyIdentifier = hash\n";
    }

    std::string folder_;
    bool ok_ = false;
};
