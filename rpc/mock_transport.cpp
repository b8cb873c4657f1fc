/*
 * The in-memory "MockTransport" bio layer.
 */
#include "rpc/mock_transport.h"

#include "utils/event.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

struct MockTransport
{
    OruStream* source;
    OruBio* bio;
    HANDLE event;
};

namespace
{

MockTransport* MockOf(OruBio* bio)
{
    return bio ? static_cast<MockTransport*>(bio->context) : nullptr;
}

int MockInit(OruBio* bio, uint32_t flags)
{
    MockTransport* mock = MockOf(bio);
    if (mock)
        mock->bio = bio;
    if (bio)
        bio->flags |= flags;
    return 1;
}

int MockUninit(OruBio*) { return 1; }

int MockEvent(OruBio* bio, OruBioReactor* reactor, uint32_t flags)
{
    MockTransport* mock = MockOf(bio);
    if (mock && (flags & ORU_BIO_EVENT_READ))
        OruBioReactor_AddEvent(reactor, mock->event);
    return 1;
}

int MockWait(OruBio*, uint32_t, uint32_t) { return ORU_BIO_WAIT_TIMEOUT; }

int MockCall(OruBio*, int, void*, intptr_t) { return 1; }

int MockRead(OruBio* bio, void* buffer, size_t size, uint32_t)
{
    MockTransport* mock = MockOf(bio);
    OruStream* s = mock ? mock->source : nullptr;
    if (!s || OruStream_GetRemainingLength(s) == 0 || !buffer)
        return -1;
    const size_t n = std::min<size_t>({size, OruStream_GetRemainingLength(s), INT32_MAX});
    OruStream_Read(s, buffer, n);
    return static_cast<int>(n);
}

int MockWrite(OruBio*, const void*, size_t, uint32_t) { return 1; }

int MockClose(OruBio*, uint32_t) { return 1; }

OruBioDef MakeDef()
{
    OruBioDef def{};
    def.type = ORU_BIO_TYPE_MOCK;
    def.flags = 0;
    strcpy(def.name, "MockTransport");
    def.Init = MockInit;
    def.Uninit = MockUninit;
    def.Event = MockEvent;
    def.Wait = MockWait;
    def.Call = MockCall;
    def.Read = MockRead;
    def.Write = MockWrite;
    def.Close = MockClose;
    return def;
}

} // namespace

MockTransport* MockTransport_New(void)
{
    MockTransport* mock = static_cast<MockTransport*>(calloc(1, sizeof(MockTransport)));
    if (!mock)
        return nullptr;
    mock->event = oru_event_create(TRUE, TRUE);
    if (!mock->event)
    {
        free(mock);
        return nullptr;
    }
    return mock;
}

void MockTransport_Free(MockTransport* mock)
{
    if (!mock)
        return;
    oru_event_close(mock->event);
    free(mock);
}

const OruBioDef* MockTransport_GetDef(void)
{
    static const OruBioDef def = MakeDef();
    return &def;
}

OruBio* MockTransport_GetBio(MockTransport* mock) { return mock ? mock->bio : nullptr; }

void MockTransport_SetStream(MockTransport* mock, OruStream* stream)
{
    if (mock)
        mock->source = stream;
}
