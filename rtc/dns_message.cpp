/*
 * DNS message builders, the name writer with compression, the name reader
 * that follows one level of compression pointer, and the message codec; see
 * dns_message.h. Called by the name resolver's request threads; a message
 * and its stream belong to one thread.
 */
#include "rtc/dns_message.h"

#include "utils/stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include "utils/random.h"

namespace
{

constexpr size_t kHeaderSize = 12;
constexpr size_t kMaxNameText = ORU_DNS_NAME_SIZE - 1; /* 254 characters */
constexpr size_t kMaxEncodedName = 255;                /* octets on the wire, final zero included */
constexpr uint8_t kPointerMark = 0xC0;
constexpr size_t kMaxPointerOffset = 0x3FFF;
constexpr size_t kRecordFixedSize = 10; /* type, class, TTL, data length */
constexpr size_t kSrvFixedSize = 6;

bool IsSeparator(char c) { return c == '.' || c == '/' || c == '\\'; }

/* Copies at most maximum characters of text (NULL as empty) into a
 * destination of maximum + 1 bytes. */
void CopyCut(char* destination, const char* text, size_t maximum)
{
    const size_t n = text ? strnlen(text, maximum) : 0;
    if (n)
        memcpy(destination, text, n);
    destination[n] = '\0';
}

/* Room for n more bytes at the position: an owned stream may grow, a
 * stream over someone else's buffer never does (growing it would move the
 * message into a copy the caller does not see). */
bool Reserve(OruStream* stream, size_t n)
{
    if (stream->owner)
        return OruStream_CheckSafeWrite(stream, n) != FALSE;
    const size_t position = OruStream_GetPosition(stream);
    return position <= stream->capacity && n <= stream->capacity - position;
}

/* A name turned into its uncompressed wire form, with the offset of every
 * label so that each suffix is a tail of `bytes`. */
struct EncodedName
{
    uint8_t bytes[kMaxEncodedName];
    size_t size = 0;
    size_t labelOffsets[ORU_DNS_MAX_LABELS + 1];
    size_t labels = 0;
};

bool EncodeName(const char* name, EncodedName* encoded)
{
    const size_t length = strnlen(name, kMaxNameText + 1);
    if (length > kMaxNameText)
        return false;

    size_t start = 0;
    while (start < length)
    {
        size_t end = start;
        while (end < length && !IsSeparator(name[end]))
            end++;
        const size_t labelLength = end - start;
        /* An empty label is only allowed as the root: "" or one lone separator. */
        if (labelLength == 0 && !(start == 0 && length == 1))
            return false;
        if (labelLength > ORU_DNS_MAX_LABEL || encoded->labels == ORU_DNS_MAX_LABELS)
            return false;
        if (labelLength > 0)
        {
            if (encoded->size + 1 + labelLength + 1 > kMaxEncodedName)
                return false;
            encoded->labelOffsets[encoded->labels++] = encoded->size;
            encoded->bytes[encoded->size++] = static_cast<uint8_t>(labelLength);
            memcpy(encoded->bytes + encoded->size, name + start, labelLength);
            encoded->size += labelLength;
        }
        /* One separator ends the name: "host.local." is "host.local". */
        start = end + 1;
    }
    encoded->bytes[encoded->size++] = 0;
    return true;
}

/* The lowest offset in [1, kMaxPointerOffset] at which the n bytes occur
 * within the first `written` bytes of base, or 0 when none. */
size_t FindEarlier(const uint8_t* base, size_t written, const uint8_t* bytes, size_t n)
{
    if (written < n + 1)
        return 0;
    for (size_t offset = 1; offset + n <= written && offset <= kMaxPointerOffset; offset++)
    {
        if (memcmp(base + offset, bytes, n) == 0)
            return offset;
    }
    return 0;
}

bool ReadU16(OruStream* stream, uint16_t* value)
{
    if (!OruStream_CheckSafeRead(stream, 2))
        return false;
    *value = OruStream_ReadU16BE(stream);
    return true;
}

/* Reads one name at *position of base (length bytes) and appends it to
 * text, which holds *used characters of room. followingPointer is TRUE
 * inside a pointer's target, where another pointer fails. */
bool ReadNameAt(const uint8_t* base, size_t length, size_t* position, char* text, size_t room,
                size_t* used, bool followingPointer, size_t* labels)
{
    size_t p = *position;
    for (;;)
    {
        if (p >= length)
            return false;
        const uint8_t labelLength = base[p];
        if (labelLength == 0)
        {
            *position = p + 1;
            return true;
        }
        if (*used + 1 >= room)
            return false;
        if (*labels == ORU_DNS_MAX_LABELS)
            return false; /* the name would pass 255 octets on the wire */
        if (labelLength > ORU_DNS_MAX_LABEL && labelLength < kPointerMark)
            return false;
        if (labelLength >= kPointerMark)
        {
            if (followingPointer || length - p < 2)
                return false;
            size_t target = (static_cast<size_t>(labelLength & 0x3F) << 8) | base[p + 1];
            if (target == 0 || target >= length)
                return false;
            if (!ReadNameAt(base, length, &target, text, room, used, true, labels))
                return false;
            *position = p + 2;
            return true;
        }
        if (length - p - 1 < labelLength)
            return false;
        /* The text must stay below the room, leaving the NUL its place; a
         * NUL inside a label could not be told from the end of the text. */
        if (*used + labelLength >= room || memchr(base + p + 1, 0, labelLength))
            return false;
        memcpy(text + *used, base + p + 1, labelLength);
        *used += labelLength;
        text[*used] = '\0';
        (*labels)++;
        p += 1 + static_cast<size_t>(labelLength);
        if (p < length && base[p] != 0)
        {
            if (*used + 1 >= room)
                return false;
            text[(*used)++] = '.';
            text[*used] = '\0';
        }
    }
}

bool ReadQuestion(OruStream* stream, OruDnsQuestion* question)
{
    if (!OruDns_ReadName(stream, question->name, sizeof(question->name)))
        return false;
    return ReadU16(stream, &question->type) && ReadU16(stream, &question->klass);
}

/* Reads a name inside record data; its failure leaves the text partly
 * filled and does not fail the record. */
void ReadDataName(OruStream* stream, char* text, size_t room)
{
    (void)OruDns_ReadName(stream, text, room);
}

bool ReadRecord(OruStream* stream, OruDnsRecord* record)
{
    if (!OruDns_ReadName(stream, record->name, sizeof(record->name)))
        return false;
    if (!OruStream_CheckSafeRead(stream, kRecordFixedSize))
        return false;
    record->type = OruStream_ReadU16BE(stream);
    record->klass = OruStream_ReadU16BE(stream);
    record->ttl = OruStream_ReadU32BE(stream);
    record->dataLength = OruStream_ReadU16BE(stream);

    /* The data occupies exactly its length, whatever its type holds, so a
     * record never shifts the reading of the next one. */
    if (!OruStream_CheckSafeRead(stream, record->dataLength))
        return false;
    const size_t dataStart = OruStream_GetPosition(stream);
    const size_t dataEnd = dataStart + record->dataLength;

    switch (record->type)
    {
    case ORU_DNS_TYPE_A:
        if (record->dataLength == sizeof(record->data.a))
            OruStream_Read(stream, record->data.a, sizeof(record->data.a));
        break;
    case ORU_DNS_TYPE_AAAA:
        if (record->dataLength == sizeof(record->data.aaaa))
            OruStream_Read(stream, record->data.aaaa, sizeof(record->data.aaaa));
        break;
    case ORU_DNS_TYPE_PTR:
        ReadDataName(stream, record->data.ptr, sizeof(record->data.ptr));
        break;
    case ORU_DNS_TYPE_SRV:
        if (record->dataLength >= kSrvFixedSize)
        {
            OruStream_Read(stream, &record->data.srv.priority, 2);
            OruStream_Read(stream, &record->data.srv.weight, 2);
            OruStream_Read(stream, &record->data.srv.port, 2);
            ReadDataName(stream, record->data.srv.target, ORU_DNS_NAME_SIZE);
        }
        break;
    default:
        break;
    }
    OruStream_SetPosition(stream, dataEnd);
    return true;
}

bool WriteQuestion(OruStream* stream, const OruDnsQuestion* question)
{
    if (OruDns_WriteName(stream, question->name, TRUE) < 0 || !Reserve(stream, 4))
        return false;
    OruStream_WriteU16BE(stream, question->type);
    OruStream_WriteU16BE(stream, question->klass);
    return true;
}

bool WriteRecord(OruStream* stream, const OruDnsRecord* record)
{
    if (OruDns_WriteName(stream, record->name, TRUE) < 0 || !Reserve(stream, kRecordFixedSize))
        return false;
    OruStream_WriteU16BE(stream, record->type);
    OruStream_WriteU16BE(stream, record->klass);
    OruStream_WriteU32BE(stream, record->ttl);
    const size_t lengthPosition = OruStream_GetPosition(stream);
    OruStream_WriteU16BE(stream, 0);

    size_t dataLength = 0;
    switch (record->type)
    {
    case ORU_DNS_TYPE_A:
    case ORU_DNS_TYPE_AAAA:
    {
        const size_t n = record->type == ORU_DNS_TYPE_A ? 4 : 16;
        if (!Reserve(stream, n))
            return false;
        OruStream_Write(stream, record->type == ORU_DNS_TYPE_A ? record->data.a : record->data.aaaa,
                        n);
        dataLength = n;
        break;
    }
    case ORU_DNS_TYPE_PTR:
    {
        const int n = OruDns_WriteName(stream, record->data.ptr, TRUE);
        if (n < 0)
            return false;
        dataLength = static_cast<size_t>(n);
        break;
    }
    case ORU_DNS_TYPE_SRV:
    {
        if (!Reserve(stream, kSrvFixedSize))
            return false;
        OruStream_Write(stream, &record->data.srv.priority, 2);
        OruStream_Write(stream, &record->data.srv.weight, 2);
        OruStream_Write(stream, &record->data.srv.port, 2);
        const int n = OruDns_WriteName(stream, record->data.srv.target, TRUE);
        if (n < 0)
            return false;
        dataLength = kSrvFixedSize + static_cast<size_t>(n);
        break;
    }
    default:
        /* Other types have no data encoding here: only an empty one is
         * written, so that the data length never promises absent bytes. */
        if (record->dataLength != 0)
            return false;
        break;
    }

    const size_t end = OruStream_GetPosition(stream);
    OruStream_SetPosition(stream, lengthPosition);
    OruStream_WriteU16BE(stream, static_cast<uint16_t>(dataLength));
    OruStream_SetPosition(stream, end);
    return true;
}

bool WriteRecords(OruStream* stream, const OruDnsRecord* records, uint16_t count)
{
    for (uint16_t i = 0; i < count; i++)
    {
        if (!WriteRecord(stream, &records[i]))
            return false;
    }
    return true;
}

bool ReadRecords(OruStream* stream, OruDnsRecord* records, uint16_t count)
{
    for (uint16_t i = 0; i < count; i++)
    {
        if (!ReadRecord(stream, &records[i]))
            return false;
    }
    return true;
}

BOOL AddRecord(OruDnsRecord* section, uint16_t* count, const OruDnsRecord* record)
{
    if (!record || *count >= ORU_DNS_MAX_ENTRIES)
        return FALSE;
    section[(*count)++] = *record;
    return TRUE;
}

} // namespace

/* ---- Builders and accessors ---- */

void OruDnsMessage_InitQuery(OruDnsMessage* message)
{
    memset(message, 0, sizeof(*message));
    /* An unpredictable id makes a forged answer from the local link harder
     * to slip in, so it comes from the program's random source; the C
     * library's generator stands in only if that source fails (the id is
     * not a secret, only a hurdle). */
    uint32_t random = 0;
    if (!OruRandom_Bytes(&random, sizeof(random)))
        random = static_cast<uint32_t>(rand());
    message->id = static_cast<uint16_t>(random % 65535u);
}

void OruDnsMessage_InitResponse(OruDnsMessage* message, uint16_t id)
{
    memset(message, 0, sizeof(*message));
    message->id = id;
    message->flags = ORU_DNS_FLAG_RESPONSE;
}

void OruDnsQuestion_Init(OruDnsQuestion* question, const char* name, uint16_t type, uint16_t klass)
{
    memset(question, 0, sizeof(*question));
    CopyCut(question->name, name, kMaxNameText);
    question->type = type;
    question->klass = klass;
}

void OruDnsRecord_InitPtr(OruDnsRecord* record, const char* name, uint16_t klass, uint32_t ttl,
                          const char* target)
{
    memset(record, 0, sizeof(*record));
    CopyCut(record->name, name, kMaxNameText);
    record->type = ORU_DNS_TYPE_PTR;
    record->klass = klass;
    record->ttl = ttl;
    CopyCut(record->data.ptr, target, kMaxNameText);
}

void OruDnsRecord_InitSrv(OruDnsRecord* record, const char* name, uint16_t klass, uint32_t ttl,
                          uint16_t priority, uint16_t weight, uint16_t port, const char* target)
{
    memset(record, 0, sizeof(*record));
    CopyCut(record->name, name, kMaxNameText);
    record->type = ORU_DNS_TYPE_SRV;
    record->klass = klass;
    record->ttl = ttl;
    const uint8_t wire[kSrvFixedSize] = {
        static_cast<uint8_t>(priority >> 8), static_cast<uint8_t>(priority),
        static_cast<uint8_t>(weight >> 8),   static_cast<uint8_t>(weight),
        static_cast<uint8_t>(port >> 8),     static_cast<uint8_t>(port),
    };
    memcpy(&record->data.srv.priority, wire, 2);
    memcpy(&record->data.srv.weight, wire + 2, 2);
    memcpy(&record->data.srv.port, wire + 4, 2);
    CopyCut(record->data.srv.target, target, ORU_DNS_TARGET_SIZE - 1);
}

BOOL OruDnsMessage_AddQuestion(OruDnsMessage* message, const OruDnsQuestion* question)
{
    if (!message || !question || message->questionCount >= ORU_DNS_MAX_ENTRIES)
        return FALSE;
    message->questions[message->questionCount++] = *question;
    return TRUE;
}

BOOL OruDnsMessage_AddAnswer(OruDnsMessage* message, const OruDnsRecord* record)
{
    return message ? AddRecord(message->answers, &message->answerCount, record) : FALSE;
}

BOOL OruDnsMessage_AddAuthority(OruDnsMessage* message, const OruDnsRecord* record)
{
    return message ? AddRecord(message->authority, &message->authorityCount, record) : FALSE;
}

BOOL OruDnsMessage_AddAdditional(OruDnsMessage* message, const OruDnsRecord* record)
{
    return message ? AddRecord(message->additional, &message->additionalCount, record) : FALSE;
}

BOOL OruDnsMessage_IsResponse(const OruDnsMessage* message)
{
    return (message->flags & ORU_DNS_FLAG_RESPONSE) ? TRUE : FALSE;
}

BOOL OruDnsQuestion_IsUnicastResponse(const OruDnsQuestion* question)
{
    return (question->klass & ORU_DNS_CLASS_TOP_BIT) ? TRUE : FALSE;
}

uint16_t OruDnsQuestion_GetClass(const OruDnsQuestion* question)
{
    return static_cast<uint16_t>(question->klass & ~ORU_DNS_CLASS_TOP_BIT);
}

BOOL OruDnsRecord_IsCacheFlush(const OruDnsRecord* record)
{
    return (record->klass & ORU_DNS_CLASS_TOP_BIT) ? TRUE : FALSE;
}

uint16_t OruDnsRecord_GetClass(const OruDnsRecord* record)
{
    return static_cast<uint16_t>(record->klass & ~ORU_DNS_CLASS_TOP_BIT);
}

/* ---- Codec ---- */

int OruDns_WriteName(OruStream* stream, const char* name, BOOL write)
{
    if (!stream || !name)
        return -1;
    EncodedName encoded;
    if (!EncodeName(name, &encoded))
        return -1;

    const uint8_t* base = OruStream_Buffer(stream);
    const size_t written = OruStream_GetPosition(stream);
    size_t size = 0;
    for (size_t i = 0; i < encoded.labels; i++)
    {
        const size_t suffix = encoded.labelOffsets[i];
        const size_t offset =
            FindEarlier(base, written, encoded.bytes + suffix, encoded.size - suffix);
        if (offset)
        {
            if (write)
            {
                if (!Reserve(stream, 2))
                    return -1;
                OruStream_WriteU8(stream, static_cast<uint8_t>(kPointerMark | (offset >> 8)));
                OruStream_WriteU8(stream, static_cast<uint8_t>(offset & 0xFF));
            }
            return static_cast<int>(size + 2);
        }
        const size_t labelSize = 1 + encoded.bytes[suffix];
        if (write)
        {
            if (!Reserve(stream, labelSize))
                return -1;
            OruStream_Write(stream, encoded.bytes + suffix, labelSize);
            /* Growing may move the buffer; the search reads it afresh. */
            base = OruStream_Buffer(stream);
        }
        size += labelSize;
    }
    if (write)
    {
        if (!Reserve(stream, 1))
            return -1;
        OruStream_WriteU8(stream, 0);
    }
    return static_cast<int>(size + 1);
}

BOOL OruDns_ReadName(OruStream* stream, char* text, size_t room)
{
    if (!stream || !text || room == 0)
        return FALSE;
    text[0] = '\0';
    room = std::min(room, static_cast<size_t>(ORU_DNS_NAME_SIZE));
    const size_t length = OruStream_GetLength(stream);
    size_t position = OruStream_GetPosition(stream);
    if (position > length)
        return FALSE;
    size_t used = 0;
    size_t labels = 0;
    if (!ReadNameAt(OruStream_Buffer(stream), length, &position, text, room, &used, false, &labels))
        return FALSE;
    OruStream_SetPosition(stream, position);
    return TRUE;
}

BOOL OruDnsMessage_Write(OruStream* stream, const OruDnsMessage* message)
{
    if (!stream || !message || OruStream_GetPosition(stream) != 0)
        return FALSE;
    if (message->questionCount > ORU_DNS_MAX_ENTRIES ||
        message->answerCount > ORU_DNS_MAX_ENTRIES ||
        message->authorityCount > ORU_DNS_MAX_ENTRIES ||
        message->additionalCount > ORU_DNS_MAX_ENTRIES)
        return FALSE;
    if (!Reserve(stream, kHeaderSize))
        return FALSE;

    OruStream_WriteU16BE(stream, message->id);
    OruStream_WriteU16BE(stream, message->flags);
    OruStream_WriteU16BE(stream, message->questionCount);
    OruStream_WriteU16BE(stream, message->answerCount);
    OruStream_WriteU16BE(stream, message->authorityCount);
    OruStream_WriteU16BE(stream, message->additionalCount);

    for (uint16_t i = 0; i < message->questionCount; i++)
    {
        if (!WriteQuestion(stream, &message->questions[i]))
            return FALSE;
    }
    if (!WriteRecords(stream, message->answers, message->answerCount) ||
        !WriteRecords(stream, message->authority, message->authorityCount) ||
        !WriteRecords(stream, message->additional, message->additionalCount))
        return FALSE;
    OruStream_SealLength(stream);
    return TRUE;
}

size_t OruDnsMessage_WriteBuffer(uint8_t* buffer, size_t size, const OruDnsMessage* message)
{
    if (!buffer || size == 0 || !message)
        return 0;
    OruStream stream;
    if (!OruStream_Init(&stream, buffer, size, FALSE))
        return 0;
    const size_t written =
        OruDnsMessage_Write(&stream, message) ? OruStream_GetPosition(&stream) : 0;
    OruStream_Uninit(&stream);
    return written;
}

int OruDnsMessage_Read(OruStream* stream, OruDnsMessage* message)
{
    if (!stream || !message)
        return 0;
    OruStream_SetPosition(stream, 0);
    if (!OruStream_CheckSafeRead(stream, kHeaderSize))
        return 0;
    message->id = OruStream_ReadU16BE(stream);
    message->flags = OruStream_ReadU16BE(stream);
    message->questionCount = OruStream_ReadU16BE(stream);
    message->answerCount = OruStream_ReadU16BE(stream);
    message->authorityCount = OruStream_ReadU16BE(stream);
    message->additionalCount = OruStream_ReadU16BE(stream);
    if (message->questionCount > ORU_DNS_MAX_ENTRIES ||
        message->answerCount > ORU_DNS_MAX_ENTRIES ||
        message->authorityCount > ORU_DNS_MAX_ENTRIES ||
        message->additionalCount > ORU_DNS_MAX_ENTRIES)
        return 0;

    for (uint16_t i = 0; i < message->questionCount; i++)
    {
        if (!ReadQuestion(stream, &message->questions[i]))
            return 0;
    }
    if (!ReadRecords(stream, message->answers, message->answerCount) ||
        !ReadRecords(stream, message->authority, message->authorityCount) ||
        !ReadRecords(stream, message->additional, message->additionalCount))
        return 0;
    return 1;
}

int OruDnsMessage_ReadBuffer(const uint8_t* buffer, size_t size, OruDnsMessage* message)
{
    if (!buffer || size == 0 || !message)
        return 0;
    OruStream stream;
    /* The stream only reads: it never writes into the caller's buffer. */
    if (!OruStream_Init(&stream, const_cast<uint8_t*>(buffer), size, FALSE))
        return 0;
    const int result = OruDnsMessage_Read(&stream, message);
    OruStream_Uninit(&stream);
    return result;
}
