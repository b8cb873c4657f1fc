/*
 * The remote-execution channel "OruExec": the viewing side (client entry)
 * asks the sharing side (server entry) to run one command per request and
 * receives its result, streamed output and end; the viewer may cancel a
 * command, either side may abort it, and the viewer may write the output to
 * a file as it arrives. Each command is a session of the channel with a
 * 16-bit id. The channel encodes, decodes and traces its messages, keeps the
 * sessions, and runs one worker ("OruExec") that handles received messages
 * and polls the output of running commands; the owner (the sharer's exec
 * server, the viewer's exec windows) starts, stops and reads the processes
 * through the callback slots.
 *
 * Threads: EVENT_IRP only queues a copy on the calling thread; decoding,
 * handlers, owner callbacks and output polling run on the worker; Execute,
 * Cancel and Abort run on the owner's thread and send directly. An accepted
 * Wisp request brings the tool's package up to date on a thread of its own
 * ("OruExecUpdate", one per session), which tells the owner through
 * OnPackageReady and then lets the worker poll the session; freeing the
 * session (or OruExecChannel_StopUpdates) sets its cancel event and joins
 * that thread. The session
 * list is guarded by a lock; a session's state is atomic. Sessions stay in
 * the list until the channel closes (EVENT_CLOSE frees the channel and
 * every session), so a session pointer is valid as long as its channel.
 * Owner callbacks run outside the channel's lock and must not free the
 * channel. Log tag "OruExec".
 *
 * Results: 1 success, -1 failure, unless a declaration says otherwise.
 */
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <winpr/wtypes.h>

#include "channel/channel.h"
#include "channel/exec_codec.h"
#include "core/io_request.h"
#include "utils/attributes.h"

typedef struct oru_srd OruSrd;

/* Session states. */
#define ORU_EXEC_STATE_REQUESTED 1u
#define ORU_EXEC_STATE_RUNNING 2u
#define ORU_EXEC_STATE_CANCELLED 4u
#define ORU_EXEC_STATE_COMPLETE 5u
#define ORU_EXEC_STATE_ABORTED 6u

/* The abort status with which the serving side ends a command whose process
 * exited with a status other than 0, once all its output is sent: this base
 * plus the exit status (1..255) in the low byte. A viewer that does not know
 * it shows an error, as for any abort. */
#define ORU_EXEC_STATUS_EXITED 0x80830100u
#define ORU_EXEC_STATUS_EXITED_MASK 0xFFFFFF00u

/* Output moves in pieces of at most this many bytes. */
#define ORU_EXEC_OUTPUT_CHUNK 4096u

/* Text fields of the execute parameters and the credential record. */
#define ORU_EXEC_PATH_SIZE 512
#define ORU_EXEC_CREDENTIAL_SIZE 256
#define ORU_EXEC_SUMMARY_SIZE 64

/* What the client's owner passes to OruExecChannel_Execute. */
struct OruExecParams
{
    uint32_t execStyle;
    uint32_t execFlags;
    const char* command;
    char parameters[ORU_EXEC_PATH_SIZE];
    char directory[ORU_EXEC_PATH_SIZE];
    char shell[ORU_EXEC_PATH_SIZE];
    char outputPath[ORU_EXEC_PATH_SIZE];
    uint8_t outputToDisk;
    char username[ORU_EXEC_CREDENTIAL_SIZE];
    char password[ORU_EXEC_CREDENTIAL_SIZE];
};

/* The credential record in memory; on the wire it is packed as u16
 * username length + 1, u16 password length + 1, the user name and its NUL,
 * the password and its NUL. */
struct OruExecCredentials
{
    uint16_t usernameLength; /* with the NUL */
    uint16_t passwordLength; /* with the NUL */
    char username[ORU_EXEC_CREDENTIAL_SIZE];
    char password[ORU_EXEC_CREDENTIAL_SIZE];
};

/* An encrypted credential record: the SRD cipher's output. */
struct OruExecEncryptedCredentials
{
    uint16_t size;
    uint8_t* data; /* free() */
};

typedef struct oru_exec_channel OruExecChannel;
typedef struct oru_exec_session OruExecSession;

/* One command. The ten leading operations read the fields below them. */
struct oru_exec_session
{
    uint16_t (*GetId)(OruExecSession* session);
    void* (*GetUserData)(OruExecSession* session);
    BOOL (*IsHost)(OruExecSession* session);
    BOOL (*IsWisp)(OruExecSession* session);
    BOOL (*IsFinished)(OruExecSession* session);
    void (*SetFinished)(OruExecSession* session);
    uint32_t (*GetExecStyle)(OruExecSession* session);
    BOOL (*IsOutputToDisk)(OruExecSession* session);
    const char* (*GetOutputPath)(OruExecSession* session);
    const char* (*GetCommandSummary)(OruExecSession* session);

    OruExecChannel* channel;
    std::atomic<uint32_t> state;
    void* userData; /* the client owner's value; NULL on the server */
    uint16_t id;
    uint8_t host; /* 1 on the side that runs the command */
    std::atomic<uint8_t> finished;
    uint32_t execStyle;
    uint8_t firstOutput;
    FILE* outputFile; /* client, while outputToDisk; worker only */
    uint8_t outputToDisk;
    char outputPath[ORU_EXEC_PATH_SIZE];
    char summary[ORU_EXEC_SUMMARY_SIZE];
    void* ownerData;          /* the executing owner's task; the channel never reads it */
    std::thread updateThread; /* server, Wisp: the package update */
    HANDLE cancelEvent;       /* server, Wisp: manual reset; ends the update */
};

/* Owner callbacks (all optional). */
typedef void (*OruExecOnEventFn)(OruExecChannel* channel, int event);
typedef void (*OruExecOnMsgFn)(OruExecChannel* channel, const OruExecMsg* msg);
typedef void (*OruExecOnSessionMsgFn)(OruExecChannel* channel, OruExecSession* session,
                                      const OruExecMsg* msg);
/* A style's request on the server: 1 accepts (the command runs), any other
 * value refuses and is sent back as the result status. */
typedef int32_t (*OruExecOnRequestFn)(OruExecChannel* channel, OruExecSession* session,
                                      const OruExecMsg* msg);
/* Client: the handling result of a data message. */
typedef int32_t (*OruExecOnDataFn)(OruExecChannel* channel, OruExecSession* session,
                                   const OruExecMsg* msg);
/* Server, Wisp: the tool's package update of the session ended (ok when the
 * tool is ready and the session still waits for it); the owner starts the
 * prepared command only when ok. Runs on the session's update thread. */
typedef void (*OruExecOnPackageReadyFn)(OruExecChannel* channel, OruExecSession* session, BOOL ok);
typedef void (*OruExecOnStatusFn)(OruExecChannel* channel, OruExecSession* session, uint32_t status,
                                  void* userData);
typedef void (*OruExecOnOutputFn)(OruExecChannel* channel, OruExecSession* session,
                                  const uint8_t* data, uint32_t size, BOOL last, void* userData);
typedef void (*OruExecOnOutputCompleteFn)(OruExecChannel* channel, OruExecSession* session);
typedef void (*OruExecFillCapsetFn)(OruExecChannel* channel, OruExecMsg* capset);
/* Server: copies up to capacity bytes of the command's output into buffer,
 * stores their count in *size and sets *end when the output is complete; a
 * negative result aborts the command with it as status. */
typedef int32_t (*OruExecReadOutputFn)(OruExecChannel* channel, OruExecSession* session,
                                       uint8_t* buffer, uint32_t capacity, uint32_t* size,
                                       BOOL* end);

struct oru_exec_channel
{
    void* context; /* the owner's object */
    int (*Start)(OruExecChannel* channel);
    int (*Stop)(OruExecChannel* channel);
    HANDLE (*GetEventHandle)(OruExecChannel* channel);
    int (*CheckEventHandle)(OruExecChannel* channel);
    int (*GetEventHandles)(OruExecChannel* channel, HANDLE* handles);
    OruExecOnEventFn OnEvent;
    uint32_t (*GetServerCapset)(OruExecChannel* channel);

    /* Owner callbacks, set by the owner before the channel starts. */
    OruExecOnMsgFn OnCapset;
    OruExecOnSessionMsgFn OnAbort;
    OruExecOnSessionMsgFn OnCancelReq;
    OruExecOnSessionMsgFn OnCancelRsp;
    OruExecOnSessionMsgFn OnResult;
    OruExecOnDataFn OnData;
    OruExecOnRequestFn OnRun;
    OruExecOnRequestFn OnCmd;
    OruExecOnRequestFn OnProcess;
    OruExecOnRequestFn OnShell;
    OruExecOnRequestFn OnBatch;
    OruExecOnRequestFn OnPowerShell;
    OruExecOnRequestFn OnApplescript;
    OruExecOnRequestFn OnWisp;
    OruExecOnPackageReadyFn OnPackageReady;
    OruExecOnStatusFn OnSessionResult;
    OruExecOnStatusFn OnSessionAborted;
    OruExecOnOutputFn OnSessionOutput;
    OruExecOnOutputCompleteFn OnOutputComplete;
    OruExecOnStatusFn OnSessionCancelled;
    OruExecFillCapsetFn FillCapset;

    int (*Execute)(OruExecChannel* channel, OruExecSession** session, const OruExecParams* params,
                   void* userData);
    int (*Abort)(OruExecChannel* channel, OruExecSession* session, uint32_t status);
    int (*Cancel)(OruExecChannel* channel, OruExecSession* session);
    OruExecReadOutputFn ReadOutput;
    int (*DecryptCredentials)(OruExecChannel* channel, const OruExecEncryptedCredentials* in,
                              OruExecCredentials* out);

    OruChannelInitHandle initHandle;
    OruChannelOpenHandle openHandle;
    ORU_CHANNEL_MANAGER* channelInterface;
    uint8_t server;
    std::atomic<uint8_t> enabled;
    std::atomic<uint32_t> serverStyles;
    std::thread worker;
    OruIoQueue* queue;
    HANDLE wakeEvent; /* manual reset: a session became ready to poll */
    HANDLE stopEvent; /* manual reset: ends the worker when the stop request cannot queue */
    HANDLE pollEvent; /* manual reset: set while a hosted session is running */
    std::atomic<bool> announcePending; /* OruExecChannel_Announce asked for a capset */
    std::atomic<bool> capsetSent;      /* this side has sent a capability message */
    std::atomic<uint16_t> nextId;
    std::mutex lock; /* guards sessions */
    std::vector<OruExecSession*> sessions;
    GUID channelSessionId;
    OruSrd* srd;
};

/* Entry functions of the "OruExec" rows (flags 0x60000 client, 0x70000
 * server); Init's result. */
ORU_MUST_CHECK int OruExecClient_ChannelEntry(ORU_CHANNEL_MANAGER* channelInterface);
ORU_MUST_CHECK int OruExecServer_ChannelEntry(ORU_CHANNEL_MANAGER* channelInterface);

/* Starts a command on the server: a new session (id from the channel's
 * counter, state requested) is sent as the request of the parameters'
 * style and stored in *session. The send result, or -1 for a missing
 * argument, an empty command, an unknown style, no memory or a send
 * failure (no session is kept then). */
ORU_MUST_CHECK int OruExecChannel_Execute(OruExecChannel* channel, OruExecSession** session,
                                          const OruExecParams* params, void* userData);

/* Client: sends the cancel request, sets state cancelled and records
 * "cancel". The send result. */
ORU_MUST_CHECK int OruExecChannel_Cancel(OruExecChannel* channel, OruExecSession* session);

/* Either side: sets state aborted, tells OnSessionAborted, records "abort"
 * and sends the abort with status. The send result; -1 without a session. */
ORU_MUST_CHECK int OruExecChannel_Abort(OruExecChannel* channel, OruExecSession* session,
                                        uint32_t status);

/* Encodes the message and hands it to the interface's Call as a Send
 * request. Call's result, or -1 when it cannot be encoded or sent. */
ORU_MUST_CHECK int OruExecChannel_SendMsg(OruExecChannel* channel, const OruExecMsg* message);

/* Client: the styles the server announced (0 until its capability
 * message). */
uint32_t OruExecChannel_GetServerCapset(OruExecChannel* channel);

/* Asks the worker to send this side's capability message again (flags
 * 0x40, so the peer does not answer), with the styles FillCapset gives now,
 * once this side has sent one; before that the next one carries them
 * anyway. Any thread; the owner calls it when the styles it can run
 * change. */
void OruExecChannel_Announce(OruExecChannel* channel);

/* Sets the cancel event of every session whose package update runs and
 * joins those threads; after it no OnPackageReady is running or comes for
 * the sessions there are. Only once the worker has stopped (the owner's
 * clean-up before it empties its slots). */
void OruExecChannel_StopUpdates(OruExecChannel* channel);

/* Whether the exec right is enabled on this side. */
BOOL OruExecChannel_IsEnabled(OruExecChannel* channel);

/* The worker: Start creates it (the channel does on EVENT_START); Stop
 * queues the stop request and joins it. Neither from the worker. */
ORU_MUST_CHECK int OruExecChannel_Start(OruExecChannel* channel);
int OruExecChannel_Stop(OruExecChannel* channel);

/* The credential record packed and encrypted with the channel's SRD
 * context (only after its exchange), and the reverse. A decrypted record
 * whose lengths do not match its bytes or exceed the text fields is
 * refused. */
ORU_MUST_CHECK int OruExecChannel_EncryptCredentials(OruExecChannel* channel,
                                                     const OruExecCredentials* in,
                                                     OruExecEncryptedCredentials* out);
ORU_MUST_CHECK int OruExecChannel_DecryptCredentials(OruExecChannel* channel,
                                                     const OruExecEncryptedCredentials* in,
                                                     OruExecCredentials* out);

/* The printable summary of a command: its printable characters in order,
 * at most 63, the last three replaced by "..." when 63 are reached. */
std::string OruExecChannel_Summarize(const char* command);

/* The session operations (the ten leading slots). */
uint16_t OruExecSession_GetId(OruExecSession* session);
void* OruExecSession_GetUserData(OruExecSession* session);
BOOL OruExecSession_IsHost(OruExecSession* session);
BOOL OruExecSession_IsWisp(OruExecSession* session);
BOOL OruExecSession_IsFinished(OruExecSession* session);
void OruExecSession_SetFinished(OruExecSession* session);
uint32_t OruExecSession_GetExecStyle(OruExecSession* session);
BOOL OruExecSession_IsOutputToDisk(OruExecSession* session);
const char* OruExecSession_GetOutputPath(OruExecSession* session);
const char* OruExecSession_GetCommandSummary(OruExecSession* session);
uint32_t OruExecSession_GetState(OruExecSession* session);
