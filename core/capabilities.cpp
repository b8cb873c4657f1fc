/*
 * Capability sets (see capabilities.h): the object, the set lists, reading
 * a CAPABILITIES body, writing sets and the message, and copying lists.
 * The two sides' send orders are built in capabilities_build.cpp. Used on
 * the thread that runs the session's capability exchange.
 */
#include "core/capabilities.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/proto_stream_guard.h"

namespace
{

enum class Kind
{
    Unknown,
    Transport,
    Surface,
    Update,
    Input,
    Mouse,
    Access,
    Network,
    System,
};

bool NameIs(const ORU_STRING64& name, const char* text)
{
    const size_t length = strlen(text);
    return name.length == length && memcmp(name.text, text, length) == 0;
}

Kind KindOf(const ORU_STRING64& name)
{
    static const struct
    {
        const char* name;
        Kind kind;
    } kinds[] = {
        {ORU_CAPSET_TRANSPORT_NAME, Kind::Transport}, {ORU_CAPSET_SURFACE_NAME, Kind::Surface},
        {ORU_CAPSET_UPDATE_NAME, Kind::Update},       {ORU_CAPSET_INPUT_NAME, Kind::Input},
        {ORU_CAPSET_MOUSE_NAME, Kind::Mouse},         {ORU_CAPSET_ACCESS_NAME, Kind::Access},
        {ORU_CAPSET_NETWORK_NAME, Kind::Network},     {ORU_CAPSET_SYSTEM_NAME, Kind::System},
    };
    for (const auto& k : kinds)
    {
        if (NameIs(name, k.name))
            return k.kind;
    }
    return Kind::Unknown;
}

size_t RecordSize(Kind kind)
{
    switch (kind)
    {
    case Kind::Transport:
        return sizeof(ORU_CAPSET_TRANSPORT);
    case Kind::Surface:
        return sizeof(ORU_CAPSET_SURFACE);
    case Kind::Update:
        return sizeof(ORU_CAPSET_UPDATE);
    case Kind::Input:
        return sizeof(ORU_CAPSET_INPUT);
    case Kind::Mouse:
        return sizeof(ORU_CAPSET_MOUSE);
    case Kind::Access:
        return sizeof(ORU_CAPSET_ACCESS);
    case Kind::Network:
        return sizeof(ORU_CAPSET_NETWORK);
    case Kind::System:
        return sizeof(ORU_CAPSET_SYSTEM);
    default:
        return offsetof(ORU_CAPSET, flags);
    }
}

ORU_CAPSET* RecordOf(ORU_CAPSETS* sets, Kind kind)
{
    switch (kind)
    {
    case Kind::Transport:
        return &sets->transport.head;
    case Kind::Surface:
        return &sets->surface.head;
    case Kind::Update:
        return &sets->update.head;
    case Kind::Input:
        return &sets->input.head;
    case Kind::Mouse:
        return &sets->mouse.head;
    case Kind::Access:
        return &sets->access.head;
    case Kind::Network:
        return &sets->network.head;
    case Kind::System:
        return &sets->system.head;
    default:
        return nullptr;
    }
}

/* Every record starts with its ORU_CAPSET head (a standard-layout first
 * member), so the head's address is the record's. */
template <typename Record> Record* As(ORU_CAPSET* set) { return reinterpret_cast<Record*>(set); }

int ReadUpdate(OruStream* stream, ORU_CAPSET_UPDATE* set)
{
    if (!OruStream_CheckSafeRead(stream, 13))
        return -1;
    set->head.flags = OruStream_ReadU32(stream);
    set->qualityMode = OruStream_ReadU8(stream);
    set->reserved = OruStream_ReadU8(stream);
    set->codecId = OruStream_ReadU16(stream);
    set->performanceFlags = OruStream_ReadU32(stream);
    const uint8_t count = OruStream_ReadU8(stream);
    for (uint8_t i = 0; i < count; i++)
    {
        if (!OruStream_CheckSafeRead(stream, ORU_CODEC_DEF_SIZE))
            return -1;
        const uint16_t size = OruStream_ReadU16(stream);
        if (size < ORU_CODEC_DEF_SIZE || !OruStream_CheckSafeRead(stream, size_t{size} - 2))
            return -1;
        ORU_CODEC_DEF& def = set->codecs[i];
        def.reserved = size;
        def.codecId = OruStream_ReadU16(stream);
        def.flags = OruStream_ReadU32(stream);
        OruStream_Seek(stream, size_t{size} - ORU_CODEC_DEF_SIZE);
    }
    set->codecCount = count;
    return 1;
}

/* The input and access sets: [u32 flags][u32 0][u8 count][count x 4]. */
template <typename Def>
int ReadDefList(OruStream* stream, ORU_CAPSET* head, uint32_t* reserved, uint8_t* count, Def* defs)
{
    if (!OruStream_CheckSafeRead(stream, 9))
        return -1;
    head->flags = OruStream_ReadU32(stream);
    *reserved = OruStream_ReadU32(stream);
    const uint8_t n = OruStream_ReadU8(stream);
    if (!OruStream_CheckSafeRead(stream, size_t{n} * 4))
        return -1;
    for (uint8_t i = 0; i < n; i++)
    {
        const uint16_t id = OruStream_ReadU16(stream);
        const uint16_t flags = OruStream_ReadU16(stream);
        defs[i] = Def{id, flags};
    }
    *count = n;
    return 1;
}

int ReadFlags(OruStream* stream, ORU_CAPSET* head)
{
    if (!OruStream_CheckSafeRead(stream, 4))
        return -1;
    head->flags = OruStream_ReadU32(stream);
    return 1;
}

bool Present(const ORU_CAPSET* head) { return (head->flags & ORU_CAPSET_FLAG_PRESENT) != 0; }

size_t FixedSize(uint8_t length, size_t n) { return std::min<size_t>(length, n - 1) + 2; }

int WriteUpdate(OruStream* stream, const ORU_CAPSET_UPDATE* set)
{
    const size_t size = 13 + size_t{set->codecCount} * ORU_CODEC_DEF_SIZE;
    if (!OruStream_CheckSafeWrite(stream, size))
        return -1;
    OruStream_WriteU32(stream, set->head.flags);
    OruStream_WriteU8(stream, set->qualityMode);
    OruStream_WriteU8(stream, set->reserved);
    OruStream_WriteU16(stream, set->codecId);
    OruStream_WriteU32(stream, set->performanceFlags);
    OruStream_WriteU8(stream, set->codecCount);
    for (uint8_t i = 0; i < set->codecCount; i++)
    {
        // Only the 8 known bytes are written, so the size says 8 whatever
        // size the definition arrived with.
        OruStream_WriteU16(stream, ORU_CODEC_DEF_SIZE);
        OruStream_WriteU16(stream, set->codecs[i].codecId);
        OruStream_WriteU32(stream, set->codecs[i].flags);
    }
    return 1;
}

uint16_t DefId(const ORU_INPUT_ACTION_DEF& def) { return def.actionId; }
uint16_t DefId(const ORU_ACCESS_CONTROL_DEF& def) { return def.featureId; }

template <typename Def>
int WriteDefList(OruStream* stream, const ORU_CAPSET* head, uint32_t reserved, uint8_t count,
                 const Def* defs)
{
    if (!OruStream_CheckSafeWrite(stream, 9 + size_t{count} * 4))
        return -1;
    OruStream_WriteU32(stream, head->flags);
    OruStream_WriteU32(stream, reserved);
    OruStream_WriteU8(stream, count);
    for (uint8_t i = 0; i < count; i++)
    {
        OruStream_WriteU16(stream, DefId(defs[i]));
        OruStream_WriteU16(stream, defs[i].flags);
    }
    return 1;
}

int WriteBody(OruStream* stream, ORU_CAPSET* set, Kind kind)
{
    if (kind == Kind::Unknown)
        return 1;
    if (kind == Kind::Update)
        return WriteUpdate(stream, As<ORU_CAPSET_UPDATE>(set));
    if (kind == Kind::Input)
    {
        const auto* input = As<ORU_CAPSET_INPUT>(set);
        return WriteDefList(stream, set, input->reserved, input->list.count, input->list.actions);
    }
    if (kind == Kind::Access)
    {
        const auto* access = As<ORU_CAPSET_ACCESS>(set);
        return WriteDefList(stream, set, access->reserved, access->list.count, access->list.defs);
    }
    if (kind == Kind::Mouse)
    {
        const auto* mouse = As<ORU_CAPSET_MOUSE>(set);
        if (!OruStream_CheckSafeWrite(stream, 8))
            return -1;
        OruStream_WriteU32(stream, set->flags);
        OruStream_WriteU8(stream, mouse->value1);
        OruStream_WriteU8(stream, mouse->value2);
        OruStream_WriteU16(stream, mouse->value3);
        return 1;
    }
    if (!OruStream_CheckSafeWrite(stream, 4))
        return -1;
    OruStream_WriteU32(stream, set->flags);
    if (!Present(set))
        return 1;
    switch (kind)
    {
    case Kind::Surface:
    {
        _ORU_SURFACE_MSG& surface = As<ORU_CAPSET_SURFACE>(set)->surface;
        surface.head.subtype = ORU_SURFACE_LIST_REQ;
        return OruProto_WriteSurfaceMsg(stream, &surface);
    }
    case Kind::Network:
    {
        _ORU_NETWORK_MSG& network = As<ORU_CAPSET_NETWORK>(set)->network;
        network.subtype = ORU_NETWORK_ADDRESSES;
        return OruProto_WriteNetworkMsg(stream, &network);
    }
    case Kind::System:
        return OruProto_WriteSystemInfo(stream, &As<ORU_CAPSET_SYSTEM>(set)->info,
                                        ORU_SYSTEM_INFO_GENERAL);
    default:
        return 1;
    }
}

/* Reads one set of a CAPABILITIES body into the remote records. */
int RecvCapset(OruCapabilities* capabilities, OruStream* stream)
{
    const size_t start = OruStream_GetPosition(stream);
    if (!OruStream_CheckSafeRead(stream, 2))
        return -1;
    const uint16_t size = OruStream_ReadU16(stream);
    ORU_STRING64 name;
    if (OruProto_ReadString64(stream, &name) < 1 || name.length == 0)
        return -1;
    // The set must end inside the body and not before its own name.
    const size_t end = start + size;
    if (end < OruStream_GetPosition(stream) || end > OruStream_GetLength(stream))
        return -1;

    Kind kind = KindOf(name);
    // Access rights come only from the sharer's own settings: a viewer's
    // "OruAccess" set is skipped like an unknown one and changes nothing.
    if (kind == Kind::Access && capabilities->side == ORU_CAPABILITIES_SIDE_SHARER)
        kind = Kind::Unknown;
    if (kind != Kind::Unknown)
    {
        ORU_CAPSET* record = RecordOf(&capabilities->remote, kind);
        memset(static_cast<void*>(record), 0, RecordSize(kind));
        record->size = size;
        record->name = name;
        if (OruCapset_ReadBody(stream, record) < 1)
            return -1;
        if (OruStream_GetPosition(stream) > end)
            return -1;
        if (!OruCapsetList_Find(&capabilities->remoteList, name.text) &&
            OruCapsetList_Add(&capabilities->remoteList, record, nullptr) < 0)
            return -1;
    }
    OruStream_SetPosition(stream, end);
    return 1;
}

/* The room of one set in a list copy: its record, at least a whole head
 * (so that a copied unknown set's flags read as 0), rounded up to the
 * records' alignment so that every copy is aligned. */
size_t CopySlot(const ORU_CAPSET* set)
{
    constexpr size_t align = alignof(ORU_CAPSETS);
    const size_t size = std::max(RecordSize(KindOf(set->name)), sizeof(ORU_CAPSET));
    return (size + align - 1) / align * align;
}

} // namespace

const uint16_t OruCapabilities_SharerActions[ORU_CAPSET_SHARER_ACTION_COUNT] = {16, 17, 18, 20,
                                                                                21, 22, 23};

/* ---- The object ---- */

OruCapabilities* OruCapabilities_New(uint8_t side)
{
    auto* capabilities = static_cast<OruCapabilities*>(calloc(1, sizeof(OruCapabilities)));
    if (!capabilities)
        return nullptr;
    capabilities->side = side;
    capabilities->sharerSets =
        side == ORU_CAPABILITIES_SIDE_SHARER ? &capabilities->local : &capabilities->remote;
    return capabilities;
}

void OruCapabilities_Free(OruCapabilities* capabilities) { free(capabilities); }

ORU_CAPSET_LIST* OruCapabilities_GetLocalList(OruCapabilities* capabilities)
{
    return capabilities ? &capabilities->localList : nullptr;
}

ORU_CAPSETS* OruCapabilities_GetLocalCapsets(OruCapabilities* capabilities)
{
    return capabilities ? &capabilities->local : nullptr;
}

ORU_CAPSET_LIST* OruCapabilities_GetRemoteList(OruCapabilities* capabilities)
{
    return capabilities ? &capabilities->remoteList : nullptr;
}

ORU_CAPSETS* OruCapabilities_GetRemoteCapsets(OruCapabilities* capabilities)
{
    return capabilities ? &capabilities->remote : nullptr;
}

ORU_CAPSET* OruCapabilities_GetLocalCapset(OruCapabilities* capabilities, const char* name)
{
    return capabilities ? OruCapsetList_Find(&capabilities->localList, name) : nullptr;
}

ORU_CAPSET* OruCapabilities_GetRemoteCapset(OruCapabilities* capabilities, const char* name)
{
    return capabilities ? OruCapsetList_Find(&capabilities->remoteList, name) : nullptr;
}

int OruCapabilities_Recv(OruCapabilities* capabilities, OruStream* stream)
{
    if (!capabilities || !stream || !OruStream_CheckSafeRead(stream, 5))
        return -1;
    OruStream_Seek(stream, 4);
    const uint8_t count = OruStream_ReadU8(stream);
    for (uint8_t i = 0; i < count; i++)
    {
        if (RecvCapset(capabilities, stream) < 1)
            return -1;
    }
    return 1;
}

ORU_INPUT_ACTION_LIST* OruCapabilities_GetInputActionList(OruCapabilities* capabilities)
{
    return capabilities ? &capabilities->sharerSets->input.list : nullptr;
}

ORU_ACCESS_CONTROL_LIST* OruCapabilities_GetAccessControlList(OruCapabilities* capabilities)
{
    return capabilities ? &capabilities->sharerSets->access.list : nullptr;
}

ORU_INPUT_ACTION_DEF* OruCapabilities_GetInputActionDef(OruCapabilities* capabilities,
                                                        uint16_t actionId)
{
    return OruInputActionList_Find(OruCapabilities_GetInputActionList(capabilities), actionId);
}

ORU_ACCESS_CONTROL_DEF* OruCapabilities_GetAccessControlDef(OruCapabilities* capabilities,
                                                            uint16_t featureId)
{
    return OruAccessControlList_Find(OruCapabilities_GetAccessControlList(capabilities), featureId);
}

/* ---- Lists ---- */

ORU_CAPSET* OruCapsetList_Find(ORU_CAPSET_LIST* list, const char* name)
{
    if (!list || !name)
        return nullptr;
    for (uint8_t i = 0; i < list->count && i < ORU_CAPSET_LIST_MAX; i++)
    {
        if (list->sets[i] && NameIs(list->sets[i]->name, name))
            return list->sets[i];
    }
    return nullptr;
}

int OruCapsetList_Add(ORU_CAPSET_LIST* list, ORU_CAPSET* set, const char* name)
{
    if (!list || !set || list->count >= ORU_CAPSET_LIST_MAX)
        return -1;
    if (name)
    {
        const size_t length = strnlen(name, sizeof(set->name.text) - 1);
        memcpy(set->name.text, name, length);
        set->name.text[length] = '\0';
        set->name.length = static_cast<uint8_t>(length);
    }
    list->sets[list->count] = set;
    return list->count++;
}

int OruCapsetList_Copy(ORU_CAPSET_LIST* destination, const ORU_CAPSET_LIST* source)
{
    if (!destination || !source)
        return -1;
    memset(destination, 0, sizeof(*destination));
    const uint8_t count = std::min<uint8_t>(source->count, ORU_CAPSET_LIST_MAX);
    size_t total = 0;
    for (uint8_t i = 0; i < count; i++)
    {
        if (!source->sets[i])
            return -1;
        total += CopySlot(source->sets[i]);
    }
    if (count == 0)
        return 1;
    auto* block = static_cast<uint8_t*>(calloc(1, total));
    if (!block)
        return -1;
    size_t at = 0;
    for (uint8_t i = 0; i < count; i++)
    {
        auto* copy = reinterpret_cast<ORU_CAPSET*>(block + at);
        OruCapset_Copy(copy, source->sets[i]);
        destination->sets[i] = copy;
        at += CopySlot(source->sets[i]);
    }
    destination->count = count;
    return 1;
}

void OruCapsetList_FreeCopy(ORU_CAPSET_LIST* list)
{
    if (!list)
        return;
    // The first copy starts the block.
    if (list->count > 0)
        free(list->sets[0]);
    memset(list, 0, sizeof(*list));
}

/* ---- Single sets ---- */

size_t OruCapset_GetRecordSize(const char* name)
{
    if (!name)
        return 0;
    ORU_STRING64 fixed{};
    const size_t length = strnlen(name, sizeof(fixed.text) - 1);
    memcpy(fixed.text, name, length);
    fixed.length = static_cast<uint8_t>(length);
    return RecordSize(KindOf(fixed));
}

void OruCapset_Copy(ORU_CAPSET* destination, const ORU_CAPSET* source)
{
    if (!destination || !source || destination == source)
        return;
    memcpy(static_cast<void*>(destination), source, RecordSize(KindOf(source->name)));
}

int OruCapset_ReadBody(OruStream* stream, ORU_CAPSET* set)
{
    if (!stream || !set)
        return -1;
    switch (KindOf(set->name))
    {
    case Kind::Transport:
        return ReadFlags(stream, set);
    case Kind::Update:
        return ReadUpdate(stream, As<ORU_CAPSET_UPDATE>(set));
    case Kind::Input:
    {
        auto* input = As<ORU_CAPSET_INPUT>(set);
        return ReadDefList(stream, set, &input->reserved, &input->list.count, input->list.actions);
    }
    case Kind::Access:
    {
        auto* access = As<ORU_CAPSET_ACCESS>(set);
        return ReadDefList(stream, set, &access->reserved, &access->list.count, access->list.defs);
    }
    case Kind::Mouse:
    {
        auto* mouse = As<ORU_CAPSET_MOUSE>(set);
        if (!OruStream_CheckSafeRead(stream, 8))
            return -1;
        set->flags = OruStream_ReadU32(stream);
        mouse->value1 = OruStream_ReadU8(stream);
        mouse->value2 = OruStream_ReadU8(stream);
        mouse->value3 = OruStream_ReadU16(stream);
        return 1;
    }
    case Kind::Surface:
    {
        if (ReadFlags(stream, set) < 1)
            return -1;
        if (!Present(set))
            return 1;
        _ORU_SURFACE_MSG& surface = As<ORU_CAPSET_SURFACE>(set)->surface;
        surface.head.subtype = ORU_SURFACE_LIST_REQ;
        return OruProto_ReadSurfaceMsg(stream, &surface);
    }
    case Kind::Network:
    {
        if (ReadFlags(stream, set) < 1)
            return -1;
        if (!Present(set))
            return 1;
        _ORU_NETWORK_MSG& network = As<ORU_CAPSET_NETWORK>(set)->network;
        network.subtype = ORU_NETWORK_ADDRESSES;
        return OruProto_ReadNetworkMsg(stream, &network);
    }
    case Kind::System:
    {
        if (ReadFlags(stream, set) < 1)
            return -1;
        if (!Present(set))
            return 1;
        return OruProto_ReadSystemInfo(stream, &As<ORU_CAPSET_SYSTEM>(set)->info,
                                       ORU_SYSTEM_INFO_GENERAL);
    }
    default:
        return 1;
    }
}

int OruCapset_Write(OruStream* stream, ORU_CAPSET* set)
{
    if (!stream || !set)
        return -1;
    const size_t start = OruStream_GetPosition(stream);
    if (!OruStream_CheckSafeWrite(stream, 2 + FixedSize(set->name.length, 64)))
        return -1;
    OruStream_WriteU16(stream, 0);
    if (OruProto_WriteString64(stream, &set->name) < 1 ||
        WriteBody(stream, set, KindOf(set->name)) < 1 ||
        OruStream_GetPosition(stream) - start > 0xFFFF)
    {
        OruStream_SetPosition(stream, start);
        return -1;
    }
    const size_t end = OruStream_GetPosition(stream);
    set->size = static_cast<uint16_t>(end - start);
    OruStream_SetPosition(stream, start);
    OruStream_WriteU16(stream, set->size);
    OruStream_SetPosition(stream, end);
    return 1;
}

/* ---- The message ---- */

int OruProto_WriteCapabilitiesMsg(OruStream* stream, _ORU_CAPABILITIES_MSG* msg)
{
    if (!stream || !msg || !msg->list)
        return -1;
    const size_t start = OruStream_GetPosition(stream);
    if (!OruStream_CheckSafeWrite(stream, 5))
        return -1;
    const uint8_t count = std::min<uint8_t>(msg->list->count, ORU_CAPSET_LIST_MAX);
    OruStream_WriteU32(stream, msg->flags);
    OruStream_WriteU8(stream, count);
    for (uint8_t i = 0; i < count; i++)
    {
        if (OruCapset_Write(stream, msg->list->sets[i]) < 1)
        {
            OruStream_SetPosition(stream, start);
            return -1;
        }
    }
    return 1;
}

ORU_CODEC_DEF* OruProto_FindCodecDef(ORU_CODEC_DEF* definitions, size_t count, uint16_t codecId)
{
    if (!definitions)
        return nullptr;
    for (size_t i = 0; i < count; i++)
    {
        if (definitions[i].codecId == codecId)
            return &definitions[i];
    }
    return nullptr;
}
