/*
 * Prompt for permission (see pfp.h): the request, question and answer
 * records and the single step of each side. Session receive thread; no
 * lock.
 */
#include "auth/pfp.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "utils/log_macros.h"
#include "utils/stream.h"

#define TAG "OruAuth"

namespace
{

enum : size_t
{
    kOnPfpNegotiate = 0,
    kOnPfpChallenge = 1,
    kOnPfpResponse = 2,
    kCallbackCount = 3,
};

const OruCallback kCallbackTemplate[kCallbackCount + 1] = {
    {"OnPfpNegotiate", nullptr, nullptr},
    {"OnPfpChallenge", nullptr, nullptr},
    {"OnPfpResponse", nullptr, nullptr},
    {nullptr, nullptr, nullptr},
};

typedef int OnPfpNegotiateFn(void* context, OruPfp* pfp, const ORU_PFP_REQUEST* request);

/* Records are built in a buffer of this size, which grows as needed. */
constexpr size_t kRecordCapacity = 512;

/* Copies at most max bytes of text into a fixed string with its NUL. */
template <typename S> void SetText(S* string, const char* text, size_t max)
{
    size_t length = 0;
    if (text)
        length = strnlen(text, max);
    memcpy(string->text, text ? text : "", length);
    string->text[length] = '\0';
    string->length = static_cast<uint8_t>(length);
}

} // namespace

struct oru_pfp
{
    OruCallback callbacks[kCallbackCount + 1];
    uint8_t side;
    bool cancelled;
    ORU_PFP_REQUEST request;
    ORU_PFP_TEXT question;
    ORU_PFP_TEXT answer;
};

namespace
{

/* Writes a request, question or answer into a new buffer; false for any
 * other record type or when memory is short. */
bool WriteRecord(uint16_t type, uint16_t flags, ORU_STRING64* name, ORU_STRING256* text,
                 uint8_t** out, size_t* outLength)
{
    if (type < ORU_PFP_REQUEST_TYPE || type > ORU_PFP_ANSWER_TYPE)
        return false;
    OruStreamPtr stream(OruStream_New(nullptr, kRecordCapacity, TRUE));
    if (!stream || !OruStream_CheckSafeWrite(stream.get(), 4))
        return false;
    OruStream_WriteU16(stream.get(), type);
    OruStream_WriteU16(stream.get(), flags);
    if (type == ORU_PFP_REQUEST_TYPE && OruProto_WriteString64(stream.get(), name) < 0)
        return false;
    if (OruProto_WriteString256(stream.get(), text) < 0)
        return false;
    const size_t length = OruStream_GetPosition(stream.get());
    uint8_t* copy = static_cast<uint8_t*>(malloc(length));
    if (!copy)
        return false;
    memcpy(copy, OruStream_Buffer(stream.get()), length);
    *out = copy;
    *outLength = length;
    return true;
}

/* Reads a request into the object's request record. */
bool ReadRequest(OruPfp* pfp, const uint8_t* data, size_t length)
{
    OruStream stream = {};
    stream.buffer = const_cast<uint8_t*>(data);
    stream.pointer = stream.buffer;
    stream.length = length;
    stream.capacity = length;
    if (!data || !OruStream_CheckSafeRead(&stream, 4))
        return false;
    ORU_PFP_REQUEST* request = &pfp->request;
    request->type = OruStream_ReadU16(&stream);
    request->flags = OruStream_ReadU16(&stream);
    if (request->type != ORU_PFP_REQUEST_TYPE)
        return false;
    if (OruProto_ReadString64(&stream, &request->friendlyName) < 0 ||
        OruProto_ReadString256(&stream, &request->friendlyText) < 0)
        return false;
    return (request->flags & ORU_PFP_FLAG_REQUEST) != 0;
}

int ClientStep(OruPfp* pfp, uint8_t** out, size_t* outLength)
{
    pfp->request.type = ORU_PFP_REQUEST_TYPE;
    pfp->request.flags = ORU_PFP_FLAG_REQUEST;
    if (pfp->request.friendlyName.length == 0)
    {
        ORU_WLOG_WARN(TAG, "Prompt for permission: no friendly name to send");
        return -1;
    }
    if (!WriteRecord(ORU_PFP_REQUEST_TYPE, ORU_PFP_FLAG_REQUEST, &pfp->request.friendlyName,
                     &pfp->request.friendlyText, out, outLength))
        return -1;
    return 1;
}

int ServerStep(OruPfp* pfp, const uint8_t* data, size_t length, uint8_t** out, size_t* outLength)
{
    if (!ReadRequest(pfp, data, length))
    {
        ORU_WLOG_WARN(TAG, "Prompt for permission: malformed request");
        return -1;
    }
    const OruCallback* entry = OruCallback_GetSlot(pfp->callbacks, kOnPfpNegotiate);
    /* Without a handler nobody at the sharer could have agreed. */
    if (!entry)
    {
        ORU_WLOG_WARN(TAG, "Prompt for permission refused: no prompt handler");
        return -1;
    }
    const int decision =
        OruCallback_Function<OnPfpNegotiateFn>(entry)(entry->context, pfp, &pfp->request);
    if (decision == 0)
    {
        pfp->cancelled = true;
        return -1;
    }
    if (decision < 0)
        return -1;
    if (pfp->question.text.length == 0)
        return 0;
    pfp->question.type = ORU_PFP_QUESTION_TYPE;
    pfp->question.flags = 1;
    if (!WriteRecord(ORU_PFP_QUESTION_TYPE, pfp->question.flags, nullptr, &pfp->question.text, out,
                     outLength))
        return -1;
    return 1;
}

} // namespace

OruPfp* OruPfp_New(uint8_t side)
{
    OruPfp* pfp = static_cast<OruPfp*>(calloc(1, sizeof(OruPfp)));
    if (!pfp)
        return nullptr;
    OruCallback_Init(pfp->callbacks, kCallbackTemplate);
    pfp->side = side;
    return pfp;
}

void OruPfp_Free(OruPfp* pfp) { free(pfp); }

BOOL OruPfp_RegisterCallback(OruPfp* pfp, const char* name, OruCallbackProc function, void* context)
{
    return OruCallback_Register(pfp ? pfp->callbacks : nullptr, name, function, context);
}

int OruPfp_SetFriendlyName(OruPfp* pfp, const char* text)
{
    if (!pfp)
        return 0;
    SetText(&pfp->request.friendlyName, text, ORU_PFP_MAX_FRIENDLY_NAME);
    return 1;
}

int OruPfp_SetFriendlyText(OruPfp* pfp, const char* text)
{
    if (!pfp)
        return 0;
    SetText(&pfp->request.friendlyText, text, ORU_PFP_MAX_TEXT);
    return 1;
}

int OruPfp_SetQuestion(OruPfp* pfp, const char* text)
{
    if (!pfp)
        return 0;
    SetText(&pfp->question.text, text, ORU_PFP_MAX_TEXT);
    return 1;
}

int OruPfp_SetAnswer(OruPfp* pfp, const char* text)
{
    if (!pfp)
        return 0;
    SetText(&pfp->answer.text, text, ORU_PFP_MAX_TEXT);
    return 1;
}

const char* OruPfp_GetQuestion(OruPfp* pfp) { return pfp ? pfp->question.text.text : nullptr; }

const char* OruPfp_GetAnswer(OruPfp* pfp) { return pfp ? pfp->answer.text.text : nullptr; }

BOOL OruPfp_IsCancelled(OruPfp* pfp) { return pfp && pfp->cancelled; }

int OruPfp_Authenticate(OruPfp* pfp, const uint8_t* data, size_t length, uint8_t** out,
                        size_t* outLength)
{
    if (!pfp || !out || !outLength)
        return -1;
    *out = nullptr;
    *outLength = 0;
    if (pfp->side == 0)
        return ClientStep(pfp, out, outLength);
    return ServerStep(pfp, data, length, out, outLength);
}
