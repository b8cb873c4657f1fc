/*
 * RPC parameter marshalling: turns a procedure's parameter structure into
 * the MessagePack array that forms the body of a Call or Result message, and
 * back, driven by the procedure's static parameter block. The RPC call layer
 * runs it on the thread that sends or receives the message; it keeps no
 * state of its own and touches only the structure, the reader or writer, the
 * allocation list and the handle map it is given.
 *
 * Nothing here returns a status: every failure is left in the reader's or
 * writer's sticky error (utils/mpack.h), which the caller checks when it
 * tears the reader or writer down. The walkers never stop early.
 *
 * Ownership: with an allocation list, everything the reader allocates and
 * everything the out parameters point to when a result is written is
 * listed, to be released (free()) with the call. Without one, strings,
 * arrays and byte blocks allocated while reading belong to the caller, who
 * frees them with free().
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "rpc/rpc_alloc_list.h"
#include "rpc/rpc_ptr_map.h"
#include "utils/attributes.h"
#include "utils/mpack.h"

/* Type codes of a parameter record. */
enum CrakeRpcType : uint32_t
{
    CRAKE_RPC_TYPE_NIL = 1,
    CRAKE_RPC_TYPE_UINT8 = 2,
    CRAKE_RPC_TYPE_UINT16 = 3,
    CRAKE_RPC_TYPE_UINT32 = 4,
    CRAKE_RPC_TYPE_UINT64 = 5,
    CRAKE_RPC_TYPE_INT8 = 6,
    CRAKE_RPC_TYPE_INT16 = 7,
    CRAKE_RPC_TYPE_INT32 = 8,
    CRAKE_RPC_TYPE_INT64 = 9,
    CRAKE_RPC_TYPE_BOOL = 10,   /* a uint8_t field holding 0 or 1 */
    CRAKE_RPC_TYPE_FLOAT = 11,  /* float */
    CRAKE_RPC_TYPE_DOUBLE = 12, /* double */
    CRAKE_RPC_TYPE_STRING = 13, /* char[size], or char* with CRAKE_RPC_PARAM_POINTER */
    CRAKE_RPC_TYPE_BYTES = 14,  /* uint8_t[size], or uint8_t* with CRAKE_RPC_PARAM_POINTER */
    CRAKE_RPC_TYPE_HANDLE = 16, /* a pointer-sized value */
    CRAKE_RPC_TYPE_STRUCT = 18, /* the header record of a block */
};

/* Flags of a parameter record. */
enum CrakeRpcParamFlags : uint32_t
{
    CRAKE_RPC_PARAM_IN = 0x1,       /* travels with the call */
    CRAKE_RPC_PARAM_OUT = 0x2,      /* travels with the result */
    CRAKE_RPC_PARAM_RETURN = 0x4,   /* the procedure's return value, crake_return */
    CRAKE_RPC_PARAM_STRUCT = 0x8,   /* header record of a block */
    CRAKE_RPC_PARAM_POINTER = 0x10, /* the field points to the string or byte block */
    CRAKE_RPC_PARAM_ALLOC = 0x20,   /* the result's byte block is read into a new allocation */
    CRAKE_RPC_PARAM_MAP = 0x40,     /* a handle is written as its id in the handle map */
    CRAKE_RPC_PARAM_UNMAP = 0x80,   /* a handle read is removed from the handle map */
    CRAKE_RPC_PARAM_BYREF = 0x100,  /* for the generated client stubs; the walkers ignore it */
};

/* Directions: a record belongs to one when its flags hold the same bit. */
#define CRAKE_RPC_DIRECTION_CALL 1u
#define CRAKE_RPC_DIRECTION_RESULT 2u

/* One record of a parameter block. A block is a header record (type
 * CRAKE_RPC_TYPE_STRUCT, flags CRAKE_RPC_PARAM_STRUCT, name
 * "crake_<interface>_<procedure>_Params", size of the structure, count N),
 * the N parameter records in wire order, then an all-zero record. The
 * structure starts with two pointer-sized words that no record describes;
 * its first record is crake_return (INT32, OUT | RETURN). */
struct CrakeRpcParamDef
{
    uint32_t type;
    uint32_t flags;
    const char* name; /* documents the block; the walkers do not read it */
    uint64_t offset;  /* of the field in the parameter structure */
    uint64_t size;    /* char array or byte block size; the structure's for the header */
    uint64_t count;   /* N > 0: a pointer to N numeric values; N records for the header */
};

/* What the walkers are given: the registered interface's handle map (NULL
 * when it maps none), the reader (for reading) and the writer (for
 * writing). */
struct CrakeRpcDataContext
{
    CrakeRpcPtrMap* handles;
    OruMpackReader* reader;
    OruMpackWriter* writer;
};

/* The walkers. Write: one array of every parameter of the direction, in
 * block order; with OUT records, the pointers they hold go to allocations.
 * Read: such an array (more elements are accepted and not read, fewer are a
 * type error) into the structure. The block starts with its header record. */
void Crake_WriteParams(CrakeRpcDataContext* context, void* structure, const CrakeRpcParamDef* block,
                       uint32_t direction, CrakeRpcAllocList* allocations);
void Crake_ReadParams(CrakeRpcDataContext* context, void* structure, const CrakeRpcParamDef* block,
                      uint32_t direction, CrakeRpcAllocList* allocations);

/* The four entry points of the call layer. */
void Crake_WriteCallParams(CrakeRpcDataContext* context, void* structure,
                           const CrakeRpcParamDef* block);
void Crake_ReadCallParams(CrakeRpcDataContext* context, void* structure,
                          const CrakeRpcParamDef* block, CrakeRpcAllocList* allocations);
void Crake_WriteResultParams(CrakeRpcDataContext* context, void* structure,
                             const CrakeRpcParamDef* block, CrakeRpcAllocList* allocations);
void Crake_ReadResultParams(CrakeRpcDataContext* context, void* structure,
                            const CrakeRpcParamDef* block);

/* ---- The steps of the walkers, one primitive each, with the same rules ----
 *
 * For each numeric and boolean type Name (UInt8, UInt16, UInt32, UInt64,
 * Int8, Int16, Int32, Int64, Bool, Float, Double) with its field type T:
 *   CrakeRpcData_ReadName(context, T* value)        one value, range-checked
 *   CrakeRpcData_WriteName(context, T value)        smallest form; Bool: true
 *                                                   for any non-zero value
 *   CrakeRpcData_ReadNameArray(context, T* values, count)   an array of
 *                                                   exactly count values
 *   CrakeRpcData_WriteNameArray(context, const T* values, count)  (NULL
 *                                                   values: ORU_MPACK_ERROR_BUG)
 */
#define CRAKE_RPC_DATA_DECLARE(Name, T)                                                            \
    void CrakeRpcData_Read##Name(CrakeRpcDataContext* context, T* value);                          \
    void CrakeRpcData_Write##Name(CrakeRpcDataContext* context, T value);                          \
    void CrakeRpcData_Read##Name##Array(CrakeRpcDataContext* context, T* values, uint64_t count);  \
    void CrakeRpcData_Write##Name##Array(CrakeRpcDataContext* context, const T* values,            \
                                         uint64_t count);
CRAKE_RPC_DATA_DECLARE(UInt8, uint8_t)
CRAKE_RPC_DATA_DECLARE(UInt16, uint16_t)
CRAKE_RPC_DATA_DECLARE(UInt32, uint32_t)
CRAKE_RPC_DATA_DECLARE(UInt64, uint64_t)
CRAKE_RPC_DATA_DECLARE(Int8, int8_t)
CRAKE_RPC_DATA_DECLARE(Int16, int16_t)
CRAKE_RPC_DATA_DECLARE(Int32, int32_t)
CRAKE_RPC_DATA_DECLARE(Int64, int64_t)
CRAKE_RPC_DATA_DECLARE(Bool, uint8_t)
CRAKE_RPC_DATA_DECLARE(Float, float)
CRAKE_RPC_DATA_DECLARE(Double, double)
#undef CRAKE_RPC_DATA_DECLARE

/* nil, and one element of any type skipped whole. */
void CrakeRpcData_WriteNil(CrakeRpcDataContext* context);
void CrakeRpcData_Skip(CrakeRpcDataContext* context);

/* A str into a char array of size bytes (size > 0), which keeps a NUL after
 * the text: a str of size bytes or more is ORU_MPACK_ERROR_TOO_BIG. nil
 * leaves the field unchanged. NUL bytes inside are allowed. */
void CrakeRpcData_ReadString(CrakeRpcDataContext* context, char* field, size_t size);
/* A str (at most 65534 bytes, no NUL byte) into a new text stored in
 * *field, NULL for nil; the previous value of *field is overwritten. */
void CrakeRpcData_ReadStringAlloc(CrakeRpcDataContext* context, char** field);
/* text as a str (it must be valid UTF-8, else ORU_MPACK_ERROR_INVALID), nil
 * for NULL; the Field form writes the text of a char array of size bytes,
 * up to its first NUL. */
void CrakeRpcData_WriteString(CrakeRpcDataContext* context, const char* text);
void CrakeRpcData_WriteStringField(CrakeRpcDataContext* context, const char* field, size_t size);

/* A bin of at most size bytes into the start of buffer (NULL: taken and
 * dropped); the rest of buffer is left as it was. */
void CrakeRpcData_ReadBytes(CrakeRpcDataContext* context, void* buffer, size_t size);
/* With allocate, a new zero-filled block of size bytes stored in *field
 * (an allocation failure is ORU_MPACK_ERROR_MEMORY), else the block *field
 * already points to; then the bin is read into it as above. */
void CrakeRpcData_ReadBytesAlloc(CrakeRpcDataContext* context, uint8_t** field, size_t size,
                                 BOOL allocate);
/* A bin of exactly size bytes (NULL data with a size: ORU_MPACK_ERROR_BUG). */
void CrakeRpcData_WriteBytes(CrakeRpcDataContext* context, const void* data, size_t size);

/* A 32-bit id. With CRAKE_RPC_PARAM_OUT in flags it is stored sign-extended
 * as the value, else the pointer the handle map gives it (NULL when
 * unmapped); CRAKE_RPC_PARAM_UNMAP then removes it from the map. */
void CrakeRpcData_ReadHandle(CrakeRpcDataContext* context, uintptr_t* field, uint32_t flags);
/* The low 32 bits of value as an unsigned integer; with CRAKE_RPC_PARAM_MAP
 * the id the handle map gives the pointer instead (a map that cannot give
 * one: ORU_MPACK_ERROR_MEMORY, no map: ORU_MPACK_ERROR_BUG). */
void CrakeRpcData_WriteHandle(CrakeRpcDataContext* context, uintptr_t value, uint32_t flags);

/* An array header of at least minimum elements (else ORU_MPACK_ERROR_TYPE);
 * its count. */
ORU_MUST_CHECK uint32_t CrakeRpcData_ReadArrayHeader(CrakeRpcDataContext* context,
                                                     uint32_t minimum);
void CrakeRpcData_StartArray(CrakeRpcDataContext* context, uint32_t count);
/* Nothing closes an array on the wire; these mark where one ends. */
void CrakeRpcData_ReadArrayEnd(CrakeRpcDataContext* context);
void CrakeRpcData_WriteArrayEnd(CrakeRpcDataContext* context);

/* The number of the block's records that belong to direction. */
ORU_MUST_CHECK uint32_t CrakeRpcData_CountParams(const CrakeRpcParamDef* block, uint32_t direction);
