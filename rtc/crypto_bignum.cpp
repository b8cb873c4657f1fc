/*
 * Signed big numbers over mbed TLS's multi-precision integers, with the
 * status codes of the big-number calls. The SRP mechanism, the credential
 * vault and the certificate code call these on their own threads; a number
 * belongs to one thread at a time and nothing here takes a lock.
 *
 * Every arithmetic call computes into a temporary and swaps it into the
 * result, so a result may alias its operands, and a failed call never
 * leaves a half-computed value behind: the result is then set to 0.
 */
#include "rtc/crypto.h"

#include <cstdlib>
#include <cstring>

#include <mbedtls/bignum.h>
#include <mbedtls/platform_util.h>

#include "utils/string.h"

struct OruCCBigNum
{
    mbedtls_mpi mpi;
};

namespace
{

void SetStatus(OruCCStatus* status, OruCCStatus value)
{
    if (status)
        *status = value;
}

/* A new number holding 0, or NULL when memory runs out. */
OruCCBigNum* NewNumber()
{
    auto* number = static_cast<OruCCBigNum*>(calloc(1, sizeof(OruCCBigNum)));
    if (number)
        mbedtls_mpi_init(&number->mpi);
    return number;
}

/* Maps a library result to ours. */
OruCCStatus StatusOf(int rc)
{
    if (rc == 0)
        return ORU_CC_SUCCESS;
    return rc == MBEDTLS_ERR_MPI_ALLOC_FAILED ? ORU_CC_NO_MEMORY : ORU_CC_FAILED;
}

/* Moves a computed value into result on success; on failure sets result to
 * 0. Frees the temporary either way. */
OruCCStatus Store(OruCCBigNum* result, mbedtls_mpi* temp, int rc)
{
    if (rc == 0)
        mbedtls_mpi_swap(&result->mpi, temp);
    else
        (void)mbedtls_mpi_lset(&result->mpi, 0);
    mbedtls_mpi_free(temp);
    return StatusOf(rc);
}

/* Shared shape of the two-operand calls. */
template <typename Op>
OruCCStatus Binary(OruCCBigNum* result, const OruCCBigNum* a, const OruCCBigNum* b, Op op)
{
    if (!result)
        return ORU_CC_FAILED;
    mbedtls_mpi temp;
    mbedtls_mpi_init(&temp);
    int rc = a && b ? op(&temp, &a->mpi, &b->mpi) : MBEDTLS_ERR_MPI_BAD_INPUT_DATA;
    return Store(result, &temp, rc);
}

/* Shared shape of the calls with a 32-bit integer operand, which mbed TLS
 * takes as a signed (Add, Sub) or unsigned (Mul) limb. */
template <typename Limb, typename Op>
OruCCStatus WithInteger(OruCCBigNum* result, const OruCCBigNum* a, uint32_t b, Op op)
{
    if (!result)
        return ORU_CC_FAILED;
    mbedtls_mpi temp;
    mbedtls_mpi_init(&temp);
    int rc = a ? op(&temp, &a->mpi, static_cast<Limb>(b)) : MBEDTLS_ERR_MPI_BAD_INPUT_DATA;
    return Store(result, &temp, rc);
}

/* (a op b) mod modulus through one temporary. */
template <typename Op>
OruCCStatus ModBinary(OruCCBigNum* result, const OruCCBigNum* a, const OruCCBigNum* b,
                      const OruCCBigNum* modulus, Op op)
{
    if (!result)
        return ORU_CC_FAILED;
    mbedtls_mpi temp;
    mbedtls_mpi reduced;
    mbedtls_mpi_init(&temp);
    mbedtls_mpi_init(&reduced);
    int rc = MBEDTLS_ERR_MPI_BAD_INPUT_DATA;
    if (a && b && modulus)
    {
        rc = op(&temp, &a->mpi, &b->mpi);
        if (rc == 0)
            rc = mbedtls_mpi_mod_mpi(&reduced, &temp, &modulus->mpi);
    }
    mbedtls_mpi_free(&temp);
    return Store(result, &reduced, rc);
}

/* A hex digit's value; any other character counts as 0. */
int HexValue(char c)
{
    const int value = OruString_HexDigitValue(c);
    return value < 0 ? 0 : value;
}

} // namespace

OruCCBigNum* OruCCCreateBigNum(OruCCStatus* status)
{
    SetStatus(status, ORU_CC_SUCCESS);
    OruCCBigNum* number = NewNumber();
    if (!number)
        SetStatus(status, ORU_CC_NO_MEMORY);
    return number;
}

OruCCBigNum* OruCCBigNumFromData(OruCCStatus* status, const void* bytes, size_t length)
{
    SetStatus(status, ORU_CC_SUCCESS);
    if (!bytes && length != 0)
    {
        SetStatus(status, ORU_CC_FAILED);
        return nullptr;
    }
    OruCCBigNum* number = NewNumber();
    if (!number)
    {
        SetStatus(status, ORU_CC_NO_MEMORY);
        return nullptr;
    }
    int rc =
        mbedtls_mpi_read_binary(&number->mpi, static_cast<const unsigned char*>(bytes), length);
    if (rc != 0)
    {
        OruCCBigNumFree(number);
        SetStatus(status, StatusOf(rc));
        return nullptr;
    }
    return number;
}

OruCCBigNum* CCBigNumFromHexString(OruCCStatus* status, const char* text)
{
    SetStatus(status, ORU_CC_SUCCESS);
    if (!text)
        return nullptr;
    size_t length = strlen(text);
    size_t count = (length + 1) / 2;
    auto* bytes = static_cast<unsigned char*>(malloc(count ? count : 1));
    if (!bytes)
    {
        SetStatus(status, ORU_CC_NO_MEMORY);
        return nullptr;
    }
    for (size_t i = 0; i < count; i++)
    {
        int high = HexValue(text[2 * i]);
        /* An odd length leaves the last character as a byte of its own. */
        if (2 * i + 1 < length)
            bytes[i] = static_cast<unsigned char>((high << 4) | HexValue(text[2 * i + 1]));
        else
            bytes[i] = static_cast<unsigned char>(high);
    }
    OruCCBigNum* number = OruCCBigNumFromData(status, bytes, count);
    mbedtls_platform_zeroize(bytes, count);
    free(bytes);
    return number;
}

size_t OruCCBigNumToData(OruCCStatus* status, const OruCCBigNum* number, void* output)
{
    SetStatus(status, ORU_CC_SUCCESS);
    if (!number)
    {
        SetStatus(status, ORU_CC_FAILED);
        return 0;
    }
    size_t count = mbedtls_mpi_size(&number->mpi);
    if (count == 0)
        return 0;
    if (!output ||
        mbedtls_mpi_write_binary(&number->mpi, static_cast<unsigned char*>(output), count) != 0)
    {
        SetStatus(status, ORU_CC_FAILED);
        return 0;
    }
    return count;
}

char* OruCCBigNumToHexString(OruCCStatus* status, const OruCCBigNum* number)
{
    (void)number;
    SetStatus(status, ORU_CC_SUCCESS);
    return nullptr;
}

OruCCBigNum* OruCCBigNumCreateRandom(OruCCStatus* status, int bits, int top, int bottom)
{
    SetStatus(status, ORU_CC_SUCCESS);
    /* Only "no bit forced" is offered: a caller asking for a top or bottom
     * bit would otherwise silently get a number without it. */
    if (top != -1 || bottom != 0)
    {
        SetStatus(status, ORU_CC_FAILED);
        return nullptr;
    }
    OruCCBigNum* number = NewNumber();
    if (!number)
    {
        SetStatus(status, ORU_CC_NO_MEMORY);
        return nullptr;
    }
    size_t bytes = bits > 0 ? (static_cast<size_t>(bits) + 7) / 8 : 0;
    if (bytes > 0 && mbedtls_mpi_fill_random(&number->mpi, bytes, mbedtls_f_rng, nullptr) != 0)
    {
        (void)mbedtls_mpi_lset(&number->mpi, 0);
        SetStatus(status, ORU_CC_NO_MEMORY);
    }
    return number;
}

uint32_t OruCCBigNumByteCount(const OruCCBigNum* number)
{
    return number ? static_cast<uint32_t>(mbedtls_mpi_size(&number->mpi)) : 0;
}

BOOL OruCCBigNumIsZero(OruCCStatus* status, const OruCCBigNum* number)
{
    SetStatus(status, ORU_CC_SUCCESS);
    if (!number)
    {
        SetStatus(status, ORU_CC_FAILED);
        return FALSE;
    }
    return mbedtls_mpi_cmp_int(&number->mpi, 0) == 0 ? TRUE : FALSE;
}

OruCCStatus OruCCBigNumSetI(OruCCBigNum* number, uint64_t value)
{
    if (!number)
        return ORU_CC_FAILED;
    /* Through bytes: the library's small-integer setter is signed and would
     * misread values above 2^63 - 1. */
    unsigned char bytes[8];
    for (int i = 0; i < 8; i++)
        bytes[i] = static_cast<unsigned char>(value >> (56 - 8 * i));
    mbedtls_mpi temp;
    mbedtls_mpi_init(&temp);
    return Store(number, &temp, mbedtls_mpi_read_binary(&temp, bytes, sizeof(bytes)));
}

OruCCStatus OruCCBigNumAdd(OruCCBigNum* result, const OruCCBigNum* a, const OruCCBigNum* b)
{
    return Binary(result, a, b, mbedtls_mpi_add_mpi);
}

OruCCStatus OruCCBigNumSub(OruCCBigNum* result, const OruCCBigNum* a, const OruCCBigNum* b)
{
    return Binary(result, a, b, mbedtls_mpi_sub_mpi);
}

OruCCStatus OruCCBigNumMul(OruCCBigNum* result, const OruCCBigNum* a, const OruCCBigNum* b)
{
    return Binary(result, a, b, mbedtls_mpi_mul_mpi);
}

OruCCStatus CCBigNumAddI(OruCCBigNum* result, const OruCCBigNum* a, uint32_t b)
{
    return WithInteger<mbedtls_mpi_sint>(result, a, b, mbedtls_mpi_add_int);
}

OruCCStatus OruCCBigNumSubI(OruCCBigNum* result, const OruCCBigNum* a, uint32_t b)
{
    return WithInteger<mbedtls_mpi_sint>(result, a, b, mbedtls_mpi_sub_int);
}

OruCCStatus OruCCBigNumMulI(OruCCBigNum* result, const OruCCBigNum* a, uint32_t b)
{
    return WithInteger<mbedtls_mpi_uint>(result, a, b, mbedtls_mpi_mul_int);
}

OruCCStatus OruCCBigNumMod(OruCCBigNum* result, const OruCCBigNum* a, const OruCCBigNum* modulus)
{
    return Binary(result, a, modulus, mbedtls_mpi_mod_mpi);
}

OruCCStatus OruCCBigNumModExp(OruCCBigNum* result, const OruCCBigNum* base,
                              const OruCCBigNum* exponent, const OruCCBigNum* modulus)
{
    if (!result)
        return ORU_CC_FAILED;
    mbedtls_mpi temp;
    mbedtls_mpi montgomery; /* R^2 mod N, kept for this one call */
    mbedtls_mpi_init(&temp);
    mbedtls_mpi_init(&montgomery);
    int rc = MBEDTLS_ERR_MPI_BAD_INPUT_DATA;
    if (base && exponent && modulus)
        rc = mbedtls_mpi_exp_mod(&temp, &base->mpi, &exponent->mpi, &modulus->mpi, &montgomery);
    mbedtls_mpi_free(&montgomery);
    return Store(result, &temp, rc);
}

OruCCStatus OruCCBigNumModAdd(OruCCBigNum* result, const OruCCBigNum* a, const OruCCBigNum* b,
                              const OruCCBigNum* modulus)
{
    return ModBinary(result, a, b, modulus, mbedtls_mpi_add_mpi);
}

OruCCStatus OruCCBigNumModMul(OruCCBigNum* result, const OruCCBigNum* a, const OruCCBigNum* b,
                              const OruCCBigNum* modulus)
{
    return ModBinary(result, a, b, modulus, mbedtls_mpi_mul_mpi);
}

void OruCCBigNumFree(OruCCBigNum* number)
{
    if (!number)
        return;
    mbedtls_mpi_free(&number->mpi);
    free(number);
}
