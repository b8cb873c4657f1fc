/*
 * PEM text functions. Called by the certificate code and its users on any
 * thread; nothing here keeps state.
 */
#include "utils/pem.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include <mbedtls/base64.h>
#include <mbedtls/pem.h>

namespace
{

constexpr size_t kBeginLength = sizeof(ORU_PEM_BEGIN_CERTIFICATE) - 1; /* 28 */
constexpr size_t kEndLength = sizeof(ORU_PEM_END_CERTIFICATE) - 1;     /* 26 */
/* The longest label accepted by the encoder and decoder. */
constexpr size_t kMaxLabel = 64;

/* The next complete block at or after text: true with its bounds. */
bool NextBlock(const char* text, const char** begin, const char** end)
{
    const char* first = strstr(text, ORU_PEM_BEGIN_CERTIFICATE);
    *begin = first;
    *end = nullptr;
    if (!first)
        return false;
    const char* last = strstr(first + kBeginLength, ORU_PEM_END_CERTIFICATE);
    if (!last)
        return false;
    *end = last + kEndLength;
    return true;
}

bool LabelIsPlain(const char* label)
{
    if (!label || !*label || strlen(label) > kMaxLabel)
        return false;
    for (const char* p = label; *p; p++)
    {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (!(isalnum(c) || c == ' '))
            return false;
    }
    return true;
}

} // namespace

char** OruPem_SplitCerts(const char* text, size_t* count)
{
    if (!text)
        return nullptr;
    size_t blocks = 0;
    size_t bytes = 0;
    const char* begin;
    const char* end;
    for (const char* at = text; NextBlock(at, &begin, &end); at = end)
    {
        blocks++;
        bytes += static_cast<size_t>(end - begin);
    }
    /* The pointer array with its NULL entry, then each block and its NUL. */
    const size_t arraySize = (blocks + 1) * sizeof(char*);
    char** array = static_cast<char**>(malloc(arraySize + bytes + blocks));
    if (!array)
        return nullptr;
    char* out = reinterpret_cast<char*>(array) + arraySize;
    size_t index = 0;
    for (const char* at = text; index < blocks && NextBlock(at, &begin, &end); at = end)
    {
        const size_t length = static_cast<size_t>(end - begin);
        memcpy(out, begin, length);
        out[length] = '\0';
        array[index++] = out;
        out += length + 1;
    }
    array[index] = nullptr;
    if (count)
        *count = blocks;
    return array;
}

BOOL OruPem_FindCert(const char* text, const char** begin, const char** end)
{
    if (!text || !begin || !end)
        return FALSE;
    return NextBlock(text, begin, end) ? TRUE : FALSE;
}

size_t OruPem_CountCerts(const char* text)
{
    if (!text)
        return 0;
    size_t blocks = 0;
    const char* begin;
    const char* end;
    for (const char* at = text; NextBlock(at, &begin, &end); at = end)
        blocks++;
    return blocks;
}

char* OruPem_Encode(const char* label, const uint8_t* der, size_t length, size_t* textLength)
{
    if (textLength)
        *textLength = 0;
    if (!der || length == 0 || !LabelIsPlain(label))
        return nullptr;
    const std::string header = std::string("-----BEGIN ") + label + "-----\n";
    const std::string footer = std::string("-----END ") + label + "-----\n";
    size_t needed = 0;
    unsigned char probe[1];
    int status =
        mbedtls_pem_write_buffer(header.c_str(), footer.c_str(), der, length, probe, 0, &needed);
    if (status != MBEDTLS_ERR_BASE64_BUFFER_TOO_SMALL || needed == 0)
        return nullptr;
    unsigned char* text = static_cast<unsigned char*>(malloc(needed));
    if (!text)
        return nullptr;
    size_t written = 0;
    status = mbedtls_pem_write_buffer(header.c_str(), footer.c_str(), der, length, text, needed,
                                      &written);
    if (status != 0)
    {
        free(text);
        return nullptr;
    }
    if (textLength)
        *textLength = strlen(reinterpret_cast<char*>(text));
    return reinterpret_cast<char*>(text);
}

uint8_t* OruPem_Decode(const char* text, const char* label, size_t* length)
{
    if (length)
        *length = 0;
    if (!text || !length || !LabelIsPlain(label))
        return nullptr;
    const std::string header = std::string("-----BEGIN ") + label + "-----";
    const std::string footer = std::string("-----END ") + label + "-----";
    mbedtls_pem_context pem;
    mbedtls_pem_init(&pem);
    size_t used = 0;
    uint8_t* der = nullptr;
    if (mbedtls_pem_read_buffer(&pem, header.c_str(), footer.c_str(),
                                reinterpret_cast<const unsigned char*>(text), nullptr, 0,
                                &used) == 0 &&
        pem.buflen > 0)
    {
        der = static_cast<uint8_t*>(malloc(pem.buflen));
        if (der)
        {
            memcpy(der, pem.buf, pem.buflen);
            *length = pem.buflen;
        }
    }
    mbedtls_pem_free(&pem);
    return der;
}
