/*
 * The clipboard object of the front end: serves one end of the clipboard
 * channel "OruClipboard" on either side of a session. It watches the
 * system clipboard (the CLIPBOARD selection; PRIMARY is never touched),
 * announces local copies to the peer as format lists, puts the peer's
 * formats on the local clipboard as a promise whose data is fetched from
 * the peer only when an application pastes, and answers the peer's data
 * requests. Format names and conversions come from the virtual clipboard.
 * The viewer's channel-open handler (sharee_ex) and the sharing side's
 * channel host (channel_host_ex) create it.
 *
 * The system clipboard is reached through OruSystemClipboard: the Qt one
 * (system_clipboard_qt.h) in the product, a fake in tests.
 *
 * Threads: the monitor thread "OruClipboardMonitor" (started by Start or
 * when the clipboard right becomes enabled) polls the change count every
 * 100 ms and pumps the channel's request queue, so the channel's handlers
 * run on it. A promise's fetch runs on the thread that asks for data (the
 * GUI thread with Qt) and waits at most fetchTimeoutMs for the response,
 * which the monitor delivers; it gives up at once when the object stops.
 * Free is never called on the GUI thread (it joins the monitor).
 */
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <winpr/wtypes.h>

#include "channel/clipboard_channel.h"
#include "channel/virtual_clipboard.h"
#include "utils/attributes.h"

/* One type of the clipboard's content with its bytes. */
struct OruSystemClipboardItem
{
    std::string type;
    std::vector<uint8_t> bytes;
};

/* Fetches the bytes of one promised type; called on the thread that asks. */
using OruClipboardFetchFn = std::function<std::vector<uint8_t>(const std::string& type)>;

/* What the clipboard object needs of the system clipboard. Every function
 * may be called from the monitor thread. */
class OruSystemClipboard
{
public:
    virtual ~OruSystemClipboard() = default;
    /* Counts every change of the content, the object's own writes included. */
    virtual int ChangeCount() = 0;
    /* The types and bytes of the content at the last change (empty while
     * the content is the object's own promise). */
    virtual std::vector<OruSystemClipboardItem> Snapshot() = 0;
    /* Replaces the content with owner's promise of types; the write raises
     * the change count once. fetch stays usable until the next write or
     * until owner detaches. */
    virtual void WritePromise(const void* owner, const std::vector<std::string>& types,
                              OruClipboardFetchFn fetch) = 0;
    /* Forgets owner's fetch function, if the promise is still owner's, and
     * waits for a fetch in progress (called before the owner is freed); an
     * application that asks later gets no data. */
    virtual void Detach(const void* owner) = 0;
};

/* The largest format that travels in one frame; larger data is answered
 * "not available". */
#define ORU_CLIPBOARD_EX_MAX_DATA (4u * 1024u * 1024u)
/* How long a paste waits for the peer's data by default. */
#define ORU_CLIPBOARD_EX_FETCH_TIMEOUT_MS 5000u

typedef struct oru_clipboard_channel_ex
{
    OruClipboardChannel* channel;
    uint8_t server;
    std::atomic<bool> initialised;
    std::thread monitorThread;
    HANDLE stopEvent;
    OruVirtualClipboard* virtualClipboard;
    uint16_t sequenceId;
    ORU_CLIPBOARD_FORMAT_MAPPINGS mappings;
    std::atomic<int> lastChangeCount;
    std::atomic<int> ownChangeCount;
    OruSystemClipboard* clipboard; /* borrowed; outlives the object */
    uint32_t fetchTimeoutMs;
    /* The paste waiting for a response: the id it asked and what came. */
    std::mutex dataLock;
    std::condition_variable dataEvent;
    bool stopping;       /* the object is being freed */
    bool channelStopped; /* between EVENT_STOP and the next EVENT_START */
    bool waiting;
    bool received;
    uint32_t askedFormatId;
    uint32_t receivedFormatId;
    std::vector<uint8_t> receivedData;
    std::mutex startLock; /* Start and the enabled hook may race */
} OruClipboardChannelEx;

/* The object for channel with its handler slots filled and, when the
 * clipboard right is already enabled, its virtual clipboard; NULL when
 * memory or the virtual clipboard cannot be had (the channel's context is
 * then cleared). clipboard is borrowed. */
ORU_MUST_CHECK OruClipboardChannelEx* OruClipboardChannelEx_New(OruClipboardChannel* channel,
                                                                OruSystemClipboard* clipboard);

/* Starts the monitor once it is initialised; 1, or -1 when the thread
 * cannot be made. A second call does nothing. */
ORU_MUST_CHECK int OruClipboardChannelEx_Start(OruClipboardChannelEx* object);

/* Stops a waiting paste and the monitor, detaches the clipboard's promise
 * and the channel's context, frees the object. NULL does nothing. */
void OruClipboardChannelEx_Free(OruClipboardChannelEx* object);

/* Announces the current content: -1 when it has no announceable type or
 * the send fails, else the send's result. Runs on the monitor thread. */
ORU_MUST_CHECK int OruClipboardChannelEx_SendFormatList(OruClipboardChannelEx* object);

/* The handler slots New fills, for the side of the channel: a capabilities
 * request (sharing side) is answered with the response, the response
 * (viewing side) with a control request of value 1, a control request
 * (sharing side) with a control response of its value; a control response
 * ends the handshake. A format list becomes the local promise and is
 * answered with a list response; a data request is answered with the data
 * or "not available"; a data response goes to the waiting paste. The
 * enabled hook initialises the object and starts the monitor. They run on
 * the monitor thread; the send's result, or 1. */
int OruClipboardChannelEx_OnCapsRequest(OruClipboardChannel* channel, ORU_CLIPBOARD_MSG* msg);
int OruClipboardChannelEx_OnCapsResponse(OruClipboardChannel* channel, ORU_CLIPBOARD_MSG* msg);
int OruClipboardChannelEx_OnControlRequest(OruClipboardChannel* channel, ORU_CLIPBOARD_MSG* msg);
int OruClipboardChannelEx_OnControlResponse(OruClipboardChannel* channel, ORU_CLIPBOARD_MSG* msg);
int OruClipboardChannelEx_OnFormatList(OruClipboardChannel* channel, ORU_CLIPBOARD_MSG* msg);
int OruClipboardChannelEx_OnFormatListResponse(OruClipboardChannel* channel,
                                               ORU_CLIPBOARD_MSG* msg);
int OruClipboardChannelEx_OnFormatDataRequest(OruClipboardChannel* channel, ORU_CLIPBOARD_MSG* msg);
int OruClipboardChannelEx_OnFormatDataResponse(OruClipboardChannel* channel,
                                               ORU_CLIPBOARD_MSG* msg);
void OruClipboardChannelEx_OnEnabled(OruClipboardChannel* channel);

/* The monitor: every 100 ms, and whenever the channel's queue has a
 * request, pumps the channel and announces a change of the clipboard that
 * is not the object's own write; ends on the stop event or when the channel
 * takes its stop request. */
void OruClipboardChannelEx_MonitorThread(OruClipboardChannelEx* object);

/* The data of a promised type from the peer (empty when it cannot be had
 * within the wait); the promise's fetch function. */
std::vector<uint8_t> OruClipboardChannelEx_Fetch(OruClipboardChannelEx* object,
                                                 const std::string& type);

/* The name the peer is told for a local type ("text/plain" is
 * "public.utf8-plain-text"), the local type of a received name (empty when
 * this clipboard cannot hold it), and whether a local type is left out
 * (empty, over 255 bytes, dynamic or internal to X). */
std::string OruClipboardChannelEx_NameOfType(const std::string& type);
std::string OruClipboardChannelEx_TypeOfName(const std::string& name);
bool OruClipboardChannelEx_IsSkippedType(const std::string& type);
