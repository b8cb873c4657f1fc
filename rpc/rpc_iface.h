/*
 * Registered RPC interfaces of a context: the id registry that maps names
 * to this side's ids and to the ids the far end uses, the registration of
 * an interface definition, and the handling of the definitions a Register
 * exchange carries. Procedure calls over these interfaces are built on
 * them. The registry takes its own lock around every operation; the
 * context's interface list is a synchronised list. Any thread.
 *
 * Results: CrakeRpcIdRegistry_Register an id (-1 on failure),
 * CrakeRpcIdRegistry_Translate a linked id or -1, CrakeRpc_RegisterIfaceDef
 * 1 or -1.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "rpc/rpc_data.h"
#include "rpc/rpc_message.h"
#include "rpc/rpc_ptr_map.h"
#include "utils/attributes.h"

struct CrakeRpc;
struct CrakeRpcIdRegistry;

/* Tables of a registry. */
#define CRAKE_RPC_TABLE_LOCAL 0
#define CRAKE_RPC_TABLE_REMOTE 1

/* Modes of CrakeRpc_RegisterIfaceDef. */
#define CRAKE_RPC_REGISTER_ASSIGN 0 /* answering a Register request: own ids written in */
#define CRAKE_RPC_REGISTER_TAKE 1   /* a Register response: the peer's ids taken */

/* Unpacks a parameter structure and calls the handler, storing its return
 * value in crake_return. */
typedef void (*CrakeRpcServerThunk)(const void* handler, void* params);

/* Static definition of a procedure and of an interface, supplied by the
 * interface's author. */
struct CrakeRpcProcDefinition
{
    const char* name;
    uint64_t id;
    uint64_t paramSize;
    CrakeRpcServerThunk serverThunk;
    const CrakeRpcParamDef* params;
};

struct CrakeRpcIfaceDefinition
{
    const char* name;
    uint64_t procCount;
    const CrakeRpcProcDefinition* procs;
};

struct CrakeRpcIface;

struct CrakeRpcProc
{
    char* name;
    uint16_t id;
    uint16_t remoteId;
    uint64_t paramSize;
    CrakeRpcServerThunk serverThunk;
    const CrakeRpcParamDef* params;
    CrakeRpcIface* iface;
};

struct CrakeRpcIface
{
    char* name;
    uint16_t localId;
    uint16_t remoteId;
    int32_t procCapacity;
    int32_t procCount;
    int32_t nextCallId;
    CrakeRpcIdRegistry* procIds;
    CrakeRpcProc* procs;
    struct OruArrayList* calls; /* synchronised: the calling side's waiting calls */
    CrakeRpcPtrMap handles;
    CrakeRpc* context;
    const void* handlers; /* one handler per procedure index, or NULL */
};

/* ---- Id registry ---- */

ORU_MUST_CHECK CrakeRpcIdRegistry* CrakeRpcIdRegistry_New(BOOL locked);
void CrakeRpcIdRegistry_Free(CrakeRpcIdRegistry* registry);
/* When the table holds the name: that entry's id. Otherwise a new entry
 * under id (the table's count for -1) linked with the other table's entry
 * of the same name. -1 for a NULL name or registry. */
ORU_MUST_CHECK int32_t CrakeRpcIdRegistry_Register(CrakeRpcIdRegistry* registry, int table,
                                                   const char* name, int32_t id);
/* The id linked to the table's entry at id; -1 when none. */
ORU_MUST_CHECK int32_t CrakeRpcIdRegistry_Translate(CrakeRpcIdRegistry* registry, int table,
                                                    int32_t id);
/* The id of name in the table, -1 when absent. */
ORU_MUST_CHECK int32_t CrakeRpcIdRegistry_GetId(CrakeRpcIdRegistry* registry, int table,
                                                const char* name);
/* Holds the registry's lock across several operations (recursive). */
void CrakeRpcIdRegistry_Lock(CrakeRpcIdRegistry* registry);
void CrakeRpcIdRegistry_Unlock(CrakeRpcIdRegistry* registry);

/* ---- Interfaces ---- */

/* Registers definition with its implementation table (or NULL) in the
 * context's list; NULL for a NULL or empty name, no procedure, or no
 * memory. The context frees it. */
CrakeRpcIface* CrakeRpc_RegisterIface(CrakeRpc* context, const CrakeRpcIfaceDefinition* definition,
                                      const void* handlers);
/* Under the list's lock: the first interface of that name (or, with a name,
 * one whose local id equals a non-negative id), or with no name the one of
 * that local id; NULL when none. */
CrakeRpcIface* CrakeRpc_FindIface(CrakeRpc* context, const char* name, int32_t localId);
/* Registers a received definition (modes above), writing the ids into the
 * definition in the assign mode. -1 ("iface not registered") when no
 * interface of that name is registered. */
ORU_MUST_CHECK int CrakeRpc_RegisterIfaceDef(CrakeRpc* context, CrakeRpcIfaceDef* definition,
                                             int mode);
/* Fills list with one definition per registered interface (named, its
 * remote id, every procedure named with its own id) for a Register
 * request; FALSE when it cannot be built. Uninit with
 * CrakeRpcIfaceList_Uninit. */
ORU_MUST_CHECK BOOL CrakeRpc_BuildIfaceList(CrakeRpc* context, CrakeRpcIfaceList* list);
/* Frees a registered interface (the context's list does this). */
void CrakeRpcIface_Free(CrakeRpcIface* iface);
