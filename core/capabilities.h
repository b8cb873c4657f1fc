/*
 * Capability sets: after authentication and association both sides send
 * one CAPABILITIES message (type 5) of named sets: the sharer's screens,
 * the codecs each side can use and with which quality, the input actions
 * and access-control features the sharer offers, and the sharer's system.
 * Each session keeps one OruCapabilities with its own sets (local) and the
 * peer's (remote); the session reads the remote sets to set up its codec,
 * surfaces, input and access control.
 *
 * CAPABILITIES body: [u32 flags, sent as 0 and ignored][u8 count], then
 * count sets [u16 size, the set's whole length][name as ORU_STRING64][body];
 * every body starts with a u32 flags field:
 *   "OruTransport"  nothing more
 *   "OruSurface"    with flags bit 0, a SURFACE body of subtype 1
 *   "OruUpdate"     [u8 quality][u8 0][u16 codecId][u32 performance flags]
 *                   [u8 codec count][codec definitions]
 *   "OruInput"      [u32 0][u8 count][count x {u16 action id, u16 flags}]
 *   "OruMouse"      [u8][u8][u16]
 *   "OruAccess"     [u32 0][u8 count][count x {u16 feature id, u16 flags}]
 *   "OruNetwork"    with flags bit 0, a NETWORK body of subtype 1
 *   "OruSystem"     with flags bit 0, a system-information record of typ 1
 * A codec definition is [u16 size >= 8][u16 codec id][u32 codec flags]; a
 * reader skips what lies beyond its 8 known bytes.
 *
 * The session's threads use one object at a time (the receive thread during
 * the capability exchange); nothing here locks.
 *
 * Results: OruCapsetList_Add gives the set's index, -1 on failure; the
 * others 1 or -1, or a pointer or NULL.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "core/access_control.h"
#include "core/codec_def.h"
#include "core/input.h"
#include "core/proto.h"
#include "core/proto_control.h"
#include "core/proto_primitives.h"
#include "core/proto_system.h"
#include "core/settings.h"
#include "core/surface_manager.h"
#include "utils/stream.h"

#define ORU_CAPSET_TRANSPORT_NAME "OruTransport"
#define ORU_CAPSET_SURFACE_NAME "OruSurface"
#define ORU_CAPSET_UPDATE_NAME "OruUpdate"
#define ORU_CAPSET_INPUT_NAME "OruInput"
#define ORU_CAPSET_MOUSE_NAME "OruMouse"
#define ORU_CAPSET_ACCESS_NAME "OruAccess"
#define ORU_CAPSET_NETWORK_NAME "OruNetwork"
#define ORU_CAPSET_SYSTEM_NAME "OruSystem"

#define ORU_CAPABILITIES_SIDE_VIEWER 0
#define ORU_CAPABILITIES_SIDE_SHARER 1

/* Flags bit 0 of the surface, network and system sets: the body follows. */
#define ORU_CAPSET_FLAG_PRESENT 0x00000001u
/* Surface set: choosing a surface is allowed; several surfaces are. */
#define ORU_CAPSET_SURFACE_FLAG_SELECT 0x00000002u
#define ORU_CAPSET_SURFACE_FLAG_MULTI 0x00000004u

/* Performance flags of the update set. */
#define ORU_PERF_DISABLE_WALLPAPER 0x00000001u
#define ORU_PERF_DISABLE_FULL_WINDOW_DRAG 0x00000002u
#define ORU_PERF_DISABLE_MENU_ANIMATIONS 0x00000004u

#define ORU_CODEC_DEF_SIZE 8
#define ORU_CAPSET_MAX_CODECS 255
#define ORU_CAPSET_LIST_MAX 255

/* The environment variable that makes JPEG definitions ask for YCbCr. */
#define ORU_CODEC_JPEG_STANDARD_ENV "CODEC_JPEG_STANDARD"

/* The input actions the sharer offers. */
#define ORU_CAPSET_SHARER_ACTION_COUNT 7
extern const uint16_t OruCapabilities_SharerActions[ORU_CAPSET_SHARER_ACTION_COUNT];

/* ---- Set records ----
 * In memory (these layouts never travel as they lie): the head (size,
 * name, flags) and then the body's fields in wire order, naturally aligned.
 * Every record starts with an ORU_CAPSET, so a pointer to a record is a
 * pointer to its head. ORU_CODEC_DEF's first field (named reserved by the
 * codec, which does not read it) is the definition's size. */
typedef struct _ORU_CAPSET
{
    uint16_t size; /* the set's length on the wire */
    ORU_STRING64 name;
    uint32_t flags;
} ORU_CAPSET;

typedef struct _ORU_CAPSET_TRANSPORT
{
    ORU_CAPSET head;
} ORU_CAPSET_TRANSPORT;

typedef struct _ORU_CAPSET_SURFACE
{
    ORU_CAPSET head;
    _ORU_SURFACE_MSG surface; /* surface.list, subtype 1, with flags bit 0 */
} ORU_CAPSET_SURFACE;

typedef struct _ORU_CAPSET_UPDATE
{
    ORU_CAPSET head;
    uint8_t qualityMode;
    uint8_t reserved; /* sent as 0 */
    uint16_t codecId;
    uint32_t performanceFlags;
    uint8_t codecCount;
    ORU_CODEC_DEF codecs[ORU_CAPSET_MAX_CODECS];
} ORU_CAPSET_UPDATE;

typedef struct _ORU_CAPSET_INPUT
{
    ORU_CAPSET head;
    uint32_t reserved; /* sent as 0 */
    ORU_INPUT_ACTION_LIST list;
} ORU_CAPSET_INPUT;

typedef struct _ORU_CAPSET_MOUSE
{
    ORU_CAPSET head;
    uint8_t value1; /* both sides send 1 */
    uint8_t value2;
    uint16_t value3;
} ORU_CAPSET_MOUSE;

typedef struct _ORU_CAPSET_ACCESS
{
    ORU_CAPSET head;
    uint32_t reserved; /* sent as 0 */
    ORU_ACCESS_CONTROL_LIST list;
} ORU_CAPSET_ACCESS;

typedef struct _ORU_CAPSET_NETWORK
{
    ORU_CAPSET head;
    _ORU_NETWORK_MSG network; /* subtype 1, with flags bit 0 */
} ORU_CAPSET_NETWORK;

typedef struct _ORU_CAPSET_SYSTEM
{
    ORU_CAPSET head;
    ORU_SYSTEM_INFO info; /* typ 1, with flags bit 0 */
} ORU_CAPSET_SYSTEM;

static_assert(sizeof(_ORU_SURFACE_MSG) == sizeof(ORU_SURFACE_LIST_REQ_MSG),
              "the surface set holds a whole surface list");
static_assert(offsetof(ORU_CAPSET_UPDATE, codecs) % alignof(ORU_CODEC_DEF) == 0,
              "codec definitions are aligned in memory");

/* One record per known name. */
typedef struct _ORU_CAPSETS
{
    ORU_CAPSET_TRANSPORT transport;
    ORU_CAPSET_SURFACE surface;
    ORU_CAPSET_UPDATE update;
    ORU_CAPSET_INPUT input;
    ORU_CAPSET_MOUSE mouse;
    ORU_CAPSET_ACCESS access;
    ORU_CAPSET_NETWORK network;
    ORU_CAPSET_SYSTEM system;
} ORU_CAPSETS;

/* Sets in the order they are sent or arrived. */
typedef struct _ORU_CAPSET_LIST
{
    uint8_t count;
    ORU_CAPSET* sets[ORU_CAPSET_LIST_MAX];
} ORU_CAPSET_LIST;

/* The CAPABILITIES message: the flags and the list to send. */
struct _ORU_CAPABILITIES_MSG
{
    ORU_MSG_COMMON_HEAD;
    uint32_t flags; /* sent as 0 */
    ORU_CAPSET_LIST* list;
};

typedef struct OruCapabilities
{
    uint8_t side; /* 1 sharer, 0 viewer */
    ORU_CAPSET_LIST localList;
    ORU_CAPSET_LIST remoteList;
    ORU_CAPSETS local;
    ORU_CAPSETS remote;
    ORU_CAPSETS* sharerSets; /* local on the sharer, remote on the viewer */
} OruCapabilities;

/* ---- The object ---- */

/* A zeroed object for side (1 sharer, 0 viewer); NULL when memory is
 * short. Free of NULL does nothing. */
ORU_MUST_CHECK OruCapabilities* OruCapabilities_New(uint8_t side);
void OruCapabilities_Free(OruCapabilities* capabilities);

/* The lists and the record storage; NULL for NULL. */
ORU_CAPSET_LIST* OruCapabilities_GetLocalList(OruCapabilities* capabilities);
ORU_CAPSETS* OruCapabilities_GetLocalCapsets(OruCapabilities* capabilities);
ORU_CAPSET_LIST* OruCapabilities_GetRemoteList(OruCapabilities* capabilities);
ORU_CAPSETS* OruCapabilities_GetRemoteCapsets(OruCapabilities* capabilities);

/* The set of that name in the local or remote list, or NULL. */
ORU_CAPSET* OruCapabilities_GetLocalCapset(OruCapabilities* capabilities, const char* name);
ORU_CAPSET* OruCapabilities_GetRemoteCapset(OruCapabilities* capabilities, const char* name);

/* Reads a CAPABILITIES body into the remote sets and list: 1, or -1 on the
 * first failing set (an empty name, a truncated body, a codec definition
 * shorter than 8 bytes, an embedded body of another subtype or typ, or a
 * size that points back into what was read or past the body). A set of an
 * unknown name is skipped and not listed; a second set of a name replaces
 * the first's record (zeroed first) and is listed once. On the sharer an
 * "OruAccess" set from the viewer is skipped like an unknown one: access
 * rights come only from the sharer's own local set. */
ORU_MUST_CHECK int OruCapabilities_Recv(OruCapabilities* capabilities, OruStream* stream);

/* The input-action and access-control lists of the sharer's sets (local on
 * the sharer, remote on the viewer); NULL for NULL. */
ORU_INPUT_ACTION_LIST* OruCapabilities_GetInputActionList(OruCapabilities* capabilities);
ORU_ACCESS_CONTROL_LIST* OruCapabilities_GetAccessControlList(OruCapabilities* capabilities);

/* One definition of those lists by id, or NULL. */
ORU_INPUT_ACTION_DEF* OruCapabilities_GetInputActionDef(OruCapabilities* capabilities,
                                                        uint16_t actionId);
ORU_ACCESS_CONTROL_DEF* OruCapabilities_GetAccessControlDef(OruCapabilities* capabilities,
                                                            uint16_t featureId);

/* ---- Lists ---- */

/* The set of that name (compared exactly), or NULL. */
ORU_CAPSET* OruCapsetList_Find(ORU_CAPSET_LIST* list, const char* name);

/* Writes name and its length into the set's head when name is not NULL
 * (clamped to 63 bytes), appends the set and returns its index; -1 for
 * NULL arguments or a full list (255 sets). */
int OruCapsetList_Add(ORU_CAPSET_LIST* list, ORU_CAPSET* set, const char* name);

/* Copies every set of source into one block allocated for all of them and
 * lists the copies in destination (which is overwritten). A set of an
 * unknown name is copied up to and including its name. 1, or -1 (the
 * destination emptied) when memory is short. */
ORU_MUST_CHECK int OruCapsetList_Copy(ORU_CAPSET_LIST* destination, const ORU_CAPSET_LIST* source);

/* Frees the block of a list made by OruCapsetList_Copy and empties it. */
void OruCapsetList_FreeCopy(ORU_CAPSET_LIST* list);

/* ---- Single sets ---- */

/* The in-memory size of the record for a set name: sizeof the record for
 * known names, offsetof(ORU_CAPSET, flags) for others; 0 for NULL. */
size_t OruCapset_GetRecordSize(const char* name);

/* Copies a set record by its name (OruCapset_GetRecordSize bytes). */
void OruCapset_Copy(ORU_CAPSET* destination, const ORU_CAPSET* source);

/* Reads the body of a set whose head (size, name) is already in set, by
 * name; the stream stands after the name. Unknown names read nothing. */
ORU_MUST_CHECK int OruCapset_ReadBody(OruStream* stream, ORU_CAPSET* set);

/* Writes a whole set: the size (patched at the end, and stored into the
 * record), the name and the body by name (none for an unknown name). The
 * surface body goes out as subtype 1, the network body as subtype 1, the
 * system record as typ 1; codec definitions go out with size 8. -1 (the
 * stream back where it was) when the stream cannot grow or an embedded
 * body cannot be written. */
ORU_MUST_CHECK int OruCapset_Write(OruStream* stream, ORU_CAPSET* set);

/* ---- The message ---- */

/* Writes the flags, the list's count and every set of msg->list; -1 (the
 * stream back where it was) when there is no list or a set cannot be
 * written. */
ORU_MUST_CHECK int OruProto_WriteCapabilitiesMsg(OruStream* stream, _ORU_CAPABILITIES_MSG* msg);

/* The first definition with that codec id, or NULL. */
ORU_CODEC_DEF* OruProto_FindCodecDef(ORU_CODEC_DEF* definitions, size_t count, uint16_t codecId);

/* ---- Building the local sets (capabilities_build.cpp) ----
 *
 * The core does not link the codec module (it is built on top of the
 * core); the session hands its codec calls in through this table, filled
 * with the codec module's functions:
 *   {codec, OruCodec_IsSupported, OruCodec_SetCodecDef, OruCodec_SetCodecId,
 *    OruCodec_SetQualityMode}
 * A NULL table, or a NULL IsSupported, supports no codec. */
typedef struct _OruCodecOps
{
    OruCodec* codec;
    int (*IsSupported)(const OruCodec* codec, uint16_t id);
    int (*SetCodecDef)(OruCodec* codec, const ORU_CODEC_DEF* definition);
    int (*SetCodecId)(OruCodec* codec, uint16_t id);
    void (*SetQualityMode)(OruCodec* codec, uint32_t mode);
} OruCodecOps;

/* Builds the viewer's local sets and list, in the order "OruTransport"
 * (flags 0), "OruUpdate", "OruMouse" (flags 1; bytes 1, 0, 0). The update
 * set: the QualityMode setting; codec id 3, or the PreferredCodecId
 * setting when the sharer's (remote) update set lists that codec; the
 * performance flags of DisableWallpaper, DisableFullWindowDrag and
 * DisableMenuAnimations; a JPEG definition (codec flags 1, or 0 when
 * CODEC_JPEG_STANDARD is true) when the codec supports id 2, then a GFWX
 * definition (flags 0) when it supports id 3. Each definition is handed to
 * the codec, whose codec id and quality mode are then set. 1, or -1 for
 * NULL capabilities or settings. */
ORU_MUST_CHECK int OruCapabilities_BuildViewerSets(OruCapabilities* capabilities,
                                                   const OruSettings* settings,
                                                   const OruCodecOps* codec);

/* What the sharer's sets are built from. Functions may be NULL (no
 * surfaces, no dimension check, no JPEG encoder, no system record); they
 * receive context. */
typedef struct _OruCapabilitiesSharerSource
{
    const OruSettings* settings;
    OruSurfaceManager* surfaceManager; /* select and multi flags; may be NULL */
    const OruCodecOps* codec;          /* the codec module: GFWX support */
    void* context;
    /* Fills at most capacity definitions; the count, 0 or less for none. */
    int (*EnumSurfaces)(void* context, ORU_SURFACE_DEF* surfaces, uint32_t capacity);
    /* The id of the surface being captured. */
    uint16_t (*GetCaptureSurfaceId)(void* context);
    /* Tells the screen back end the shared surface's size; above 0 when
     * accepted. */
    int (*SetSurfaceDimensions)(void* context, uint32_t height, uint32_t width);
    /* TRUE when the screen back end can encode the codec. */
    BOOL (*IsCodecSupported)(void* context, uint16_t codecId);
    /* Fills the record (typ 1 asked); above 0 when it did. */
    int (*GetSystemInfo)(void* context, ORU_SYSTEM_INFO* info);
} OruCapabilitiesSharerSource;

/* Builds the sharer's local sets and list, in the order "OruTransport",
 * "OruSurface", "OruUpdate", "OruInput", "OruMouse", "OruAccess",
 * "OruSystem" (see capabilities_build.cpp for each). -1 for NULL arguments
 * or when the screen back end refuses the surface's dimensions (nothing is
 * to be sent then); 1 otherwise. */
ORU_MUST_CHECK int OruCapabilities_BuildSharerSets(OruCapabilities* capabilities,
                                                   const OruCapabilitiesSharerSource* source);
