/*
 * The certificate maker's argument vector: the option table, the argument
 * filter that refuses unknown and conflicting arguments before anything is
 * applied, the options applied in table order, the checks of the operation,
 * and the usage text. Runs on the caller's thread; the key and certificate
 * work is in cert_maker_process.cpp.
 */
#include "utils/cert_maker.h"

#include "utils/cert_maker_private.h"
#include "utils/random.h"
#include "utils/string.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <new>
#include <string>

#include <mbedtls/platform_util.h>

#include <winpr/cmdline.h>

namespace
{

constexpr DWORD kFlag = COMMAND_LINE_VALUE_FLAG;
constexpr DWORD kValue = COMMAND_LINE_VALUE_REQUIRED;

/* Dash options with the value as the next argument. The parser's own error
 * lines are silenced: every refusal prints our own text. */
constexpr DWORD kParseFlags =
    COMMAND_LINE_SIGIL_DASH | COMMAND_LINE_SEPARATOR_SPACE | COMMAND_LINE_SILENCE_PARSER;

/* Name, flags, value shown in the usage, default, value, index, alias, help. */
const COMMAND_LINE_ARGUMENT_A kOptionTemplate[] = {
    {"self-signed", kFlag, nullptr, nullptr, nullptr, -1, nullptr,
     "Indicates if the certificate is self-signed."},
    {"csr", kFlag, nullptr, nullptr, nullptr, -1, nullptr,
     "Indicate that the file to create or analyze is a certificate signing request."},
    {"certificate-authority", kFlag, nullptr, nullptr, nullptr, -1, nullptr,
     "Specifies that the generated certificate is a certificate authority."},
    {"keysize", kValue, "<size>", nullptr, nullptr, -1, "ks",
     "Number of bits for encoding <1024|2048|4096|...>. Default 2048 for a csr. 4096 for a ca"},
    {"encoding", kValue, "<pem|der>", nullptr, nullptr, -1, nullptr,
     "Type of encoding (pem or der). Default der."},
    {"algorithm", kValue, "<none|md5|sha1|sha256|sha384|sha512>", nullptr, nullptr, -1, nullptr,
     "Encryption algorithm. Default sha256."},
    {"verbose", kFlag, nullptr, nullptr, nullptr, -1, nullptr, "Prints the progression."},
    {"live", kFlag, nullptr, nullptr, nullptr, -1, nullptr,
     "Generate certificate live in memory when used as a library."},
    {"rdp", kFlag, nullptr, nullptr, nullptr, -1, nullptr,
     "Generate certificate with required settings for RDP usage."},
    {"cn", kValue, nullptr, nullptr, nullptr, -1, nullptr, "Common name"},
    {"organization", kValue, nullptr, nullptr, nullptr, -1, nullptr, "Organization name"},
    {"name", kValue, "<name>", nullptr, nullptr, -1, nullptr,
     "Specifies the subject's certificate name. This name must conform to the X.509 standard. "
     "The simplest method is to specify the name in double quotes, preceded by CN=; for "
     "example, -n \"CN=myName\"."},
    {"begin-date", kValue, nullptr, nullptr, nullptr, -1, "not-before",
     "Specifies the start of the validity period. Format \"yyyy-MM-dd[ hh:mm:ss]\". Defaults to "
     "the current date."},
    {"end-date", kValue, nullptr, nullptr, nullptr, -1, "not-after",
     "Specifies the end of the validity period. Format \"yyyy-MM-dd[ hh:mm:ss]\". Default: 3 "
     "years from now."},
    {"days", kValue, "<number>", nullptr, nullptr, -1, nullptr,
     "Adds the duration, in days, of the certificate validity period."},
    {"months", kValue, "<number>", nullptr, nullptr, -1, nullptr,
     "Adds the duration, in months, of the certificate validity period."},
    {"years", kValue, "<number>", nullptr, nullptr, -1, nullptr,
     "Adds the duration, in years, of the certificate validity period."},
    {"in", kValue, nullptr, nullptr, nullptr, -1, nullptr,
     "Input file. Can be either certificate to analyze or the csr file, depending of the "
     "operation."},
    {"in-encoding", kValue, nullptr, nullptr, nullptr, -1, nullptr,
     "Type of the encoding (pem or der). Default der"},
    {"out", kValue, nullptr, nullptr, nullptr, -1, nullptr,
     "Filename of the newly created certificate or the certificate signing request, depending "
     "of the operation."},
    {"subject-key", kValue, nullptr, nullptr, nullptr, -1, nullptr, ""},
    {"subject-pwd", kValue, nullptr, nullptr, nullptr, -1, nullptr, ""},
    {"issuer-name", kValue, nullptr, nullptr, nullptr, -1, nullptr, "Issuer's name."},
    {"issuer-cert", kValue, nullptr, nullptr, nullptr, -1, nullptr,
     "Issuer's certificate filename."},
    {"issuer-key", kValue, "<keyName>", nullptr, nullptr, -1, nullptr, "Issuer's key filename"},
    {"serial", kValue, nullptr, nullptr, nullptr, -1, nullptr,
     "Serial number of the certfificate [0..2^32-1]. Default random value."},
    {"max-pathlen-constraint", kValue, nullptr, nullptr, nullptr, -1, nullptr,
     "Specifies the constraint for the maximum depth quantity of certificate from a signing "
     "authority up to the certificate. Default 1."},
    {"key-usage", kValue, nullptr, nullptr, nullptr, -1, nullptr, "MBEDTLS_X509_KU flags."},
    {"ns-cert-type", kValue, nullptr, nullptr, nullptr, -1, nullptr,
     "MBEDTLS_X509_NS_CERT_TYPE flags."},
    {"?", kFlag, nullptr, nullptr, nullptr, -1, "help", "Print help."},
    {nullptr, 0, nullptr, nullptr, nullptr, -1, nullptr, nullptr},
};

using OptionTable = std::array<COMMAND_LINE_ARGUMENT_A, std::size(kOptionTemplate)>;

struct NamedBit
{
    const char* name;
    uint8_t bit;
};

/* Matched by containment in this order. */
const NamedBit kKeyUsages[] = {
    {"digital-signature", 0x80}, {"non-repudiation", 0x40}, {"key-encipherment", 0x20},
    {"data-encipherment", 0x10}, {"key-agreement", 0x08},   {"key-cert-sign", 0x04},
    {"crl-sign", 0x02},
};

/* The longer names come first so that "email-ca" does not count as
 * "email", nor "object-signing-ca" as "object-signing". */
const NamedBit kNsCertTypes[] = {
    {"ssl-client", 0x80}, {"ssl-server", 0x40},        {"email-ca", 0x02},       {"email", 0x20},
    {"ssl-ca", 0x04},     {"object-signing-ca", 0x01}, {"object-signing", 0x10},
};

struct NamedDigest
{
    const char* name;
    int digest;
};

const NamedDigest kDigests[] = {{"none", 0},   {"md5", 3},    {"sha1", 4},
                                {"sha256", 6}, {"sha384", 7}, {"sha512", 8}};

/* Key sizes the maker agrees to generate. */
constexpr long kMinKeySize = 1024;
constexpr long kMaxKeySize = 8192;
/* Largest step of days, months or years, so that calendar arithmetic stays
 * inside int. */
constexpr long kMaxDuration = 1000000;

/* ---- The argument filter ---- */

struct FilterContext
{
    int operation = ORU_MAKECERT_CREATE;
    bool refused = false;
};

/* The row that the dash argument names by its name or alias, or NULL. */
const COMMAND_LINE_ARGUMENT_A* FindRow(const char* argument)
{
    if (!argument || argument[0] != '-')
        return nullptr;
    const char* name = argument + 1;
    for (const COMMAND_LINE_ARGUMENT_A& row : kOptionTemplate)
    {
        if (!row.Name)
            break;
        if (strcmp(row.Name, name) == 0 || (row.Alias && strcmp(row.Alias, name) == 0))
            return &row;
    }
    return nullptr;
}

bool RowIs(const COMMAND_LINE_ARGUMENT_A* row, const char* name)
{
    return row && strcmp(row->Name, name) == 0;
}

/* TRUE when an argument other than the one at skip names the option. Only
 * dash arguments count: a value that merely holds the word is no option. */
bool OtherArgumentNames(int argc, LPSTR* argv, int skip, const char* name)
{
    for (int i = 1; i < argc; i++)
    {
        if (i != skip && RowIs(FindRow(argv[i]), name))
            return true;
    }
    return false;
}

/* "yyyy-MM-dd" or "yyyy-MM-dd hh:mm:ss"; a digit is accepted at a separator
 * position too. */
bool IsDateText(const char* text)
{
    if (!text)
        return false;
    const size_t length = strlen(text);
    if (length != 10 && length != 19)
        return false;
    for (size_t i = 0; i < length; i++)
    {
        const char c = text[i];
        if (isdigit(static_cast<unsigned char>(c)))
            continue;
        const bool separator = ((i == 4 || i == 7) && c == '-') || (i == 10 && c == ' ') ||
                               ((i == 13 || i == 16) && c == ':');
        if (!separator)
            return false;
    }
    return true;
}

int ParseOperation(const char* text)
{
    static const char* const kOperations[] = {"create", "sign", "info", "help"};
    for (int i = 0; i < 4; i++)
    {
        if (strstr(text, kOperations[i]))
            return i;
    }
    return -1;
}

/* Runs on each argument before the parser sees it: 1 consumes the
 * operation, 0 lets the parser read the option, -1 refuses. */
int FilterArgument(void* context, int index, int argc, LPSTR* argv)
{
    FilterContext* filter = static_cast<FilterContext*>(context);
    const char* argument = argv[index];
    if (argument[0] != '-')
    {
        if (index == 1)
        {
            filter->operation = ParseOperation(argument);
            if (filter->operation >= 0)
                return 1;
            printf("Error. Unknown operation '%s'.\n", argument);
        }
        else
            printf("Error. Unknown argument '%s'.\n", argument);
        filter->refused = true;
        return -1;
    }

    const COMMAND_LINE_ARGUMENT_A* row = FindRow(argument);
    if (!row)
    {
        printf("Error. Unknown argument '%s'.\n", argument);
        filter->refused = true;
        return -1;
    }
    const char* value = index + 1 < argc ? argv[index + 1] : nullptr;
    if (RowIs(row, "begin-date") && value && !IsDateText(value))
    {
        printf("Error. begin-date Date format is invalid. yyyy-MM-dd hh:mm:ss expected.\n");
        filter->refused = true;
        return -1;
    }
    if (RowIs(row, "end-date") && value && !IsDateText(value))
    {
        printf("Error: end-date Date format is invalid. yyyy-MM-dd hh:mm:ss expected.\n");
        filter->refused = true;
        return -1;
    }
    if ((RowIs(row, "days") || RowIs(row, "months") || RowIs(row, "years")) &&
        OtherArgumentNames(argc, argv, index, "end-date"))
    {
        printf("Error. 'end-date' cannot be specified alongside 'days', 'months' nor 'years'.\n");
        filter->refused = true;
        return -1;
    }
    if ((RowIs(row, "cn") || RowIs(row, "organization")) &&
        OtherArgumentNames(argc, argv, index, "name"))
    {
        printf("Error. 'name' cannot be specified alongside 'cn' nor 'organization'.\n");
        filter->refused = true;
        return -1;
    }
    return 0;
}

/* ---- Usage ---- */

void PrintUsage()
{
    printf("Usage: QuorCert [operation] [options]\n");
    printf("%-15s\t%s\t%s\n", "operation:", "<create|request|sign|info|help>", "Default: create.");
    printf("\t%-15s\t%s\n", "create", "Create a certificate or a certificate signing request.");
    printf("\t%-15s\t%s\n", "sign", "Sign a certificate.");
    printf("\t%-15s\t%s\n", "info", "Print the informations of a given certificate.");
    printf("\t%-15s\t%s\n", "help", "Print help.");
    printf("options:\n");
    for (const COMMAND_LINE_ARGUMENT_A& row : kOptionTemplate)
    {
        if (!row.Name)
            break;
        if (row.Flags & COMMAND_LINE_VALUE_FLAG)
        {
            printf(" -%-15s\t%s\n", row.Name, row.Text);
            continue;
        }
        printf(" -%-15s", row.Name);
        if (row.Format)
            printf(" %s", row.Format);
        printf("\t%s\n", row.Text);
    }
}

/* ---- Applying the options ---- */

bool ReplaceText(char** field, const char* value)
{
    char* copy = value ? strdup(value) : nullptr;
    if (value && !copy)
        return false;
    free(*field);
    *field = copy;
    return true;
}

void FreeSecret(char** field)
{
    if (*field)
        mbedtls_platform_zeroize(*field, strlen(*field));
    free(*field);
    *field = nullptr;
}

/* Appends "<key>=<value>" to the subject name, after a ',' when it already
 * holds something. A ',' inside the value is escaped, so that a name such
 * as a machine name can never add attributes of its own. */
bool AppendSubject(OruMakeCert* maker, const char* key, const char* value)
{
    std::string name = maker->subjectName ? maker->subjectName : "";
    if (!name.empty())
        name += ",";
    name += key;
    name += "=";
    for (const char* c = value; *c; c++)
    {
        if (*c == ',')
            name += '\\';
        name += *c;
    }
    return ReplaceText(&maker->subjectName, name.c_str());
}

/* Normalises the calendar fields as UTC; FALSE when they cannot be. */
bool NormaliseUtc(struct tm* time)
{
    time->tm_isdst = 0;
    const time_t seconds = timegm(time);
    struct tm normal = {};
    if (!gmtime_r(&seconds, &normal))
        return false;
    *time = normal;
    return true;
}

int FieldOf(const char* text, size_t at, size_t count)
{
    int value = 0;
    for (size_t i = 0; i < count; i++)
        value = value * 10 +
                (isdigit(static_cast<unsigned char>(text[at + i])) ? text[at + i] - '0' : 0);
    return value;
}

/* The validity date of a checked text: midnight unless it gives the time. */
bool ParseDate(const char* text, struct tm* out)
{
    if (!IsDateText(text))
        return false;
    struct tm time = {};
    time.tm_year = FieldOf(text, 0, 4) - 1900;
    time.tm_mon = FieldOf(text, 5, 2) - 1;
    time.tm_mday = FieldOf(text, 8, 2);
    if (strlen(text) == 19)
    {
        time.tm_hour = FieldOf(text, 11, 2);
        time.tm_min = FieldOf(text, 14, 2);
        time.tm_sec = FieldOf(text, 17, 2);
    }
    if (!NormaliseUtc(&time))
        return false;
    *out = time;
    return true;
}

bool ParseNumber(const char* text, long minimum, long maximum, long* out)
{
    long value = 0;
    if (!text || !*text || !OruString_ConvertToLong(text, &value))
        return false;
    if (value < minimum || value > maximum)
        return false;
    *out = value;
    return true;
}

/* Adds a number of days, months or years to the end time, which starts as
 * the start time when it was not set. */
bool AddDuration(OruMakeCert* maker, const char* unit, const char* text)
{
    long amount = 0;
    if (!ParseNumber(text, -kMaxDuration, kMaxDuration, &amount))
        return false;
    if (!maker->endSet)
    {
        maker->endTime = maker->startTime;
        maker->endSet = true;
    }
    if (strcmp(unit, "days") == 0)
        maker->endTime.tm_mday += static_cast<int>(amount);
    else if (strcmp(unit, "months") == 0)
        maker->endTime.tm_mon += static_cast<int>(amount);
    else
        maker->endTime.tm_year += static_cast<int>(amount);
    return NormaliseUtc(&maker->endTime);
}

bool MatchBit(const NamedBit* table, size_t count, const char* value, uint8_t* bits)
{
    for (size_t i = 0; i < count; i++)
    {
        if (strstr(value, table[i].name))
        {
            *bits = static_cast<uint8_t>(*bits | table[i].bit);
            return true;
        }
    }
    return false;
}

/* A serial the maker accepts: 1 to 31 decimal digits, not zero. */
bool IsSerialText(const char* text)
{
    const size_t length = strlen(text);
    if (length == 0 || length >= ORU_MAKECERT_SERIAL_SIZE || !OruString_IsAllDigits(text))
        return false;
    return strspn(text, "0") != length;
}

/* Applies one present option; FALSE after printing why it was refused. */
bool ApplyOption(OruMakeCert* maker, const COMMAND_LINE_ARGUMENT_A& row, bool* printUsage)
{
    const char* name = row.Name;
    const char* value = (row.Flags & COMMAND_LINE_VALUE_REQUIRED) ? row.Value : nullptr;
    if (strcmp(name, "self-signed") == 0)
        maker->selfSigned = 1;
    else if (strcmp(name, "csr") == 0)
        maker->csr = 1;
    else if (strcmp(name, "certificate-authority") == 0)
    {
        maker->selfSigned = 1;
        maker->certificateAuthority = 1;
        maker->keySize = 4096;
    }
    else if (strcmp(name, "verbose") == 0)
        maker->verbose = 1;
    else if (strcmp(name, "live") == 0)
        maker->live = 1;
    else if (strcmp(name, "rdp") == 0)
        maker->keyUsage = static_cast<uint8_t>(maker->keyUsage | 0x30);
    else if (strcmp(name, "keysize") == 0)
    {
        long bits = 0;
        if (!ParseNumber(value, kMinKeySize, kMaxKeySize, &bits))
        {
            printf("Error. Invalid keysize provided.\n");
            return false;
        }
        maker->keySize = static_cast<int>(bits);
    }
    else if (strcmp(name, "encoding") == 0)
    {
        if (strcmp(value, "der") == 0)
            maker->encoding = ORU_MAKECERT_DER;
        else if (strcmp(value, "pem") == 0)
            maker->encoding = ORU_MAKECERT_PEM;
        else
        {
            printf("Error. Invalid encoding provided.\n");
            return false;
        }
    }
    else if (strcmp(name, "algorithm") == 0)
    {
        for (const NamedDigest& digest : kDigests)
        {
            if (strcmp(value, digest.name) == 0)
            {
                maker->digest = digest.digest;
                return true;
            }
        }
        printf("Error. Invalid algorithm provided.\n");
        return false;
    }
    else if (strcmp(name, "cn") == 0)
        return AppendSubject(maker, "CN", value);
    else if (strcmp(name, "organization") == 0)
        return AppendSubject(maker, "O", value);
    else if (strcmp(name, "name") == 0)
        return ReplaceText(&maker->subjectName, value);
    else if (strcmp(name, "begin-date") == 0)
        return ParseDate(value, &maker->startTime);
    else if (strcmp(name, "end-date") == 0)
    {
        maker->endSet = ParseDate(value, &maker->endTime);
        return maker->endSet;
    }
    else if (strcmp(name, "days") == 0 || strcmp(name, "months") == 0 || strcmp(name, "years") == 0)
    {
        if (!AddDuration(maker, name, value))
        {
            printf("Error. Invalid %s provided.\n", name);
            return false;
        }
    }
    else if (strcmp(name, "in") == 0)
        return ReplaceText(&maker->inputFile, value);
    else if (strcmp(name, "out") == 0)
        return ReplaceText(&maker->outputFile, value);
    else if (strcmp(name, "issuer-name") == 0)
        return ReplaceText(&maker->issuerName, value);
    else if (strcmp(name, "issuer-cert") == 0)
        return ReplaceText(&maker->issuerCertFile, value);
    else if (strcmp(name, "issuer-key") == 0)
        return ReplaceText(&maker->issuerKeyFile, value);
    else if (strcmp(name, "subject-key") == 0)
        return ReplaceText(&maker->subjectKeyFile, value);
    else if (strcmp(name, "subject-pwd") == 0)
    {
        FreeSecret(&maker->subjectKeyPassword);
        return ReplaceText(&maker->subjectKeyPassword, value);
    }
    else if (strcmp(name, "serial") == 0)
    {
        if (!IsSerialText(value))
        {
            printf("Error. Invalid serial provided.\n");
            return false;
        }
        snprintf(maker->serial, sizeof(maker->serial), "%s", value);
    }
    else if (strcmp(name, "max-pathlen-constraint") == 0)
    {
        long depth = 0;
        if (!ParseNumber(value, -1, 127, &depth))
        {
            printf("Error. Invalid max-pathlen-constraint provided.\n");
            return false;
        }
        maker->maxPathLen = static_cast<int>(depth);
    }
    else if (strcmp(name, "key-usage") == 0)
    {
        if (!MatchBit(kKeyUsages, std::size(kKeyUsages), value, &maker->keyUsage))
        {
            printf("Error. Invalid key-usage provided.\n");
            return false;
        }
    }
    else if (strcmp(name, "ns-cert-type") == 0)
    {
        if (!MatchBit(kNsCertTypes, std::size(kNsCertTypes), value, &maker->nsCertType))
        {
            printf("Error. Invalid ns-cert-type provided.\n");
            return false;
        }
    }
    else if (strcmp(name, "?") == 0)
    {
        *printUsage = true;
        return false;
    }
    /* "in-encoding" changes nothing: the readers tell PEM from DER. */
    return true;
}

/* The checks of the create operation after the options; FALSE after
 * printing why. */
bool CheckCreate(OruMakeCert* maker)
{
    bool ok = true;
    if (!maker->live && !maker->outputFile)
    {
        printf("Error. 'live' flag or 'out' option is required.\n");
        ok = false;
    }
    if (!maker->selfSigned && !maker->csr && !maker->inputFile && !maker->subjectKeyFile &&
        !maker->subjectKeyPassword)
    {
        printf("Error. Either the 'in' certificate signing request file or the 'subject-key' and "
               "the 'subject-pwd' are mandatory for a non-self signed certificate. Or use "
               "'self-signed' in order to self-sign your certificate.\n");
        ok = false;
    }
    else if (!maker->selfSigned && !maker->csr)
    {
        /* A certificate that is neither self-signed nor a request is signed
         * by the issuer's key. */
        if (!maker->issuerCertFile)
        {
            printf("Error. 'issuer-cert' ca certificate required.\n");
            ok = false;
        }
        if (!maker->issuerKeyFile)
        {
            printf("Error. 'issuer-key' ca private key required.\n");
            ok = false;
        }
    }
    if (!maker->endSet)
    {
        maker->endTime = maker->startTime;
        maker->endTime.tm_year += 3;
        maker->endSet = NormaliseUtc(&maker->endTime);
    }
    if (maker->csr && !maker->subjectName)
    {
        printf("Error. The 'name' is mandatory for a certificate signing request.\n");
        ok = false;
    }
    return ok;
}

void CheckSign(const OruMakeCert* maker)
{
    if (!maker->inputFile)
        printf("Error. 'in' argument mandatory. csr file required.");
    if (!maker->outputFile)
        printf("Error. 'out' certificate filename (without extension) required.");
    if (!maker->issuerCertFile)
        printf("Error. 'issuer-cert' ca certificate required.");
    if (!maker->issuerKeyFile)
        printf("Error. 'issuer-key' ca private key required.");
}

/* The program's random source as an entropy source of the collector. */
int RandomSource(void*, unsigned char* output, size_t length, size_t* produced)
{
    if (!OruRandom_Bytes(output, length))
        return MBEDTLS_ERR_ENTROPY_SOURCE_FAILED;
    *produced = length;
    return 0;
}

OruMakeCert* NewMaker()
{
    OruMakeCert* maker = new (std::nothrow) OruMakeCert();
    if (!maker)
        return nullptr;
    maker->operation = ORU_MAKECERT_CREATE;
    maker->keySize = 2048;
    maker->encoding = ORU_MAKECERT_PEM;
    maker->digest = 6;
    maker->maxPathLen = 1;
    const time_t now = time(nullptr);
    gmtime_r(&now, &maker->startTime);
    mbedtls_entropy_init(&maker->entropy);
    mbedtls_ctr_drbg_init(&maker->drbg);
    mbedtls_mpi_init(&maker->serialNumber);
    mbedtls_pk_init(&maker->key);
    mbedtls_x509write_crt_init(&maker->certWriter);
    mbedtls_x509write_csr_init(&maker->csrWriter);
    if (mbedtls_entropy_add_source(&maker->entropy, RandomSource, nullptr, 32,
                                   MBEDTLS_ENTROPY_SOURCE_STRONG) != 0)
    {
        OruMakeCert_Free(maker);
        return nullptr;
    }
    return maker;
}

} // namespace

OruMakeCert* OruMakeCert_New(int argc, const char* const* argv)
{
    if (argc < 1 || !argv)
    {
        PrintUsage();
        return nullptr;
    }
    /* The parser keeps pointers into the vector, so it works on our copy. */
    std::vector<std::string> copies(argv, argv + argc);
    std::vector<char*> vector;
    for (std::string& copy : copies)
        vector.push_back(copy.data());

    OruMakeCert* maker = NewMaker();
    if (!maker)
        return nullptr;

    OptionTable table;
    std::copy(std::begin(kOptionTemplate), std::end(kOptionTemplate), table.begin());
    CommandLineClearArgumentsA(table.data());
    FilterContext filter;
    const int status =
        argc > 1 ? CommandLineParseArgumentsA(argc, vector.data(), table.data(), kParseFlags,
                                              &filter, FilterArgument, nullptr)
                 : -1;
    maker->operation = filter.operation;
    if (argc <= 1 || filter.refused || status < 0 || maker->operation == ORU_MAKECERT_HELP)
    {
        PrintUsage();
        OruMakeCert_Free(maker);
        return nullptr;
    }

    bool ok = true;
    bool printUsage = false;
    for (const COMMAND_LINE_ARGUMENT_A& row : table)
    {
        if (row.Name && (row.Flags & COMMAND_LINE_ARGUMENT_PRESENT))
            ok = ApplyOption(maker, row, &printUsage) && ok;
    }
    if (printUsage)
        PrintUsage();

    if (ok && maker->operation == ORU_MAKECERT_CREATE)
        ok = CheckCreate(maker);
    else if (ok)
    {
        if (maker->operation == ORU_MAKECERT_SIGN)
            CheckSign(maker);
        fputs("unimplemented operation\n", stderr);
        ok = false;
    }
    if (!ok)
    {
        OruMakeCert_Free(maker);
        return nullptr;
    }
    return maker;
}

BOOL OruMakeCert_SetOutputFileName(OruMakeCert* maker, const char* name)
{
    if (!maker)
        return FALSE;
    return ReplaceText(&maker->outputFile, name) ? TRUE : FALSE;
}

void OruMakeCert_Free(OruMakeCert* maker)
{
    if (!maker)
        return;
    free(maker->subjectName);
    free(maker->inputFile);
    free(maker->outputFile);
    free(maker->issuerName);
    free(maker->issuerCertFile);
    free(maker->issuerKeyFile);
    free(maker->subjectKeyFile);
    FreeSecret(&maker->subjectKeyPassword);
    mbedtls_x509write_crt_free(&maker->certWriter);
    mbedtls_x509write_csr_free(&maker->csrWriter);
    mbedtls_pk_free(&maker->key);
    mbedtls_mpi_free(&maker->serialNumber);
    mbedtls_ctr_drbg_free(&maker->drbg);
    mbedtls_entropy_free(&maker->entropy);
    delete maker;
}
