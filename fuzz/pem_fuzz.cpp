/*
 * Fuzz target: PEM texts, certificates and keys, as servers, files and
 * peers hand them over. The first byte picks the reader: 0 the PEM block
 * functions, 1 certificates (DER), 2 certificates (PEM chain) with their
 * description, 3 private and public keys.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "utils/cert.h"
#include "utils/cert_description.h"
#include "utils/pem.h"
#include "utils/pkey.h"
#include "fuzz/fuzz_support.h"

namespace
{

void PemBlocks(const std::string& text)
{
    size_t count = 0;
    free(OruPem_SplitCerts(text.c_str(), &count));
    const char* begin = nullptr;
    const char* end = nullptr;
    (void)OruPem_FindCert(text.c_str(), &begin, &end);
    (void)OruPem_CountCerts(text.c_str());
    size_t length = 0;
    uint8_t* der = OruPem_Decode(text.c_str(), "CERTIFICATE", &length);
    if (der)
    {
        free(OruPem_Encode("CERTIFICATE", der, length, nullptr));
        free(der);
    }
}

void Describe(OruCert* cert)
{
    OruCertInfo* info = OruCertInfo_New();
    if (info && OruCertInfo_InitWithCert(info, cert) == 1)
    {
        (void)OruCertInfo_GetSerialNumber(info);
        (void)OruCertInfo_GetKeyType(info);
        (void)OruCertInfo_GetIssuerValue(info, 0);
    }
    OruCertInfo_Free(info);
}

void Certificates(const uint8_t* data, size_t size, bool pem)
{
    OruCert* cert = nullptr;
    if (pem)
    {
        const std::string text(reinterpret_cast<const char*>(data), size);
        cert = OruCert_LoadPemChain(text.c_str());
    }
    else
        cert = OruCert_LoadData(data, size, ORU_CERT_FORMAT_DER);
    if (!cert)
        return;
    Describe(cert);
    size_t length = 0;
    free(OruCert_Write(cert, ORU_CERT_FORMAT_PEM, &length));
    OruCert_Free(cert);
}

void Keys(const uint8_t* data, size_t size)
{
    /* The key parser wants a PEM text with its NUL counted. */
    std::string text(reinterpret_cast<const char*>(data), size);
    const bool pem = text.find("-----BEGIN") != std::string::npos;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text.c_str());
    const size_t length = pem ? text.size() + 1 : text.size();
    OruPkey* key = OruPkey_New();
    if (key && OruPkey_ParseKeyData(key, bytes, length, nullptr, 0) == 0)
    {
        size_t written = 0;
        free(OruPkey_WritePublicKey(key, ORU_PKEY_FORMAT_DER, &written));
    }
    OruPkey_Free(key);
    key = OruPkey_New();
    if (key)
        (void)OruPkey_ParsePublicKeyData(key, bytes, length);
    OruPkey_Free(key);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    if (size < 1)
        return 0;
    switch (data[0] & 3)
    {
    case 0:
        PemBlocks(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
        break;
    case 1:
        Certificates(data + 1, size - 1, false);
        break;
    case 2:
        Certificates(data + 1, size - 1, true);
        break;
    default:
        Keys(data + 1, size - 1);
        break;
    }
    return 0;
}
