/*
 * The plain-function interface over the delegation exchange (see srd.h):
 * handles, the step with its pending output, the blob, the certificate
 * data, the key getters and the record encryption. Every failure is
 * reduced to -1. Runs on the thread that owns the exchange; no lock.
 */
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "srd/srd.h"
#include "utils/utf8.h"

namespace
{

/* Copies a fixed-size key out by the getters' rules. */
int CopyKey(const quor::srd::SrdBytes32& key, uint8_t* buffer, int size)
{
    if (!buffer)
        return static_cast<int>(quor::srd::SRD_KEY_LENGTH);
    if (size < static_cast<int>(quor::srd::SRD_KEY_LENGTH))
        return -1;
    memcpy(buffer, key.data(), quor::srd::SRD_KEY_LENGTH);
    return static_cast<int>(quor::srd::SRD_KEY_LENGTH);
}

} // namespace

Srd* Srd_New(int server, int skip) { return new (std::nothrow) Srd(server != 0, skip != 0); }

void Srd_Free(Srd* srd) { delete srd; }

int Srd_Input(Srd* srd, const uint8_t* data, int length)
{
    if (!srd)
        return -1;
    srd->set_output_data(std::nullopt);
    if (length < 0 || (!data && length))
        return -1;
    std::vector<uint8_t> output;
    bool finished = false;
    quor::srd::SrdError error;
    if (!srd->authenticate(data, static_cast<size_t>(length), &output, &finished, &error))
        return -1;
    if (!output.empty())
        srd->set_output_data(std::move(output));
    return finished ? 0 : 1;
}

int Srd_Output(Srd* srd, uint8_t* buffer, int size)
{
    if (!srd)
        return -1;
    const auto& pending = srd->get_output_data();
    if (!pending || pending->empty())
        return 0;
    if (pending->size() > INT_MAX)
        return -1;
    const int length = static_cast<int>(pending->size());
    if (!buffer)
        return length;
    if (size < length)
        return -1;
    memcpy(buffer, pending->data(), pending->size());
    return length;
}

int Srd_SetBlob(Srd* srd, const char* name, int nameLength, const uint8_t* data, int dataLength)
{
    if (!srd || !name || nameLength < 1 || dataLength < 0 || (!data && dataLength))
        return -1;
    const auto* bytes = reinterpret_cast<const uint8_t*>(name);
    const size_t textLength = static_cast<size_t>(nameLength) - 1;
    if (bytes[textLength] != 0 || memchr(bytes, 0, textLength) ||
        !OruUtf8_IsValid(name, textLength))
        return -1;
    srd->set_raw_blob(
        quor::srd::SrdBlob(std::string(name, textLength), data, static_cast<size_t>(dataLength)));
    return 1;
}

int Srd_GetBlobName(Srd* srd, char* buffer, int size)
{
    if (!srd)
        return -1;
    const std::optional<quor::srd::SrdBlob>& blob = srd->raw_blob();
    if (!blob)
        return 0;
    const std::string& name = blob->blob_type();
    if (name.size() >= INT_MAX)
        return -1;
    const int needed = static_cast<int>(name.size() + 1);
    if (!buffer)
        return needed;
    if (size < needed)
        return -1;
    memcpy(buffer, name.c_str(), name.size() + 1);
    return needed;
}

int Srd_GetBlobData(Srd* srd, uint8_t* buffer, int size)
{
    if (!srd)
        return -1;
    const std::optional<quor::srd::SrdBlob>& blob = srd->raw_blob();
    if (!blob)
        return 0;
    const OruSecretBytes& data = blob->data();
    if (data.size() > INT_MAX)
        return -1;
    const int needed = static_cast<int>(data.size());
    if (!buffer)
        return needed;
    if (size < needed)
        return -1;
    if (needed)
        memcpy(buffer, data.data(), data.size());
    return needed;
}

int Srd_SetCertData(Srd* srd, const uint8_t* data, int length)
{
    if (!srd || length < 0 || (!data && length))
        return -1;
    srd->set_cert_data(data, static_cast<size_t>(length));
    return 1;
}

int Srd_GetDelegationKey(Srd* srd, uint8_t* buffer, int size)
{
    return srd ? CopyKey(srd->keys().delegation_key, buffer, size) : -1;
}

int Srd_GetIntegrityKey(Srd* srd, uint8_t* buffer, int size)
{
    return srd ? CopyKey(srd->keys().integrity_key, buffer, size) : -1;
}

int Srd_Encrypt(Srd* srd, const uint8_t* data, int length, uint8_t* output, int* outputLength)
{
    /* Keys exist once the peer's public value arrived, but they are only
     * proven when the exchange has finished. */
    if (!srd || !srd->finished())
        return -1;
    return quor::srd::encrypt_record(srd->get_cipher(), srd->keys().delegation_key.data(), data,
                                     length, output, outputLength);
}

int Srd_Decrypt(Srd* srd, const uint8_t* data, int length, uint8_t* output, int* outputLength)
{
    if (!srd || !srd->finished())
        return -1;
    return quor::srd::decrypt_record(srd->get_cipher(), srd->keys().delegation_key.data(), data,
                                     length, output, outputLength);
}
