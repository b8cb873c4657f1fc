/*
 * The certificate maker's key and certificate work: seeding the generator,
 * making or reading the subject key, building the certificate (self-signed
 * or signed by an issuer) or the signing request, and writing the results.
 * Runs on the maker's thread; the option code is in cert_maker.cpp.
 */
#include "utils/cert_maker.h"

#include "utils/cert_maker_private.h"
#include "utils/file.h"
#include "utils/random.h"

#include <cstdio>
#include <cstring>
#include <string>

#include <mbedtls/md.h>
#include <mbedtls/oid.h>
#include <mbedtls/pem.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa.h>

namespace
{

constexpr int kPublicExponent = 65537;
/* Attempts at a random serial before giving up; a zero draw is retried. */
constexpr int kSerialAttempts = 8;

const char kCertBegin[] = "-----BEGIN CERTIFICATE-----\n";
const char kCertEnd[] = "-----END CERTIFICATE-----\n";
const char kCsrBegin[] = "-----BEGIN CERTIFICATE REQUEST-----\n";
const char kCsrEnd[] = "-----END CERTIFICATE REQUEST-----\n";

/* A buffer wiped when it goes, for anything that held key material. */
class SecretBuffer
{
public:
    SecretBuffer() = default;
    ~SecretBuffer() { mbedtls_platform_zeroize(bytes_, sizeof(bytes_)); }
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;

    unsigned char* Data() { return bytes_; }
    size_t Size() const { return sizeof(bytes_); }

private:
    unsigned char bytes_[ORU_MAKECERT_BUFFER_SIZE] = {};
};

/* A distinguished name in the library's "CN=a,O=b" string form, ',' in
 * values escaped. FALSE for an attribute without a short name or a value
 * that the string form cannot carry (a backslash or a NUL). */
bool NameText(const mbedtls_x509_name* name, std::string* out)
{
    std::string text;
    for (const mbedtls_x509_name* node = name; node; node = node->next)
    {
        if (!node->oid.p)
            continue;
        const char* shortName = nullptr;
        if (mbedtls_oid_get_attr_short_name(&node->oid, &shortName) != 0)
            return false;
        if (!text.empty())
            text += ",";
        text += shortName;
        text += "=";
        for (size_t i = 0; i < node->val.len; i++)
        {
            const char c = static_cast<char>(node->val.p[i]);
            if (c == '\\' || c == '\0')
                return false;
            if (c == ',')
                text += '\\';
            text += c;
        }
    }
    *out = text;
    return true;
}

/* A calendar time as the writer's "YYYYMMDDhhmmss"; FALSE for a year that
 * does not take four digits. */
bool ValidityText(const struct tm& time, char (&text)[64])
{
    const int year = time.tm_year + 1900;
    if (year < 0 || year > 9999)
        return false;
    snprintf(text, sizeof(text), "%04d%02d%02d%02d%02d%02d", year, time.tm_mon + 1, time.tm_mday,
             time.tm_hour, time.tm_min, time.tm_sec);
    return true;
}

bool SetSerial(OruMakeCert* maker)
{
    for (int attempt = 0; maker->serial[0] == '\0' && attempt < kSerialAttempts; attempt++)
    {
        uint8_t bytes[4];
        if (!OruRandom_Bytes(bytes, sizeof(bytes)))
            return false;
        const uint32_t value = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                               (uint32_t{bytes[2]} << 8) | uint32_t{bytes[3]};
        if (value != 0)
            snprintf(maker->serial, sizeof(maker->serial), "%u", value);
    }
    if (maker->serial[0] == '\0')
        return false;
    return mbedtls_mpi_read_string(&maker->serialNumber, 10, maker->serial) == 0;
}

bool GenerateKey(OruMakeCert* maker)
{
    if (mbedtls_pk_setup(&maker->key, mbedtls_pk_info_from_type(MBEDTLS_PK_RSA)) != 0)
        return false;
    if (mbedtls_rsa_gen_key(mbedtls_pk_rsa(maker->key), mbedtls_ctr_drbg_random, &maker->drbg,
                            static_cast<unsigned int>(maker->keySize), kPublicExponent) != 0)
        return false;
    maker->hasPrivateKey = true;
    return true;
}

/* The subject key from -subject-key (decrypted with -subject-pwd). */
bool ReadSubjectKey(OruMakeCert* maker)
{
    if (mbedtls_pk_parse_keyfile(&maker->key, maker->subjectKeyFile, maker->subjectKeyPassword) !=
        0)
    {
        printf("Error. The 'subject-key' cannot be read.\n");
        return false;
    }
    maker->hasPrivateKey = true;
    return true;
}

/* Takes the subject's public key and, unless a name was given, its name from
 * the request file of -in, after checking the request's own signature. */
bool ReadRequest(OruMakeCert* maker, std::string* subject)
{
    mbedtls_x509_csr csr;
    mbedtls_x509_csr_init(&csr);
    bool ok = mbedtls_x509_csr_parse_file(&csr, maker->inputFile) == 0;
    const mbedtls_md_info_t* md = ok ? mbedtls_md_info_from_type(csr.sig_md) : nullptr;
    unsigned char hash[MBEDTLS_MD_MAX_SIZE];
    ok = md && mbedtls_md(md, csr.cri.p, csr.cri.len, hash) == 0 &&
         mbedtls_pk_verify_ext(csr.sig_pk, csr.sig_opts, &csr.pk, csr.sig_md, hash,
                               mbedtls_md_get_size(md), csr.sig.p, csr.sig.len) == 0;
    if (ok)
    {
        SecretBuffer buffer;
        const int length = mbedtls_pk_write_pubkey_der(&csr.pk, buffer.Data(), buffer.Size());
        ok = length > 0 &&
             mbedtls_pk_parse_public_key(&maker->key, buffer.Data() + buffer.Size() - length,
                                         static_cast<size_t>(length)) == 0;
    }
    if (ok)
        ok = maker->subjectName ? true : NameText(&csr.subject, subject);
    mbedtls_x509_csr_free(&csr);
    if (!ok)
        printf("Error. The 'in' certificate signing request cannot be used.\n");
    return ok;
}

/* Loads the issuer's certificate and key, which must belong together. */
bool ReadIssuer(const OruMakeCert* maker, mbedtls_x509_crt* issuer, mbedtls_pk_context* issuerKey,
                std::string* issuerName)
{
    if (mbedtls_x509_crt_parse_file(issuer, maker->issuerCertFile) != 0)
    {
        printf("Error. The 'issuer-cert' cannot be read.\n");
        return false;
    }
    if (mbedtls_pk_parse_keyfile(issuerKey, maker->issuerKeyFile, nullptr) != 0)
    {
        printf("Error. The 'issuer-key' cannot be read.\n");
        return false;
    }
    if (mbedtls_pk_check_pair(&issuer->pk, issuerKey) != 0)
    {
        printf("Error. The 'issuer-key' does not match the 'issuer-cert'.\n");
        return false;
    }
    if (!NameText(&issuer->subject, issuerName))
    {
        printf("Error. The 'issuer-cert' subject cannot be used.\n");
        return false;
    }
    return true;
}

/* The subject key: read from -subject-key, taken from the request of -in
 * (for a certificate signed by an issuer), or generated. */
bool MakeSubjectKey(OruMakeCert* maker, std::string* requestSubject)
{
    if (maker->subjectKeyFile)
        return ReadSubjectKey(maker);
    if (!maker->csr && !maker->selfSigned && maker->inputFile)
        return ReadRequest(maker, requestSubject);
    return GenerateKey(maker);
}

bool BuildRequest(OruMakeCert* maker)
{
    mbedtls_x509write_csr* writer = &maker->csrWriter;
    mbedtls_x509write_csr_set_md_alg(writer, static_cast<mbedtls_md_type_t>(maker->digest));
    mbedtls_x509write_csr_set_key(writer, &maker->key);
    if (maker->keyUsage && mbedtls_x509write_csr_set_key_usage(writer, maker->keyUsage) != 0)
        return false;
    if (maker->nsCertType && mbedtls_x509write_csr_set_ns_cert_type(writer, maker->nsCertType) != 0)
        return false;
    if (mbedtls_x509write_csr_set_subject_name(writer, maker->subjectName) != 0)
        return false;
    unsigned char buffer[ORU_MAKECERT_BUFFER_SIZE];
    const int length = mbedtls_x509write_csr_der(writer, buffer, sizeof(buffer),
                                                 mbedtls_ctr_drbg_random, &maker->drbg);
    if (length <= 0)
        return false;
    maker->csrDer.assign(buffer + sizeof(buffer) - length, buffer + sizeof(buffer));
    return true;
}

/* The names and keys of the certificate: its own for a self-signed one, the
 * issuer's otherwise. */
bool SetNamesAndKeys(OruMakeCert* maker, mbedtls_pk_context* issuerKey,
                     const std::string& issuerName, const std::string& requestSubject)
{
    mbedtls_x509write_cert* writer = &maker->certWriter;
    mbedtls_x509write_crt_set_subject_key(writer, &maker->key);
    const char* subject = maker->subjectName;
    if (!subject && !requestSubject.empty())
        subject = requestSubject.c_str();
    if (maker->selfSigned)
    {
        mbedtls_x509write_crt_set_issuer_key(writer, &maker->key);
        if (subject && (mbedtls_x509write_crt_set_subject_name(writer, subject) != 0 ||
                        mbedtls_x509write_crt_set_issuer_name(writer, subject) != 0))
            return false;
        return true;
    }
    mbedtls_x509write_crt_set_issuer_key(writer, issuerKey);
    if (subject && mbedtls_x509write_crt_set_subject_name(writer, subject) != 0)
        return false;
    return mbedtls_x509write_crt_set_issuer_name(writer, issuerName.c_str()) == 0;
}

bool BuildCertificate(OruMakeCert* maker, mbedtls_pk_context* issuerKey,
                      const std::string& issuerName, const std::string& requestSubject)
{
    mbedtls_x509write_cert* writer = &maker->certWriter;
    mbedtls_x509write_crt_set_version(writer, MBEDTLS_X509_CRT_VERSION_3);
    mbedtls_x509write_crt_set_md_alg(writer, static_cast<mbedtls_md_type_t>(maker->digest));
    if (!SetNamesAndKeys(maker, issuerKey, issuerName, requestSubject))
        return false;
    if (!SetSerial(maker) || mbedtls_x509write_crt_set_serial(writer, &maker->serialNumber) != 0)
        return false;
    char notBefore[64];
    char notAfter[64];
    if (!ValidityText(maker->startTime, notBefore) || !ValidityText(maker->endTime, notAfter) ||
        mbedtls_x509write_crt_set_validity(writer, notBefore, notAfter) != 0)
        return false;
    if (maker->certificateAuthority &&
        mbedtls_x509write_crt_set_basic_constraints(writer, 1, maker->maxPathLen) != 0)
        return false;
    if (mbedtls_x509write_crt_set_subject_key_identifier(writer) != 0 ||
        mbedtls_x509write_crt_set_authority_key_identifier(writer) != 0)
        return false;
    if (maker->keyUsage && mbedtls_x509write_crt_set_key_usage(writer, maker->keyUsage) != 0)
        return false;
    if (maker->nsCertType && mbedtls_x509write_crt_set_ns_cert_type(writer, maker->nsCertType) != 0)
        return false;
    unsigned char buffer[ORU_MAKECERT_BUFFER_SIZE];
    const int length = mbedtls_x509write_crt_der(writer, buffer, sizeof(buffer),
                                                 mbedtls_ctr_drbg_random, &maker->drbg);
    if (length <= 0)
        return false;
    maker->certDer.assign(buffer + sizeof(buffer) - length, buffer + sizeof(buffer));
    return true;
}

bool MakeCertificate(OruMakeCert* maker, const std::string& requestSubject)
{
    mbedtls_x509_crt issuer;
    mbedtls_pk_context issuerKey;
    mbedtls_x509_crt_init(&issuer);
    mbedtls_pk_init(&issuerKey);
    std::string issuerName;
    bool ok = maker->selfSigned || ReadIssuer(maker, &issuer, &issuerKey, &issuerName);
    ok = ok && BuildCertificate(maker, &issuerKey, issuerName, requestSubject);
    mbedtls_pk_free(&issuerKey);
    mbedtls_x509_crt_free(&issuer);
    return ok;
}

/* The DER bytes as they stand, or as a PEM text without its NUL. */
bool Encode(const OruMakeCert* maker, const std::vector<unsigned char>& der, const char* begin,
            const char* end, std::vector<unsigned char>* out)
{
    if (der.empty())
        return false;
    if (maker->encoding == ORU_MAKECERT_DER)
    {
        *out = der;
        return true;
    }
    unsigned char buffer[ORU_MAKECERT_BUFFER_SIZE];
    size_t length = 0;
    if (mbedtls_pem_write_buffer(begin, end, der.data(), der.size(), buffer, sizeof(buffer),
                                 &length) != 0 ||
        length == 0)
        return false;
    out->assign(buffer, buffer + length - 1);
    return true;
}

BOOL WriteEncoded(OruMakeCert* maker, const char* path, const std::vector<unsigned char>& der,
                  const char* begin, const char* end)
{
    if (!maker || !path)
        return FALSE;
    std::vector<unsigned char> bytes;
    if (!Encode(maker, der, begin, end, &bytes))
        return FALSE;
    return OruFile_Save(path, bytes.data(), bytes.size());
}

std::string OutputPath(const OruMakeCert* maker, const char* extension)
{
    return std::string(maker->outputFile) + "." + extension;
}

/* The files of a run without -live. */
bool WriteOutputs(OruMakeCert* maker)
{
    if (maker->hasPrivateKey &&
        !OruMakeCert_WritePrivateKeyFile(maker, OutputPath(maker, "key").c_str()))
        return false;
    if (maker->csr)
        return OruMakeCert_WriteRequestFile(maker, OutputPath(maker, "csr").c_str());
    const char* extension = maker->encoding == ORU_MAKECERT_DER ? "der" : "pem";
    return OruMakeCert_WriteCertificateFile(maker, OutputPath(maker, extension).c_str());
}

} // namespace

BOOL OruMakeCert_Process(OruMakeCert* maker)
{
    if (!maker || maker->processed)
        return FALSE;
    if (maker->operation != ORU_MAKECERT_CREATE)
    {
        fputs("unimplemented operation", stderr);
        return FALSE;
    }
    maker->processed = true;
    if (mbedtls_ctr_drbg_seed(&maker->drbg, mbedtls_entropy_func, &maker->entropy, nullptr, 0) != 0)
        return FALSE;
    std::string requestSubject;
    if (!MakeSubjectKey(maker, &requestSubject))
        return FALSE;
    const bool made = maker->csr ? BuildRequest(maker) : MakeCertificate(maker, requestSubject);
    if (!made)
        return FALSE;
    if (maker->live)
        return TRUE;
    if (!maker->outputFile)
        return FALSE;
    return WriteOutputs(maker) ? TRUE : FALSE;
}

BOOL OruMakeCert_WriteCertificateFile(OruMakeCert* maker, const char* path)
{
    if (!maker)
        return FALSE;
    return WriteEncoded(maker, path, maker->certDer, kCertBegin, kCertEnd);
}

BOOL OruMakeCert_WriteRequestFile(OruMakeCert* maker, const char* path)
{
    if (!maker)
        return FALSE;
    return WriteEncoded(maker, path, maker->csrDer, kCsrBegin, kCsrEnd);
}

BOOL OruMakeCert_WritePrivateKeyFile(OruMakeCert* maker, const char* path)
{
    if (!maker || !path || !maker->processed || !maker->hasPrivateKey)
        return FALSE;
    SecretBuffer buffer;
    const unsigned char* data = buffer.Data();
    size_t length = 0;
    if (maker->encoding == ORU_MAKECERT_DER)
    {
        const int written = mbedtls_pk_write_key_der(&maker->key, buffer.Data(), buffer.Size());
        if (written <= 0)
            return FALSE;
        length = static_cast<size_t>(written);
        data = buffer.Data() + buffer.Size() - length;
    }
    else
    {
        if (mbedtls_pk_write_key_pem(&maker->key, buffer.Data(), buffer.Size()) != 0)
            return FALSE;
        length = strlen(reinterpret_cast<const char*>(buffer.Data()));
    }
    return OruFile_SaveEx(path, data, length, ORU_FILE_PRIVATE);
}
