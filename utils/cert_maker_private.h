/*
 * The certificate maker's record, shared by its option code
 * (cert_maker.cpp) and its key and certificate code (cert_maker_process.cpp);
 * not for other callers. A maker belongs to one thread.
 */
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

#include <mbedtls/bignum.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509_crt.h>
#include <mbedtls/x509_csr.h>

#include "utils/cert_maker.h"

/* Room for a written certificate, key or request, and for a serial text
 * with its NUL. */
#define ORU_MAKECERT_BUFFER_SIZE 8192
#define ORU_MAKECERT_SERIAL_SIZE 32

struct OruMakeCert
{
    int operation;       /* ORU_MAKECERT_CREATE .. ORU_MAKECERT_HELP */
    int keySize;         /* bits; 2048 unless asked otherwise */
    int encoding;        /* ORU_MAKECERT_DER or ORU_MAKECERT_PEM */
    int digest;          /* the library's digest id; 6 is SHA-256 */
    uint8_t verbose;     /* kept; prints nothing more */
    uint8_t live;        /* results stay in memory for the Write functions */
    uint8_t csr;         /* make a request instead of a certificate */
    uint8_t keyUsage;    /* X.509 KeyUsage, first byte */
    char* subjectName;   /* "CN=host,O=Org" form, or NULL */
    struct tm startTime; /* UTC, normalised */
    struct tm endTime;   /* UTC, normalised; meaningful when endSet */
    bool endSet;
    char* inputFile;
    char* outputFile;
    char* issuerName;
    char* issuerCertFile;
    char* issuerKeyFile;
    char* subjectKeyFile;
    char* subjectKeyPassword; /* wiped before it is freed */
    char serial[ORU_MAKECERT_SERIAL_SIZE];
    uint8_t nsCertType;
    uint8_t selfSigned;
    uint8_t certificateAuthority;
    int maxPathLen;

    mbedtls_entropy_context entropy;
    mbedtls_ctr_drbg_context drbg;
    mbedtls_mpi serialNumber;
    mbedtls_pk_context key; /* the subject key: generated, read, or a request's public key */
    mbedtls_x509write_cert certWriter;
    mbedtls_x509write_csr csrWriter;

    bool processed;                     /* Process ran (once only) */
    bool hasPrivateKey;                 /* key holds a private part */
    std::vector<unsigned char> certDer; /* the made certificate, or empty */
    std::vector<unsigned char> csrDer;  /* the made request, or empty */
};
