/*
 * Runs the Sigil functions (service/sigil.h) and the peer identity of the
 * version-3 directory module (service/kiln/identity_helper.h) for the
 * independent Python peer tests/sigil_peer_test.py: one operation per run,
 * its result on standard output, every log record on standard error as
 * "LOG <target>: <text>".
 *
 *   sigil_tool sign KEY_FILE KEY_ID SIGNING_STRING HASH [BUFFER_SIZE]
 *   sigil_tool check CA_FILE REQUEST_FILE CLOCK_DIFF [--key ID PEM_FILE] [--cn NAME]
 *   sigil_tool jwt TOKEN_FILE PEM_FILE CLOCK_DIFF
 *   sigil_tool session TOKEN_FILE PEM_FILE CLOCK_DIFF CLIENT SERVER SESSION
 *   sigil_tool identity PEER_ID CERT_FILE KEY_FILE CLOCK_DIFF URL METHOD
 *              [--now SECONDS] [--request-target VALUE]
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "rtc/curl_helper.h"
#include "service/kiln/identity_helper.h"
#include "service/logging.h"
#include "service/sigil.h"

namespace
{

class StderrLog final : public quor::logging::Log
{
public:
    bool enabled(const quor::logging::Metadata&) const override { return true; }
    void log(const quor::logging::Record& record) const override
    {
        fprintf(stderr, "LOG %.*s: %.*s\n", static_cast<int>(record.metadata.target.size()),
                record.metadata.target.data(), static_cast<int>(record.message.size()),
                record.message.data());
    }
    void flush() const override {}
};

std::string read_file(const char* path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

int usage()
{
    fprintf(stderr, "bad arguments\n");
    return 2;
}

int run_identity(int argc, char** argv)
{
    if (argc < 8)
        return usage();
    std::optional<int64_t> now;
    const char* requestTarget = nullptr;
    for (int i = 8; i + 1 < argc; i += 2)
    {
        if (!strcmp(argv[i], "--now"))
            now = strtoll(argv[i + 1], nullptr, 10);
        else if (!strcmp(argv[i], "--request-target"))
            requestTarget = argv[i + 1];
    }
    auto identity = quor::kiln::IdentityHelper::new_identity(argv[2], argv[3], argv[4]);
    if (!identity)
    {
        printf("ERROR %s\n", identity.error().c_str());
        return 0;
    }
    auto request = quor::curl_helper::CurlHelper::new_with_url(argv[6]);
    if (!request)
        return usage();
    const std::string method = argv[7];
    request->set_method(method == "GET"   ? quor::http::Method::Get
                        : method == "PUT" ? quor::http::Method::Put
                                          : quor::http::Method::Post);
    if (requestTarget)
        request->add_request_header("Request-Target", requestTarget);
    const int64_t diff = strtoll(argv[5], nullptr, 10);
    auto signedOk = now ? identity.value().sign_at(*request, diff, *now)
                        : identity.value().sign_with_clock_correction(*request, diff);
    if (!signedOk)
    {
        printf("ERROR %s\n", signedOk.error().to_string().c_str());
        return 0;
    }
    printf("address %s\n", identity.value().canonical_address().c_str());
    printf("method %s\n", request->get_lowercased_method().value().c_str());
    printf("target %s\n", request->get_target().value().c_str());
    for (const char* name :
         {"request-target", "kiln-peer-certificate", "kiln-peer-id", "authorization"})
        if (request->has_request_header(name))
            printf("header %s: %s\n", name,
                   request->get_header_concatenated_values(name).value().c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    static StderrLog log;
    (void)quor::logging::set_logger(&log);
    quor::logging::set_max_level(quor::logging::LevelFilter::Trace);
    if (argc < 2)
        return usage();
    const std::string op = argv[1];
    if (op == "sign" && argc >= 6)
    {
        const std::string key = read_file(argv[2]);
        SigilHttpSigSignConf conf{argv[3], argv[4], reinterpret_cast<const uint8_t*>(key.data()),
                                  key.size(), static_cast<uint32_t>(atoi(argv[5]))};
        std::vector<char> buffer(argc >= 7 ? static_cast<size_t>(atoi(argv[6])) : 1024, 'X');
        int result = Sigil_HttpSigSign(buffer.data(), buffer.size(), &conf);
        printf("%d\n", result);
        if (result == 1)
            printf("%s\n", buffer.data());
        return 0;
    }
    if (op == "check" && argc >= 5)
    {
        const std::string ca = read_file(argv[2]);
        const std::string request = read_file(argv[3]);
        std::string keyId, keyPem, cn;
        bool keyData = false, withCn = false;
        for (int i = 5; i < argc; i++)
        {
            if (!strcmp(argv[i], "--key") && i + 2 < argc)
            {
                keyData = true;
                keyId = argv[i + 1];
                keyPem = read_file(argv[i + 2]);
                i += 2;
            }
            else if (!strcmp(argv[i], "--cn") && i + 1 < argc)
            {
                withCn = true;
                cn = argv[++i];
            }
        }
        SigilHttpSigCheckArgs args{ca.c_str(),     reinterpret_cast<const uint8_t*>(request.data()),
                                   request.size(), static_cast<uint8_t>(keyData ? 1 : 0),
                                   keyId.c_str(),  keyPem.c_str()};
        SigilExpectedName expected{static_cast<uint8_t>(withCn ? 1 : 0), cn.c_str()};
        printf("%d\n", Sigil_HttpSigCheck(expected, strtoll(argv[4], nullptr, 10), &args));
        return 0;
    }
    if (op == "jwt" && argc >= 5)
    {
        const std::string token = read_file(argv[2]);
        const std::string pem = read_file(argv[3]);
        printf("%d\n", Sigil_JwtCheck(token.c_str(), pem.c_str(), strtoll(argv[4], nullptr, 10)));
        return 0;
    }
    if (op == "session" && argc >= 8)
    {
        const std::string token = read_file(argv[2]);
        const std::string pem = read_file(argv[3]);
        SigilSessionTokenExpected expected{argv[5], argv[6], argv[7]};
        printf("%d\n", Sigil_JwtCheckSessionToken(token.c_str(), pem.c_str(),
                                                  strtoll(argv[4], nullptr, 10), &expected));
        return 0;
    }
    if (op == "identity")
        return run_identity(argc, argv);
    return usage();
}
