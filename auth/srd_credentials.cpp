/*
 * Delegated system credentials in a session (see srd_credentials.h): the "Logon"
 * and "Change" blobs, the step over the exchange, the decoding of the
 * received blob and the record protection of the remote-execution channel.
 * One thread at a time; no lock.
 */
#include "auth/srd_credentials.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "utils/log_macros.h"
#include "utils/secret.h"
#include "srd/srd.h"

#define TAG "OruAuth"

namespace
{

enum : size_t
{
    kOnLogon = 0,
    kOnChangePassword = 1,
    kCallbackCount = 2,
};

const OruCallback kCallbackTemplate[kCallbackCount + 1] = {
    {"OnLogon", nullptr, nullptr},
    {"OnChangePassword", nullptr, nullptr},
    {nullptr, nullptr, nullptr},
};

typedef int OnLogonFn(void* context, OruSrd* srd, const char* username, const char* password);
typedef int OnChangePasswordFn(void* context, OruSrd* srd, const char* username,
                               const char* oldPassword, const char* newPassword);

/* Bytes before the texts of each blob kind. */
constexpr size_t kLogonHeader = 4;
constexpr size_t kChangeHeader = 8;

/* The record header of OruSrd_Encrypt and the IV the exchange puts in
 * front of every record. */
constexpr size_t kRecordHeader = 4;
constexpr size_t kRecordBlock = 16;
constexpr size_t kRecordIv = 32;
constexpr size_t kMaxRecordOutput = UINT16_MAX;

/* Writes little-endian fields and texts into a fixed buffer. */
class BlobWriter
{
public:
    explicit BlobWriter(uint8_t* buffer) : buffer_(buffer) {}

    void U16(size_t value)
    {
        buffer_[used_++] = static_cast<uint8_t>(value & 0xFF);
        buffer_[used_++] = static_cast<uint8_t>((value >> 8) & 0xFF);
    }
    void U8(uint8_t value) { buffer_[used_++] = value; }
    void Text(const char* text, size_t length)
    {
        memcpy(buffer_ + used_, text, length);
        used_ += length;
        buffer_[used_++] = 0;
    }
    size_t Used() const { return used_; }

private:
    uint8_t* buffer_;
    size_t used_ = 0;
};

/* A text of the received blob: its declared length of bytes at offset,
 * followed by a 0 byte. NULL (and *failed) when it runs past the end, holds
 * a 0 byte of its own or misses its terminator. */
char* TakeText(const uint8_t* data, size_t size, size_t* offset, size_t length, bool* failed)
{
    if (*failed || *offset > size || length >= size - *offset)
    {
        *failed = true;
        return nullptr;
    }
    const uint8_t* text = data + *offset;
    /* A text with a 0 byte inside would be read shorter than the peer
     * declared it; its terminator must be where the length says. */
    if (memchr(text, 0, length) || text[length] != 0)
    {
        *failed = true;
        return nullptr;
    }
    char* copy = static_cast<char*>(malloc(length + 1));
    if (!copy)
    {
        *failed = true;
        return nullptr;
    }
    memcpy(copy, text, length + 1);
    *offset += length + 1;
    return copy;
}

size_t ReadU16(const uint8_t* data) { return static_cast<size_t>(data[0] | (data[1] << 8)); }

} // namespace

struct oru_srd
{
    Srd* exchange = nullptr;
    OruCallback callbacks[kCallbackCount + 1] = {};
    char* username = nullptr;
    char* password = nullptr;
    char* newPassword = nullptr;
    uint8_t changeFlag = 0;
    uint32_t failureStatus = 0;
    bool decoded = false;
};

namespace
{

void ClearTexts(OruSrd* srd)
{
    OruSecret_FreeText(srd->username);
    OruSecret_FreeText(srd->password);
    OruSecret_FreeText(srd->newPassword);
    srd->username = nullptr;
    srd->password = nullptr;
    srd->newPassword = nullptr;
    srd->changeFlag = 0;
}

/* Copies the received blob's name and data out of the exchange. FALSE when
 * there is none or either part is empty. */
bool FetchBlob(OruSrd* srd, char* name, size_t nameSize, OruSecretBytes* data)
{
    const int nameLength = Srd_GetBlobName(srd->exchange, nullptr, 0);
    if (nameLength <= 1 || static_cast<size_t>(nameLength) > nameSize)
        return false;
    if (Srd_GetBlobName(srd->exchange, name, nameLength) != nameLength)
        return false;
    const int dataLength = Srd_GetBlobData(srd->exchange, nullptr, 0);
    if (dataLength <= 0)
        return false;
    data->resize(static_cast<size_t>(dataLength));
    return Srd_GetBlobData(srd->exchange, data->data(), dataLength) == dataLength;
}

void DecodeLogon(OruSrd* srd, const OruSecretBytes& data)
{
    if (data.size() < kLogonHeader)
        return;
    const size_t userLength = ReadU16(&data[0]);
    const size_t passwordLength = ReadU16(&data[2]);
    size_t offset = kLogonHeader;
    bool failed = false;
    srd->username = TakeText(data.data(), data.size(), &offset, userLength, &failed);
    srd->password = TakeText(data.data(), data.size(), &offset, passwordLength, &failed);
    if (failed)
        ClearTexts(srd);
}

void DecodeChange(OruSrd* srd, const OruSecretBytes& data)
{
    if (data.size() < kChangeHeader)
        return;
    const size_t userLength = ReadU16(&data[0]);
    const size_t oldLength = ReadU16(&data[2]);
    const size_t newLength = ReadU16(&data[4]);
    size_t offset = kChangeHeader;
    bool failed = false;
    srd->username = TakeText(data.data(), data.size(), &offset, userLength, &failed);
    srd->password = TakeText(data.data(), data.size(), &offset, oldLength, &failed);
    srd->newPassword = TakeText(data.data(), data.size(), &offset, newLength, &failed);
    if (failed)
    {
        ClearTexts(srd);
        return;
    }
    srd->changeFlag = data[6];
}

/* Decodes the received blob once; malformed or foreign blobs leave every
 * text absent. */
void Decode(OruSrd* srd)
{
    if (srd->decoded)
        return;
    srd->decoded = true;
    char name[16] = {};
    OruSecretBytes data;
    if (!FetchBlob(srd, name, sizeof(name), &data))
        return;
    if (strcmp(name, ORU_SRD_BLOB_LOGON) == 0)
        DecodeLogon(srd, data);
    else if (strcmp(name, ORU_SRD_BLOB_CHANGE) == 0)
        DecodeChange(srd, data);
    else
        ORU_WLOG_WARN(TAG, "Delegated blob of an unknown kind refused");
    if (!srd->username)
        ORU_WLOG_WARN(TAG, "Delegated credentials are malformed");
}

int SetBlob(OruSrd* srd, const char* name, const uint8_t* data, size_t length)
{
    return Srd_SetBlob(srd->exchange, name, static_cast<int>(strlen(name) + 1), data,
                       static_cast<int>(length));
}

} // namespace

OruSrd* OruSrd_New(uint8_t server, uint8_t skip)
{
    OruSrd* srd = new (std::nothrow) OruSrd;
    if (!srd)
        return nullptr;
    srd->exchange = Srd_New(server ? 1 : 0, skip ? 1 : 0);
    if (!srd->exchange)
    {
        delete srd;
        return nullptr;
    }
    OruCallback_Init(srd->callbacks, kCallbackTemplate);
    return srd;
}

void OruSrd_Free(OruSrd* srd)
{
    if (!srd)
        return;
    ClearTexts(srd);
    Srd_Free(srd->exchange);
    delete srd;
}

BOOL OruSrd_RegisterCallback(OruSrd* srd, const char* name, OruCallbackProc function, void* context)
{
    return OruCallback_Register(srd ? srd->callbacks : nullptr, name, function, context);
}

int OruSrd_SetCredentials(OruSrd* srd, const char* username, const char* password)
{
    if (!srd || !username || !password)
        return -1;
    const size_t userLength = strnlen(username, ORU_SRD_MAX_BLOB_DATA);
    const size_t passwordLength = strnlen(password, ORU_SRD_MAX_BLOB_DATA);
    if (kLogonHeader + userLength + 1 + passwordLength + 1 > ORU_SRD_MAX_BLOB_DATA)
    {
        ORU_WLOG_WARN(TAG, "Credentials are too long to delegate");
        return -1;
    }
    uint8_t buffer[ORU_SRD_MAX_BLOB_DATA];
    BlobWriter writer(buffer);
    writer.U16(userLength);
    writer.U16(passwordLength);
    writer.Text(username, userLength);
    writer.Text(password, passwordLength);
    const int result = SetBlob(srd, ORU_SRD_BLOB_LOGON, buffer, writer.Used());
    OruSecret_Wipe(buffer, sizeof(buffer));
    return result == 1 ? 1 : -1;
}

int OruSrd_SetChangeCredentials(OruSrd* srd, const char* username, const char* oldPassword,
                                const char* newPassword, uint8_t changeFlag)
{
    if (!srd || !username || !oldPassword || !newPassword)
        return -1;
    const size_t userLength = strnlen(username, ORU_SRD_MAX_BLOB_DATA);
    const size_t oldLength = strnlen(oldPassword, ORU_SRD_MAX_BLOB_DATA);
    const size_t newLength = strnlen(newPassword, ORU_SRD_MAX_BLOB_DATA);
    if (kChangeHeader + userLength + 1 + oldLength + 1 + newLength + 1 > ORU_SRD_MAX_BLOB_DATA)
    {
        ORU_WLOG_WARN(TAG, "Credentials are too long to delegate");
        return -1;
    }
    uint8_t buffer[ORU_SRD_MAX_BLOB_DATA];
    BlobWriter writer(buffer);
    writer.U16(userLength);
    writer.U16(oldLength);
    writer.U16(newLength);
    writer.U8(changeFlag);
    writer.U8(0);
    writer.Text(username, userLength);
    writer.Text(oldPassword, oldLength);
    writer.Text(newPassword, newLength);
    const int result = SetBlob(srd, ORU_SRD_BLOB_CHANGE, buffer, writer.Used());
    OruSecret_Wipe(buffer, sizeof(buffer));
    return result == 1 ? 1 : -1;
}

int OruSrd_SetCertData(OruSrd* srd, const uint8_t* data, size_t length)
{
    if (!srd || (!data && length) || length > INT_MAX)
        return -1;
    return Srd_SetCertData(srd->exchange, data, static_cast<int>(length));
}

int OruSrd_Authenticate(OruSrd* srd, const uint8_t* data, size_t length, uint8_t** out,
                        size_t* outLength)
{
    if (!srd || !out || !outLength)
        return -1;
    *out = nullptr;
    *outLength = 0;
    if (length > INT_MAX || (!data && length))
        return -1;
    const int result = Srd_Input(srd->exchange, data, static_cast<int>(length));
    if (result < 0)
        return -1;
    const int pending = Srd_Output(srd->exchange, nullptr, 0);
    if (pending < 0)
        return -1;
    if (pending > 0)
    {
        auto* buffer = static_cast<uint8_t*>(malloc(static_cast<size_t>(pending)));
        if (!buffer)
            return -1;
        if (Srd_Output(srd->exchange, buffer, pending) != pending)
        {
            free(buffer);
            return -1;
        }
        *out = buffer;
        *outLength = static_cast<size_t>(pending);
    }
    return result;
}

const char* OruSrd_GetUsername(OruSrd* srd)
{
    if (!srd)
        return nullptr;
    Decode(srd);
    return srd->username;
}

const char* OruSrd_GetPassword(OruSrd* srd)
{
    if (!srd)
        return nullptr;
    Decode(srd);
    return srd->password;
}

const char* OruSrd_GetNewPassword(OruSrd* srd)
{
    if (!srd)
        return nullptr;
    Decode(srd);
    return srd->newPassword;
}

BOOL OruSrd_IsChangeBlob(OruSrd* srd)
{
    if (!srd)
        return FALSE;
    Decode(srd);
    return srd->newPassword ? TRUE : FALSE;
}

int OruSrd_OnLogon(OruSrd* srd, const char* username, const char* password)
{
    if (!srd || !username || !password)
        return -1;
    const OruCallback* entry = OruCallback_GetSlot(srd->callbacks, kOnLogon);
    if (!entry)
        return -1;
    return OruCallback_Function<OnLogonFn>(entry)(entry->context, srd, username, password);
}

int OruSrd_OnChangePassword(OruSrd* srd, const char* username, const char* oldPassword,
                            const char* newPassword)
{
    if (!srd || !username || !oldPassword || !newPassword)
        return -1;
    const OruCallback* entry = OruCallback_GetSlot(srd->callbacks, kOnChangePassword);
    if (!entry)
        return -1;
    return OruCallback_Function<OnChangePasswordFn>(entry)(entry->context, srd, username,
                                                           oldPassword, newPassword);
}

uint32_t OruSrd_GetAuthFailureStatus(OruSrd* srd) { return srd ? srd->failureStatus : 0; }

void OruSrd_SetAuthFailureStatus(OruSrd* srd, uint32_t status)
{
    if (srd)
        srd->failureStatus = status;
}

int OruSrd_Encrypt(OruSrd* srd, const uint8_t* data, size_t length, uint8_t** out,
                   uint16_t* outLength)
{
    if (!srd || !out || !outLength || (!data && length))
        return -1;
    *out = nullptr;
    *outLength = 0;
    if (length > kMaxRecordOutput)
        return -1;
    const size_t pad = kRecordBlock - ((length + kRecordHeader) % kRecordBlock);
    const size_t recordLength = length + kRecordHeader + pad;
    OruSecretBytes record(recordLength, 0);
    record[0] = static_cast<uint8_t>(length & 0xFF);
    record[1] = static_cast<uint8_t>(length >> 8);
    record[2] = static_cast<uint8_t>(pad);
    if (length)
        memcpy(record.data() + kRecordHeader, data, length);
    int needed = 0;
    if (Srd_Encrypt(srd->exchange, record.data(), static_cast<int>(recordLength), nullptr,
                    &needed) != 0 ||
        needed <= 0 || static_cast<size_t>(needed) > kMaxRecordOutput)
        return -1;
    auto* buffer = static_cast<uint8_t*>(malloc(static_cast<size_t>(needed)));
    if (!buffer)
        return -1;
    int written = needed;
    if (Srd_Encrypt(srd->exchange, record.data(), static_cast<int>(recordLength), buffer,
                    &written) != 1 ||
        written != needed)
    {
        free(buffer);
        return -1;
    }
    *out = buffer;
    *outLength = static_cast<uint16_t>(written);
    return 1;
}

int OruSrd_Decrypt(OruSrd* srd, const uint8_t* data, size_t length, uint8_t** out,
                   uint16_t* outLength)
{
    if (!srd || !out || !outLength || !data)
        return -1;
    *out = nullptr;
    *outLength = 0;
    /* A record that the other end could not have made is not decrypted. */
    if (length < kRecordIv + kRecordHeader || length > kMaxRecordOutput)
        return -1;
    int recordLength = 0;
    if (Srd_Decrypt(srd->exchange, data, static_cast<int>(length), nullptr, &recordLength) != 0 ||
        recordLength < static_cast<int>(kRecordHeader))
        return -1;
    OruSecretBytes record(static_cast<size_t>(recordLength), 0);
    int written = recordLength;
    if (Srd_Decrypt(srd->exchange, data, static_cast<int>(length), record.data(), &written) != 1 ||
        written != recordLength)
        return -1;
    /* The pad count and the 0 byte are not checked: the length decides. */
    const size_t dataLength = ReadU16(record.data());
    if (dataLength > record.size() - kRecordHeader)
        return -1;
    auto* buffer = static_cast<uint8_t*>(malloc(dataLength ? dataLength : 1));
    if (!buffer)
        return -1;
    if (dataLength)
        memcpy(buffer, record.data() + kRecordHeader, dataLength);
    *out = buffer;
    *outLength = static_cast<uint16_t>(dataLength);
    return 1;
}
