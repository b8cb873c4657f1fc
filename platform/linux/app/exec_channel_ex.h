/*
 * The front end's object of a remote-execution channel: made when the
 * channel opens (the viewer's channel-open handler, the channel host's
 * Open) and freed when it closes. On the sharing side it owns the exec
 * manager whose handlers run requests as tasks (exec_manager.h), holds a
 * reference to the package repository and, from its creation, brings the
 * Wisp tool up to date on a thread of its own ("OruExecPackage", again
 * every few minutes while that fails); once the tool is ready the Wisp
 * style is announced, again (a capability message the viewer does not
 * answer) when the styles went out before; on the
 * viewing side it gives the windows execute, cancel and the server's
 * styles, and forwards each exec session's events to a delegate: the one
 * given to Execute, else the object's default delegate (the sessions
 * window), else nowhere.
 *
 * Threads: events arrive on the channel's worker "OruExec"; Execute,
 * Cancel, GetServerCapset and SetDelegate are called by the windows on the
 * GUI thread. The default delegate is read and called under the object's
 * lock, so once SetDelegate(NULL) returns no event reaches the old one;
 * delegates therefore only queue work (OruGui_Post), never wait on the GUI
 * thread. Free runs when the channel closes, before the channel's record is
 * freed and never on its worker; windows drop their pointer first
 * (OruExecChannelEx_AddCloseListener). Free ends the package thread (its
 * stop event is the update's cancel event) and the channel's per-session
 * updates before the handlers go.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

typedef struct oru_exec_channel OruExecChannel;
typedef struct oru_exec_session OruExecSession;
typedef struct oru_exec_manager OruExecManager;
typedef struct oru_binary_repo OruBinaryRepo;
struct OruExecParams;

/* How long the sharing side waits before it tries a failed update of the
 * Wisp tool again; QUOR_EXEC_PACKAGE_RETRY_MS (tests only) shortens it. */
#define ORU_EXEC_PACKAGE_RETRY_MS (5u * 60u * 1000u)
#define ORU_EXEC_PACKAGE_RETRY_ENV "QUOR_EXEC_PACKAGE_RETRY_MS"

/* What a window hears of its exec sessions; every method is optional. */
class OruExecChannelDelegate
{
public:
    virtual ~OruExecChannelDelegate() = default;
    virtual void onSessionCreated(OruExecSession*, const char* /*command*/) {}
    virtual void onSessionOutput(OruExecSession*, const uint8_t*, uint32_t, BOOL /*eof*/) {}
    virtual void onSessionResult(OruExecSession*, uint32_t /*status*/) {}
    virtual void onSessionAborted(OruExecSession*, uint32_t /*status*/) {}
    virtual void onSessionCancelled(OruExecSession*, uint32_t /*status*/) {}
};

struct OruExecChannelEx
{
    OruExecChannel* channel = nullptr;
    OruExecManager* manager = nullptr;   /* sharing side */
    OruBinaryRepo* repository = nullptr; /* sharing side; one counted reference */
    HANDLE packageStop = nullptr;        /* manual reset: ends the package thread */
    std::thread packageThread;           /* sharing side, where the tool exists */
    std::mutex lock;                     /* guards delegate and closeListeners */
    OruExecChannelDelegate* delegate = nullptr;
    std::vector<std::pair<void*, std::function<void()>>> closeListeners;
};

/* The object for the channel, its slots filled; NULL for a NULL channel or
 * when memory runs out. */
ORU_MUST_CHECK OruExecChannelEx* OruExecChannelEx_New(OruExecChannel* channel);

/* Tells the close listeners, stops the channel's worker, ends every task
 * and frees the object. NULL does nothing. */
void OruExecChannelEx_Free(OruExecChannelEx* object);

void OruExecChannelEx_SetDelegate(OruExecChannelEx* object, OruExecChannelDelegate* delegate);

/* Starts a command; on exactly 1 tells the delegate (the given one, else
 * the default) onSessionCreated before returning; events of the new
 * session wait until that call has returned. The channel's result. */
ORU_MUST_CHECK int OruExecChannelEx_Execute(OruExecChannelEx* object, const OruExecParams* params,
                                            OruExecChannelDelegate* delegate);
ORU_MUST_CHECK int OruExecChannelEx_Cancel(OruExecChannelEx* object, OruExecSession* session);
uint32_t OruExecChannelEx_GetServerCapset(OruExecChannelEx* object);

/* Sharing side: whether the Wisp tool is ready to run here (so the style is
 * announced). FALSE for NULL, the viewing side, or a system without the
 * tool. Any thread. */
ORU_MUST_CHECK BOOL OruExecChannelEx_IsWispReady(OruExecChannelEx* object);

/* A window that keeps the object registers a call (run on the closing
 * thread, under no lock of the object's) that makes it drop the pointer;
 * remove it when the window goes. */
void OruExecChannelEx_AddCloseListener(OruExecChannelEx* object, void* key,
                                       std::function<void()> onClose);
void OruExecChannelEx_RemoveCloseListener(OruExecChannelEx* object, void* key);

/* The viewer's constructor table of this object (sharee_ex.h), installed
 * once at start-up. */
const struct OruShareeExChannelOps* OruExecChannelEx_ShareeOps(void);

/* The object of a channel (its context), or NULL. */
OruExecChannelEx* OruExecChannelEx_Of(OruExecChannel* channel);
