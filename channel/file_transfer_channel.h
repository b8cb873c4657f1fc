/*
 * The file-transfer channel "OruFileTransfer": moves files between the two
 * machines of a session, both ways and several at once. The sending side
 * offers a file by name and size; the receiving side reserves a free name in
 * its download folder, writes the data into a partial file beside it
 * ("<final>.<id>.part") and renames it onto the reservation when the sender
 * reports the end. Either side may suspend, resume or cancel a transfer, and
 * a failed transfer may be offered again under its old id.
 *
 * The channel encodes, decodes and traces its messages (log tag
 * "OruFileTransfer"), keeps the transfers and their files and reports every
 * step to an owner (the front end's file-transfer window) through callback
 * slots of its record. Client and server entries are the "OruFileTransfer"
 * rows of the entry tables; apart from who asks for the capabilities, both
 * sides behave the same.
 *
 * Threads: EVENT_IRP arrives on the session's receive thread and only queues
 * a copy; while the queue holds ORU_FILE_TRANSFER_BACKLOG_MAX bytes it first
 * waits for the worker. Decoding, the handlers, every owner callback and chunk sending run
 * on the worker "OruFileTransfer" (started by the owner with Start) or on an
 * owner that pumps CheckEventHandles itself. Create, Retry, Cancel, Suspend
 * and Resume run on the owner's thread and call no callbacks. Transfers are
 * freed only on the worker; an owner keeps a transfer pointer only until it
 * has seen the transfer's OnAbort, OnComplete or cancel callback, and the
 * operations check that the transfer is still listed before touching it.
 *
 * Peer names are reduced to a safe base name inside the download folder;
 * reservations and partial files are created exclusively without following
 * symbolic links. A received transfer that fails, is cancelled or is still
 * open when the channel is freed leaves no file behind: its partial file and
 * its reservation are deleted. Only files the channel made are deleted,
 * never a finished file nor a sending transfer's source.
 */
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <winpr/wtypes.h>

#include "channel/channel.h"
#include "core/io_request.h"
#include "utils/attributes.h"

typedef struct oru_file_transfer_channel OruFileTransferChannel;
typedef struct oru_file_transfer_session_context OruFileTransferSessionContext;

/* Message types. */
#define ORU_FILE_TRANSFER_CAPSET_REQ 0
#define ORU_FILE_TRANSFER_CAPSET_RSP 1
#define ORU_FILE_TRANSFER_ABORT 2
#define ORU_FILE_TRANSFER_CREATE_REQ 16
#define ORU_FILE_TRANSFER_CREATE_RSP 17
#define ORU_FILE_TRANSFER_RETRY_REQ 18
#define ORU_FILE_TRANSFER_RETRY_RSP 19
#define ORU_FILE_TRANSFER_SUSPEND_REQ 20
#define ORU_FILE_TRANSFER_SUSPEND_RSP 21
#define ORU_FILE_TRANSFER_RESUME_REQ 22
#define ORU_FILE_TRANSFER_RESUME_RSP 23
#define ORU_FILE_TRANSFER_CANCEL_REQ 24
#define ORU_FILE_TRANSFER_CANCEL_RSP 25
#define ORU_FILE_TRANSFER_COMPLETE_REQ 26
#define ORU_FILE_TRANSFER_COMPLETE_RSP 27
#define ORU_FILE_TRANSFER_DATA 32

/* Flags bit 7: a failed response. */
#define ORU_FILE_TRANSFER_FLAG_FAILURE 0x80
/* The receiving owner refused a create or retry request. */
#define ORU_FILE_TRANSFER_STATUS_REFUSED 0x80820001u
/* Chunks are at most this large; the chunk size only ever decreases. Both
 * sides offer their largest and use the smaller of the two, so a peer that
 * offers 8192 gets chunks of 8192; between two of ours 64 KiB chunks cost an
 * eighth of the messages, system calls and wake-ups per byte. */
#define ORU_FILE_TRANSFER_CHUNK_MAX 65536u
#define ORU_FILE_TRANSFER_HEADER_SIZE 4u
/* Longest path the channel makes for a received file (with its NUL). */
#define ORU_FILE_TRANSFER_PATH_SIZE 512u
/* Most received transfers listed at once per channel; a create or retry
 * request beyond it is refused with 0x8082FFFF, reserving and opening
 * nothing. Each holds its partial file open until it ends, so without a
 * bound a peer could use up the process's file descriptors (1024 is a
 * common limit, shared with the sockets and the other channels); the data
 * of parallel transfers shares one link anyway, so more gain nothing. */
#define ORU_FILE_TRANSFER_RECEIVING_MAX 64u
/* Most bytes of received messages that wait in a channel's queue for its
 * worker (which writes them to disk). While the queue holds this much the
 * receiving thread that delivers the next message waits for the worker, so
 * the session reads nothing more and TCP holds the peer back; nothing is
 * dropped. A fast peer and a slow disk cannot take more memory than this.
 * While a send of the channel is under way (the worker may be blocked in
 * it until the peer reads), the receiving thread goes on up to
 * ORU_FILE_TRANSFER_BACKLOG_HARD_MAX, so that two sides sending to each
 * other never wait on each other for good; past that it waits in any case. */
#define ORU_FILE_TRANSFER_BACKLOG_MAX (16u << 20)
#define ORU_FILE_TRANSFER_BACKLOG_HARD_MAX (4u * ORU_FILE_TRANSFER_BACKLOG_MAX)

enum OruFileTransferState : uint32_t
{
    ORU_FILE_TRANSFER_STATE_INITIAL = 0,
    ORU_FILE_TRANSFER_STATE_REQUESTED = 1,
    ORU_FILE_TRANSFER_STATE_TRANSFERRING = 2,
    ORU_FILE_TRANSFER_STATE_SUSPENDED = 3,
    ORU_FILE_TRANSFER_STATE_CANCELLED = 4,
    ORU_FILE_TRANSFER_STATE_COMPLETE = 5,
    ORU_FILE_TRANSFER_STATE_ABORTED = 6,
};

/* One decoded or to-be-encoded message. name and data point into the
 * decoded bytes (or the sender's own buffers) and are never owned. */
struct OruFileTransferMsg
{
    uint8_t type;
    uint8_t flags;
    uint16_t id;
    uint32_t capabilities; /* capability messages */
    uint32_t chunkSize;
    uint32_t reserved;
    uint32_t status;  /* abort and responses; 0 when a response carries none */
    uint64_t size;    /* create and retry requests */
    const char* name; /* create and retry requests: NUL-terminated */
    uint16_t nameLength;
    uint32_t dataSize; /* data */
    const uint8_t* data;
};

typedef int (*OruFileTransferMsgFn)(OruFileTransferChannel* channel, const OruFileTransferMsg* msg);
typedef int (*OruFileTransferItemMsgFn)(OruFileTransferChannel* channel,
                                        OruFileTransferSessionContext* transfer,
                                        const OruFileTransferMsg* msg);
typedef int (*OruFileTransferItemFn)(OruFileTransferChannel* channel,
                                     OruFileTransferSessionContext* transfer);
typedef int (*OruFileTransferOpFn)(OruFileTransferChannel* channel);
typedef HANDLE (*OruFileTransferGetEventFn)(OruFileTransferChannel* channel);
typedef int (*OruFileTransferGetEventsFn)(OruFileTransferChannel* channel, HANDLE* handles);
typedef void (*OruFileTransferEventFn)(OruFileTransferChannel* channel, int event);
typedef const char* (*OruFileTransferPathFn)(OruFileTransferChannel* channel);
typedef int (*OruFileTransferCreateFn)(OruFileTransferChannel* channel,
                                       OruFileTransferSessionContext** transfer, const char* path);
typedef int (*OruFileTransferRetryFn)(OruFileTransferChannel* channel,
                                      OruFileTransferSessionContext** transfer, const char* path,
                                      uint16_t id);

/* A transfer. The getters may be called from any thread while the transfer
 * is listed. */
struct oru_file_transfer_session_context
{
    uint16_t (*GetId)(const OruFileTransferSessionContext* transfer);
    const char* (*GetName)(const OruFileTransferSessionContext* transfer);
    const char* (*GetDirectory)(const OruFileTransferSessionContext* transfer);
    const char* (*GetFileName)(const OruFileTransferSessionContext* transfer);
    uint64_t (*GetFileSize)(const OruFileTransferSessionContext* transfer);
    uint64_t (*GetTransferSize)(const OruFileTransferSessionContext* transfer);
    std::atomic<uint32_t> state;
    OruFileTransferChannel* channel;
    uint16_t id;
    FILE* file; /* source (read) or partial file (write) while in use */
    uint8_t sending;
    std::string name;
    std::string directory;
    std::string path;     /* source, or the final path of a received file */
    std::string partPath; /* receiving side */
    uint64_t fileSize;
    uint32_t chunkSize;
    std::atomic<uint64_t> transferSize;
    uint64_t lastProgress;
    std::mutex lock; /* one chunk; Cancel, Suspend and Resume */
    bool ownsFinal;  /* the channel reserved path and it is not yet a finished file */
    bool ownsPart;   /* the channel created the file at partPath */
};

struct oru_file_transfer_channel
{
    void* context; /* the owner's */
    OruFileTransferOpFn Start;
    OruFileTransferOpFn Stop;
    OruFileTransferGetEventFn GetEventHandle;
    OruFileTransferOpFn CheckEventHandle;
    OruFileTransferGetEventsFn GetEventHandles;
    OruFileTransferOpFn CheckEventHandles;
    OruFileTransferEventFn OnEvent; /* EVENT_START, _STOP, _SUSPEND, _RESUME */
    OruFileTransferMsgFn SendCapsetReq, RecvCapsetReq;
    OruFileTransferMsgFn SendCapsetRsp, RecvCapsetRsp;
    OruFileTransferMsgFn SendAbort, RecvAbort;
    OruFileTransferMsgFn SendCreateReq, RecvCreateReq;
    OruFileTransferMsgFn SendCreateRsp, RecvCreateRsp;
    OruFileTransferMsgFn SendRetryReq, RecvRetryReq;
    OruFileTransferMsgFn SendRetryRsp, RecvRetryRsp;
    OruFileTransferMsgFn SendSuspendReq, RecvSuspendReq;
    OruFileTransferMsgFn SendSuspendRsp, RecvSuspendRsp;
    OruFileTransferMsgFn SendResumeReq, RecvResumeReq;
    OruFileTransferMsgFn SendResumeRsp, RecvResumeRsp;
    OruFileTransferMsgFn SendCancelReq, RecvCancelReq;
    OruFileTransferMsgFn SendCancelRsp, RecvCancelRsp;
    OruFileTransferMsgFn SendCompleteReq, RecvCompleteReq;
    OruFileTransferMsgFn SendCompleteRsp, RecvCompleteRsp;
    OruFileTransferMsgFn SendData, RecvData;
    uint16_t (*GetNextId)(OruFileTransferChannel* channel);
    OruFileTransferSessionContext* (*GetSessionById)(OruFileTransferChannel* channel, uint16_t id);
    OruFileTransferPathFn GetDownloadPath; /* owner; NULL or "" selects downloadFolder */
    uint32_t (*GetProgressInterval)(OruFileTransferChannel* channel);
    void (*SetProgressInterval)(OruFileTransferChannel* channel, uint32_t interval);
    OruFileTransferCreateFn Create;
    OruFileTransferRetryFn Retry;
    OruFileTransferItemFn Cancel;
    OruFileTransferItemFn Suspend;
    OruFileTransferItemFn Resume;
    /* Owner callbacks, all optional; see the operations below for results. */
    OruFileTransferMsgFn OnCapsetReq;
    OruFileTransferMsgFn OnCapsetRsp;
    /* For an abort this side sends, the message is the one sent; a complete
     * request short of the announced size is answered with a failure, not an
     * abort, and reaches OnAbort with an abort message carrying 0x8082FFFF. */
    OruFileTransferItemMsgFn OnAbort;
    OruFileTransferItemMsgFn OnCreateReq; /* > 0 accepts; unset accepts */
    OruFileTransferItemMsgFn OnCreateRsp;
    OruFileTransferItemMsgFn OnRetryReq; /* > 0 accepts; unset accepts */
    OruFileTransferItemMsgFn OnRetryRsp;
    OruFileTransferItemMsgFn OnSuspendReq;
    OruFileTransferItemMsgFn OnSuspendRsp;
    OruFileTransferItemMsgFn OnResumeReq;
    OruFileTransferItemMsgFn OnResumeRsp;
    OruFileTransferItemMsgFn OnCancelReq;
    OruFileTransferItemMsgFn OnCancelRsp;
    OruFileTransferItemMsgFn OnCompleteReq; /* never called: see OnComplete */
    OruFileTransferItemMsgFn OnCompleteRsp;
    OruFileTransferItemFn OnProgress;
    OruFileTransferItemFn OnComplete;
    OruChannelInitHandle initHandle;
    OruChannelOpenHandle openHandle;
    ORU_CHANNEL_MANAGER* channelInterface;
    uint8_t server;
    std::atomic<uint8_t> enabled;
    std::thread thread;
    OruIoQueue* queue;
    HANDLE stopEvent; /* ends the worker when the stop request cannot be queued */
    HANDLE sendEvent; /* manual reset: set while a sending transfer transfers */
    std::string downloadFolder;
    std::atomic<uint16_t> nextId;
    std::atomic<uint32_t> chunkSize;
    std::mutex sessionsLock; /* guards sessions; taken before a transfer's lock */
    std::vector<OruFileTransferSessionContext*> sessions;
    std::atomic<uint32_t> progressInterval;
    GUID channelSessionId;
    /* The received bytes waiting in queue (ORU_FILE_TRANSFER_BACKLOG_MAX):
     * under backlogLock, with the most it held (TakeBacklogPeak),
     * whether a worker runs to take them and how many sends are under way;
     * backlogRoom wakes a receiving thread that waits for room. */
    std::mutex backlogLock;
    std::condition_variable backlogRoom;
    size_t backlogBytes;
    size_t backlogPeak;
    bool backlogDrained; /* a worker runs */
    uint32_t sendsUnderWay;
};

/* Entries: Init with no context, no output, "OruFileTransfer", 0x60000
 * (client) or 0x70000 (server) and the init event function; Init's result. */
ORU_MUST_CHECK int OruFileTransferClient_ChannelEntry(ORU_CHANNEL_MANAGER* channelInterface);
ORU_MUST_CHECK int OruFileTransferServer_ChannelEntry(ORU_CHANNEL_MANAGER* channelInterface);

/* A record with its operations, queue and events (defaults: next id 1, chunk
 * size ORU_FILE_TRANSFER_CHUNK_MAX, progress every 50 ms, a random GUID, downloadFolder copied from
 * the application); NULL when memory runs out. Free stops a running worker
 * and frees the transfers: files closed, the partial files and reservations
 * of unfinished received transfers deleted, sources kept. */
ORU_MUST_CHECK OruFileTransferChannel* OruFileTransferChannel_New(BOOL server);
void OruFileTransferChannel_Free(OruFileTransferChannel* channel);

/* Starts the worker unless one runs; 1, or -1 when it cannot start. Stop
 * queues the stop request, waits for the worker and forgets it; 1. */
ORU_MUST_CHECK int OruFileTransferChannel_Start(OruFileTransferChannel* channel);
int OruFileTransferChannel_Stop(OruFileTransferChannel* channel);

/* The pump of an owner without worker: one queued request (0 for the stop
 * request, else 1), then one chunk per transferring outgoing transfer. */
HANDLE OruFileTransferChannel_GetEventHandle(OruFileTransferChannel* channel);
ORU_MUST_CHECK int OruFileTransferChannel_CheckEventHandle(OruFileTransferChannel* channel);
int OruFileTransferChannel_GetEventHandles(OruFileTransferChannel* channel, HANDLE* handles);
ORU_MUST_CHECK int OruFileTransferChannel_CheckEventHandles(OruFileTransferChannel* channel);

/* Offers the file at path; the transfer goes to *transfer. The send result;
 * -1 for a missing argument or no memory, and -1 with *transfer NULL when the
 * offer could not be sent (the transfer is then gone). */
ORU_MUST_CHECK int OruFileTransferChannel_Create(OruFileTransferChannel* channel,
                                                 OruFileTransferSessionContext** transfer,
                                                 const char* path);
/* Create that also writes the id the offer took to *id (when id is not
 * NULL) before the offer leaves: the transfer itself may already be gone
 * when Create returns, if the peer answered at once. */
ORU_MUST_CHECK int OruFileTransferChannel_CreateEx(OruFileTransferChannel* channel,
                                                   OruFileTransferSessionContext** transfer,
                                                   const char* path, uint16_t* id);
/* Offers path again under id; -1 when a transfer with that id is listed. */
ORU_MUST_CHECK int OruFileTransferChannel_Retry(OruFileTransferChannel* channel,
                                                OruFileTransferSessionContext** transfer,
                                                const char* path, uint16_t id);
/* The send result; -1 for a missing argument or a transfer no longer listed. */
ORU_MUST_CHECK int OruFileTransferChannel_Cancel(OruFileTransferChannel* channel,
                                                 OruFileTransferSessionContext* transfer);
ORU_MUST_CHECK int OruFileTransferChannel_Suspend(OruFileTransferChannel* channel,
                                                  OruFileTransferSessionContext* transfer);
ORU_MUST_CHECK int OruFileTransferChannel_Resume(OruFileTransferChannel* channel,
                                                 OruFileTransferSessionContext* transfer);

/* The first listed transfer with id, or NULL. */
OruFileTransferSessionContext*
OruFileTransferChannel_GetSessionById(OruFileTransferChannel* channel, uint16_t id);
uint16_t OruFileTransferChannel_GetNextId(OruFileTransferChannel* channel);
/* Number of listed transfers. */
size_t OruFileTransferChannel_GetSessionCount(OruFileTransferChannel* channel);
/* The most bytes of received messages its queue held at once since the
 * channel was made or this was last called; the next window starts now. */
size_t OruFileTransferChannel_TakeBacklogPeak(OruFileTransferChannel* channel);

/* Decodes one received message and runs its handler (worker or pump only):
 * the handler's result, -1 for a malformed message or, while file transfer
 * is not enabled, any type but the capability messages; 1 for unknown
 * types. */
ORU_MUST_CHECK int OruFileTransferChannel_RecvMsg(OruFileTransferChannel* channel,
                                                  const uint8_t* data, size_t size);

/* ---- Messages ---- */

/* Encodes msg after its header; 1, or -1 for an unknown type or a name over
 * 65535 bytes. */
ORU_MUST_CHECK int OruProto_WriteFileTransferMsg(std::vector<uint8_t>& out,
                                                 const OruFileTransferMsg* msg);
/* Decodes data into msg (name and data point into data); 1, or -1 for a
 * message too short for its type, a name without its NUL or with a NUL
 * inside, or data longer than the bytes present. Other types: header only. */
ORU_MUST_CHECK int OruProto_ReadFileTransferMsg(const uint8_t* data, size_t size,
                                                OruFileTransferMsg* msg);
/* One DEBUG line under "OruFileTransfer" ("<<" or ">>" as direction). */
void OruProto_TraceFileTransferMsg(const char* direction, const OruFileTransferMsg* msg);

/* ---- Names ---- */

/* The peer's name reduced to a safe base name: the part after the last '/'
 * or '\', control characters and reserved characters replaced by '_'
 * (OruFile_SanitizeName); "" when nothing usable remains ("", ".", ".."). */
std::string OruFileTransfer_SafeName(const char* name);

/* Chooses and reserves the final path for name in folder: the folder is made
 * when missing; the first of "name", "stem - 2.ext" ... "stem - 254.ext" that
 * can be created exclusively (no symbolic link followed) is created empty
 * and returned. "" when the name is refused, the folder cannot be made, all
 * are taken or the path would be too long. */
std::string OruFileTransferSessionContext_GetSafeFile(const char* folder, const char* name);
