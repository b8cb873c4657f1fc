/*
 * Revocation lists over the TLS library. Called by whoever verifies
 * certificates, on its own thread.
 */
#include "utils/crl.h"

#include <new>

#include <mbedtls/x509.h>
#include <mbedtls/x509_crl.h>

struct OruCrl
{
    mbedtls_x509_crl list;
};

OruCrl* OruCrl_New(void)
{
    OruCrl* crl = new (std::nothrow) OruCrl;
    if (crl)
        mbedtls_x509_crl_init(&crl->list);
    return crl;
}

void OruCrl_Free(OruCrl* crl)
{
    if (!crl)
        return;
    mbedtls_x509_crl_free(&crl->list);
    delete crl;
}

int OruCrl_LoadPath(OruCrl* crl, const char* path)
{
    if (!crl || !path)
        return MBEDTLS_ERR_X509_BAD_INPUT_DATA;
    return mbedtls_x509_crl_parse_file(&crl->list, path);
}

mbedtls_x509_crl* OruCrl_GetHandle(OruCrl* crl) { return crl ? &crl->list : nullptr; }
