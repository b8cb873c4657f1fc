/*
 * Registered RPC interfaces and the id registry. The registry keeps its
 * names in std::string entries and takes a recursive lock around every
 * operation.
 */
#include "rpc/rpc_iface.h"

#include "rpc/rpc_private.h"
#include "utils/array_list.h"
#include "utils/log_macros.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#define TAG "CrakeRpc"

struct CrakeRpcIdEntry
{
    int32_t id = -1;
    int32_t linkedId = -1;
    std::string name;
};

struct CrakeRpcIdRegistry
{
    bool locked = true;
    std::recursive_mutex lock;
    std::vector<CrakeRpcIdEntry> tables[2];
};

namespace
{

class RegistryGuard
{
public:
    explicit RegistryGuard(CrakeRpcIdRegistry* r) : r_(r) { CrakeRpcIdRegistry_Lock(r_); }
    ~RegistryGuard() { CrakeRpcIdRegistry_Unlock(r_); }
    RegistryGuard(const RegistryGuard&) = delete;
    RegistryGuard& operator=(const RegistryGuard&) = delete;

private:
    CrakeRpcIdRegistry* r_;
};

int32_t Find(const std::vector<CrakeRpcIdEntry>& table, const char* name)
{
    for (const CrakeRpcIdEntry& e : table)
        if (e.id >= 0 && e.name == name)
            return e.id;
    return -1;
}

} // namespace

CrakeRpcIdRegistry* CrakeRpcIdRegistry_New(BOOL locked)
{
    CrakeRpcIdRegistry* r = new (std::nothrow) CrakeRpcIdRegistry;
    if (r)
        r->locked = locked;
    return r;
}

void CrakeRpcIdRegistry_Free(CrakeRpcIdRegistry* registry) { delete registry; }

void CrakeRpcIdRegistry_Lock(CrakeRpcIdRegistry* r)
{
    if (r && r->locked)
        r->lock.lock();
}

void CrakeRpcIdRegistry_Unlock(CrakeRpcIdRegistry* r)
{
    if (r && r->locked)
        r->lock.unlock();
}

int32_t CrakeRpcIdRegistry_Register(CrakeRpcIdRegistry* r, int table, const char* name, int32_t id)
{
    if (!r || !name || (table != CRAKE_RPC_TABLE_LOCAL && table != CRAKE_RPC_TABLE_REMOTE) ||
        id > 0xFFFF)
        return -1;
    RegistryGuard guard(r);
    std::vector<CrakeRpcIdEntry>& own = r->tables[table];
    std::vector<CrakeRpcIdEntry>& other = r->tables[1 - table];
    const int32_t existing = Find(own, name);
    if (existing >= 0)
        return existing;
    if (id < 0)
        id = static_cast<int32_t>(own.size());
    try
    {
        if (static_cast<size_t>(id) >= own.size())
            own.resize(static_cast<size_t>(id) + 1);
        CrakeRpcIdEntry& entry = own[static_cast<size_t>(id)];
        entry.id = id;
        entry.linkedId = -1;
        entry.name = name;
    }
    catch (const std::exception&)
    {
        return -1;
    }
    const int32_t linked = Find(other, name);
    if (linked >= 0)
    {
        own[static_cast<size_t>(id)].linkedId = linked;
        other[static_cast<size_t>(linked)].linkedId = id;
    }
    return id;
}

int32_t CrakeRpcIdRegistry_Translate(CrakeRpcIdRegistry* r, int table, int32_t id)
{
    if (!r || id < 0 || (table != CRAKE_RPC_TABLE_LOCAL && table != CRAKE_RPC_TABLE_REMOTE))
        return -1;
    RegistryGuard guard(r);
    const std::vector<CrakeRpcIdEntry>& own = r->tables[table];
    if (static_cast<size_t>(id) >= own.size() || own[static_cast<size_t>(id)].id != id)
        return -1;
    return own[static_cast<size_t>(id)].linkedId;
}

int32_t CrakeRpcIdRegistry_GetId(CrakeRpcIdRegistry* r, int table, const char* name)
{
    if (!r || !name || (table != CRAKE_RPC_TABLE_LOCAL && table != CRAKE_RPC_TABLE_REMOTE))
        return -1;
    RegistryGuard guard(r);
    return Find(r->tables[table], name);
}

void CrakeRpcIface_Free(CrakeRpcIface* iface)
{
    if (!iface)
        return;
    for (int32_t i = 0; iface->procs && i < iface->procCount; i++)
        free(iface->procs[i].name);
    free(iface->procs);
    CrakeRpcIdRegistry_Free(iface->procIds);
    CrakeRpcPtrMap_Uninit(&iface->handles);
    OruArrayList_Free(iface->calls);
    free(iface->name);
    free(iface);
}

CrakeRpcIface* CrakeRpc_RegisterIface(CrakeRpc* context, const CrakeRpcIfaceDefinition* definition,
                                      const void* handlers)
{
    if (!context || !definition || !definition->name || !*definition->name ||
        definition->procCount == 0 || definition->procCount > 0xFFFF || !definition->procs)
        return nullptr;
    CrakeRpcIface* iface = static_cast<CrakeRpcIface*>(calloc(1, sizeof(CrakeRpcIface)));
    if (!iface)
        return nullptr;
    CrakeRpcPtrMap_Init(&iface->handles);
    iface->context = context;
    iface->procIds = CrakeRpcIdRegistry_New(TRUE);
    iface->name = strdup(definition->name);
    iface->procs = static_cast<CrakeRpcProc*>(calloc(definition->procCount, sizeof(CrakeRpcProc)));
    if (!iface->procIds || !iface->name || !iface->procs)
    {
        CrakeRpcIface_Free(iface);
        return nullptr;
    }
    iface->procCount = iface->procCapacity = static_cast<int32_t>(definition->procCount);
    const int32_t localId =
        CrakeRpcIdRegistry_Register(context->ifaceIds, CRAKE_RPC_TABLE_LOCAL, definition->name, -1);
    if (localId < 0)
    {
        CrakeRpcIface_Free(iface);
        return nullptr;
    }
    iface->localId = static_cast<uint16_t>(localId);
    for (int32_t i = 0; i < iface->procCount; i++)
    {
        const CrakeRpcProcDefinition& def = definition->procs[i];
        CrakeRpcProc& proc = iface->procs[i];
        proc.name = def.name ? strdup(def.name) : nullptr;
        proc.id = static_cast<uint16_t>(def.id);
        proc.paramSize = def.paramSize;
        proc.serverThunk = def.serverThunk;
        proc.params = def.params;
        proc.iface = iface;
        if (!proc.name || CrakeRpcIdRegistry_Register(iface->procIds, CRAKE_RPC_TABLE_LOCAL,
                                                      proc.name, proc.id) < 0)
        {
            CrakeRpcIface_Free(iface);
            return nullptr;
        }
    }
    iface->nextCallId = 1;
    iface->calls = OruArrayList_New(TRUE);
    if (!iface->calls)
    {
        CrakeRpcIface_Free(iface);
        return nullptr;
    }
    iface->handlers = handlers;
    if (OruArrayList_Add(context->ifaces, iface) < 0)
    {
        CrakeRpcIface_Free(iface);
        return nullptr;
    }
    return iface;
}

CrakeRpcIface* CrakeRpc_FindIface(CrakeRpc* context, const char* name, int32_t localId)
{
    if (!context)
        return nullptr;
    CrakeRpcIface* found = nullptr;
    OruArrayList_Lock(context->ifaces);
    const int32_t count = OruArrayList_Count(context->ifaces);
    for (int32_t i = 0; i < count && !found; i++)
    {
        CrakeRpcIface* iface =
            static_cast<CrakeRpcIface*>(OruArrayList_GetItem(context->ifaces, i));
        const bool idMatch = localId >= 0 && iface->localId == localId;
        if (name ? (strcmp(iface->name, name) == 0 || idMatch) : idMatch)
            found = iface;
    }
    OruArrayList_Unlock(context->ifaces);
    return found;
}

int CrakeRpc_RegisterIfaceDef(CrakeRpc* context, CrakeRpcIfaceDef* definition, int mode)
{
    if (!context || !definition)
        return -1;
    RegistryGuard guard(context->ifaceIds);
    CrakeRpcIface* iface = CrakeRpc_FindIface(context, definition->name, -1);
    if (!iface || strcmp(iface->name, definition->name) != 0)
    {
        ORU_WLOG_WARN(TAG, "iface not registered");
        return -1;
    }
    const bool assign = mode == CRAKE_RPC_REGISTER_ASSIGN;
    const int32_t ifaceId =
        CrakeRpcIdRegistry_Register(context->ifaceIds, CRAKE_RPC_TABLE_REMOTE, iface->name,
                                    assign ? iface->localId : definition->id);
    if (ifaceId < 0)
        return -1;
    if (assign)
        definition->id = static_cast<uint16_t>(ifaceId);
    iface->remoteId = static_cast<uint16_t>(ifaceId);
    for (uint16_t i = 0; i < definition->procCount; i++)
    {
        CrakeRpcProcDef& def = definition->procs[i];
        CrakeRpcProc* proc = nullptr;
        for (int32_t j = 0; j < iface->procCount && !proc; j++)
            if (strcmp(iface->procs[j].name, def.name) == 0)
                proc = &iface->procs[j];
        if (!proc)
        {
            ORU_WLOG_WARN(TAG, "proc not registered");
            continue;
        }
        const int32_t procId = CrakeRpcIdRegistry_Register(iface->procIds, CRAKE_RPC_TABLE_REMOTE,
                                                           proc->name, assign ? proc->id : def.id);
        if (procId < 0)
            continue;
        if (assign)
            def.id = static_cast<uint16_t>(procId);
        proc->remoteId = static_cast<uint16_t>(procId);
    }
    return 1;
}

BOOL CrakeRpc_BuildIfaceList(CrakeRpc* context, CrakeRpcIfaceList* list)
{
    memset(list, 0, sizeof(*list));
    if (!context)
        return FALSE;
    OruArrayList_Lock(context->ifaces);
    const int32_t count = OruArrayList_Count(context->ifaces);
    BOOL ok = count <= 0xFFFF;
    if (ok && count > 0)
    {
        list->ifaces = static_cast<CrakeRpcIfaceDef*>(calloc(count, sizeof(CrakeRpcIfaceDef)));
        ok = list->ifaces != nullptr;
    }
    for (int32_t i = 0; ok && i < count; i++)
    {
        const CrakeRpcIface* iface =
            static_cast<CrakeRpcIface*>(OruArrayList_GetItem(context->ifaces, i));
        CrakeRpcIfaceDef& def = list->ifaces[i];
        list->count = static_cast<uint16_t>(i + 1);
        def.id = iface->remoteId;
        def.flags = CRAKE_RPC_DEF_NAMED;
        CrakeRpcIdentity cut;
        CrakeRpcIdentity_Set(&cut, 0, iface->name);
        memcpy(def.name, cut.name, sizeof(cut.name));
        def.length = cut.nameLength;
        def.procs =
            static_cast<CrakeRpcProcDef*>(calloc(iface->procCount, sizeof(CrakeRpcProcDef)));
        if (!def.procs)
        {
            ok = FALSE;
            break;
        }
        def.procCount = static_cast<uint16_t>(iface->procCount);
        for (int32_t j = 0; j < iface->procCount; j++)
        {
            CrakeRpcProcDef& proc = def.procs[j];
            proc.id = iface->procs[j].id;
            proc.flags = CRAKE_RPC_DEF_NAMED;
            CrakeRpcIdentity_Set(&cut, 0, iface->procs[j].name);
            memcpy(proc.name, cut.name, sizeof(cut.name));
            proc.length = cut.nameLength;
        }
    }
    OruArrayList_Unlock(context->ifaces);
    if (!ok)
        CrakeRpcIfaceList_Uninit(list);
    return ok;
}
