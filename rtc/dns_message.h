/*
 * DNS messages in the wire format of RFC 1035, for the name resolver's
 * multicast DNS and LLMNR requests: fixed-capacity message records, a writer
 * with name compression and a reader that follows compression pointers,
 * over the byte stream. The resolver's request threads build one query,
 * write it and read the responses; each message and stream belongs to one
 * thread. Nothing here keeps global state, locks or logs.
 *
 * Both the writer and the reader take the message to start at position 0 of
 * the stream (compression offsets count from there). Numbers are held in
 * host byte order except where a field says otherwise; the codec converts
 * them on the wire. Every read is checked against the bytes present: a
 * malformed, truncated or oversized message reads as 0, never as a read
 * outside the buffer.
 *
 * Results: OruDns_WriteName gives the encoded size, -1 when the name cannot
 * be encoded; OruDnsMessage_Read and OruDnsMessage_ReadBuffer 1, or 0 on any
 * failure; OruDnsMessage_WriteBuffer a size, 0 on failure; the others
 * TRUE/FALSE.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

struct OruStream;

/* Entries per section of a message record. */
#define ORU_DNS_MAX_ENTRIES 8
/* Room of a dotted name: at most 254 characters and a NUL. */
#define ORU_DNS_NAME_SIZE 255
/* Room of an SRV target: at most 255 characters and a NUL. */
#define ORU_DNS_TARGET_SIZE 256
/* Longest label on the wire. */
#define ORU_DNS_MAX_LABEL 63
/* Most labels a name may have on the wire. */
#define ORU_DNS_MAX_LABELS 127
/* Size of a buffer that holds any message a record can describe. */
#define ORU_DNS_BUFFER_SIZE 8192

/* Record types and the class used here. */
#define ORU_DNS_TYPE_A 1
#define ORU_DNS_TYPE_PTR 12
#define ORU_DNS_TYPE_TXT 16
#define ORU_DNS_TYPE_AAAA 28
#define ORU_DNS_TYPE_SRV 33
#define ORU_DNS_CLASS_IN 1

/* Header flag of a response; class bit of a question's unicast-response
 * request and of a record's cache-flush mark (RFC 6762). */
#define ORU_DNS_FLAG_RESPONSE 0x8000u
#define ORU_DNS_CLASS_TOP_BIT 0x8000u

struct OruDnsQuestion
{
    char name[ORU_DNS_NAME_SIZE]; /* dotted form */
    uint16_t type;
    uint16_t klass;
};

/* Data of an SRV record; the numbers are kept in network byte order, as on
 * the wire. */
struct OruDnsSrvData
{
    uint16_t priority;
    uint16_t weight;
    uint16_t port;
    char target[ORU_DNS_TARGET_SIZE];
};

struct OruDnsRecord
{
    char name[ORU_DNS_NAME_SIZE];
    uint16_t type;
    uint16_t klass;
    uint32_t ttl;
    uint16_t dataLength; /* as read from the wire, or as written */
    union
    {
        uint8_t a[4];                /* type A: IPv4 address, network byte order */
        uint8_t aaaa[16];            /* type AAAA: IPv6 address */
        char ptr[ORU_DNS_NAME_SIZE]; /* type PTR: target name */
        OruDnsSrvData srv;           /* type SRV */
    } data;
};

struct OruDnsMessage
{
    uint16_t id;
    uint16_t flags; /* header flags word; bit 15 = response */
    uint16_t questionCount;
    uint16_t answerCount;
    uint16_t authorityCount;
    uint16_t additionalCount;
    OruDnsQuestion questions[ORU_DNS_MAX_ENTRIES];
    OruDnsRecord answers[ORU_DNS_MAX_ENTRIES];
    OruDnsRecord authority[ORU_DNS_MAX_ENTRIES];
    OruDnsRecord additional[ORU_DNS_MAX_ENTRIES];
};

/* ---- Builders and accessors ---- */

/* Clears the message and gives it a random id in 0 to 65534. */
void OruDnsMessage_InitQuery(OruDnsMessage* message);

/* Clears the message, sets id and the response flag (0x8000). */
void OruDnsMessage_InitResponse(OruDnsMessage* message, uint16_t id);

/* Clears the question and sets its fields; the name is cut to 254
 * characters (a NULL name counts as empty). */
void OruDnsQuestion_Init(OruDnsQuestion* question, const char* name, uint16_t type, uint16_t klass);

/* Clear the record and set type 12 (PTR) or 33 (SRV) and the fields. Names
 * are cut to 254 characters, the SRV target to 255 (a NULL text counts as
 * empty). priority, weight and port are given in host byte order and kept
 * in network byte order. */
void OruDnsRecord_InitPtr(OruDnsRecord* record, const char* name, uint16_t klass, uint32_t ttl,
                          const char* target);
void OruDnsRecord_InitSrv(OruDnsRecord* record, const char* name, uint16_t klass, uint32_t ttl,
                          uint16_t priority, uint16_t weight, uint16_t port, const char* target);

/* Copy the entry into the next slot of its section and count it. FALSE,
 * with the message unchanged, when the section already holds
 * ORU_DNS_MAX_ENTRIES entries or an argument is NULL. */
ORU_MUST_CHECK BOOL OruDnsMessage_AddQuestion(OruDnsMessage* message,
                                              const OruDnsQuestion* question);
ORU_MUST_CHECK BOOL OruDnsMessage_AddAnswer(OruDnsMessage* message, const OruDnsRecord* record);
ORU_MUST_CHECK BOOL OruDnsMessage_AddAuthority(OruDnsMessage* message, const OruDnsRecord* record);
ORU_MUST_CHECK BOOL OruDnsMessage_AddAdditional(OruDnsMessage* message, const OruDnsRecord* record);

/* TRUE when the response flag is set. */
ORU_MUST_CHECK BOOL OruDnsMessage_IsResponse(const OruDnsMessage* message);

/* Bit 15 of the class (unicast-response request, cache-flush mark) and the
 * class without it. */
ORU_MUST_CHECK BOOL OruDnsQuestion_IsUnicastResponse(const OruDnsQuestion* question);
uint16_t OruDnsQuestion_GetClass(const OruDnsQuestion* question);
ORU_MUST_CHECK BOOL OruDnsRecord_IsCacheFlush(const OruDnsRecord* record);
uint16_t OruDnsRecord_GetClass(const OruDnsRecord* record);

/* ---- Codec ---- */

/* Writes name at the stream's position as labels (every '.', '/' or '\'
 * ends a label; one final separator is allowed and "" or "." is the root),
 * replacing the longest suffix already present in the bytes from position
 * 0 to the position by a compression pointer. With write FALSE nothing is
 * written and the result is the size the name would take here. Returns
 * the encoded size, or -1 for a NULL argument, a name longer than 254
 * characters, an empty label inside the name, a label longer than 63 bytes,
 * an encoding longer than 255 bytes or no room in the stream. */
ORU_MUST_CHECK int OruDns_WriteName(OruStream* stream, const char* name, BOOL write);

/* Reads a name at the stream's position into text (room bytes, at most
 * ORU_DNS_NAME_SIZE are used) as dotted text, following one level of
 * compression pointer (a pointer inside a pointer's target fails) and
 * leaving the position after the name. TRUE on success; FALSE for a label
 * length of 64 to 191, a pointer offset of 0 or outside the stream, a text
 * that would not fit, more than 127 labels or a lack of bytes; text then
 * holds what was read so far, NUL-terminated. */
ORU_MUST_CHECK BOOL OruDns_ReadName(OruStream* stream, char* text, size_t room);

/* Writes the message at position 0 of the stream: header, questions, then
 * answer, authority and additional records. A stream that owns its memory
 * grows as needed; one over a caller's buffer never does. Data by type: A
 * and AAAA their 4 or 16 bytes, PTR its name, SRV its 6 bytes and target,
 * compressed; any other type is written only with a data length of 0.
 * Returns TRUE; FALSE for a count above ORU_DNS_MAX_ENTRIES, a name that
 * cannot be written, another type with data, a stream not at position 0 or
 * no room. The stream's length is set to the bytes written. */
ORU_MUST_CHECK BOOL OruDnsMessage_Write(OruStream* stream, const OruDnsMessage* message);

/* Writes the message into buffer (size bytes). Returns the number of bytes
 * written, or 0 when it does not fit or cannot be written. */
size_t OruDnsMessage_WriteBuffer(uint8_t* buffer, size_t size, const OruDnsMessage* message);

/* Reads a message from position 0 of the stream up to its length: header,
 * then every question and record. A section count above
 * ORU_DNS_MAX_ENTRIES, a name or fixed field that cannot be read, or record
 * data that runs past the message fails. Every record's data occupies
 * exactly its data length: A and AAAA addresses are taken only when the
 * length is 4 or 16 (otherwise left zero); PTR and SRV names are read
 * inside the data (a name that cannot be read leaves it partly filled and
 * does not fail the message); other types are skipped. Returns 1, or 0 on
 * any failure with the record partly filled. */
ORU_MUST_CHECK int OruDnsMessage_Read(OruStream* stream, OruDnsMessage* message);

/* OruDnsMessage_Read over size bytes of buffer. */
ORU_MUST_CHECK int OruDnsMessage_ReadBuffer(const uint8_t* buffer, size_t size,
                                            OruDnsMessage* message);
