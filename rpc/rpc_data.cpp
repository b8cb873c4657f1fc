/*
 * RPC parameter marshalling: the two walkers over a parameter block, their
 * four entry points and the per-type primitives they are made of. Fields
 * are loaded and stored with memcpy, so a block describes any structure
 * layout without casts to misaligned types. Runs on the thread that writes
 * or reads the message.
 */
#include "rpc/rpc_data.h"

#include "utils/log_macros.h"
#include "utils/stream_mpack.h"
#include "utils/utf8.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#define TAG "CrakeRpcData"

namespace
{

/* A str read into an allocation holds at most this many bytes. */
constexpr size_t kStringAllocMax = ORU_MPACK_STRING_ALLOC_MAX;

/* The wire form of each numeric and boolean type code. */
template <uint32_t Code> struct Numeric;

#define CRAKE_RPC_NUMERIC(Code, T, ReadExpr, WriteExpr)                                            \
    template <> struct Numeric<Code>                                                               \
    {                                                                                              \
        using Type = T;                                                                            \
        static T Read(OruMpackReader* reader) { return ReadExpr; }                                 \
        static void Write(OruMpackWriter* writer, T value) { WriteExpr; }                          \
    };
CRAKE_RPC_NUMERIC(CRAKE_RPC_TYPE_UINT8, uint8_t, OruMpackReader_ExpectU8(reader),
                  OruMpackWriter_WriteUInt(writer, value))
CRAKE_RPC_NUMERIC(CRAKE_RPC_TYPE_UINT16, uint16_t, OruMpackReader_ExpectU16(reader),
                  OruMpackWriter_WriteUInt(writer, value))
CRAKE_RPC_NUMERIC(CRAKE_RPC_TYPE_UINT32, uint32_t, OruMpackReader_ExpectU32(reader),
                  OruMpackWriter_WriteUInt(writer, value))
CRAKE_RPC_NUMERIC(CRAKE_RPC_TYPE_UINT64, uint64_t, OruMpackReader_ExpectU64(reader),
                  OruMpackWriter_WriteUInt(writer, value))
CRAKE_RPC_NUMERIC(CRAKE_RPC_TYPE_INT8, int8_t, OruMpackReader_ExpectI8(reader),
                  OruMpackWriter_WriteInt(writer, value))
CRAKE_RPC_NUMERIC(CRAKE_RPC_TYPE_INT16, int16_t, OruMpackReader_ExpectI16(reader),
                  OruMpackWriter_WriteInt(writer, value))
CRAKE_RPC_NUMERIC(CRAKE_RPC_TYPE_INT32, int32_t, OruMpackReader_ExpectI32(reader),
                  OruMpackWriter_WriteInt(writer, value))
CRAKE_RPC_NUMERIC(CRAKE_RPC_TYPE_INT64, int64_t, OruMpackReader_ExpectI64(reader),
                  OruMpackWriter_WriteInt(writer, value))
/* Any non-zero field is true: OR-ing the field into the false code would
 * turn other values into unrelated type codes. */
CRAKE_RPC_NUMERIC(CRAKE_RPC_TYPE_BOOL, uint8_t, OruMpackReader_ExpectBool(reader) ? 1 : 0,
                  OruMpackWriter_WriteBool(writer, value != 0))
CRAKE_RPC_NUMERIC(CRAKE_RPC_TYPE_FLOAT, float, OruMpackReader_ExpectFloat(reader),
                  OruMpackWriter_WriteFloat(writer, value))
CRAKE_RPC_NUMERIC(CRAKE_RPC_TYPE_DOUBLE, double, OruMpackReader_ExpectDouble(reader),
                  OruMpackWriter_WriteDouble(writer, value))
#undef CRAKE_RPC_NUMERIC

template <typename T> T* LoadPointer(const uint8_t* field)
{
    T* pointer;
    memcpy(&pointer, field, sizeof(pointer));
    return pointer;
}

void StorePointer(uint8_t* field, const void* pointer) { memcpy(field, &pointer, sizeof(pointer)); }

template <uint32_t Code>
void ReadValues(CrakeRpcDataContext* context, typename Numeric<Code>::Type* values, uint64_t count)
{
    OruMpackReader* reader = context->reader;
    if (!values && count)
    {
        OruMpackReader_FlagError(reader, ORU_MPACK_ERROR_BUG);
        return;
    }
    if (count > std::numeric_limits<uint32_t>::max())
        OruMpackReader_FlagError(reader, ORU_MPACK_ERROR_TYPE);
    else
        OruMpackReader_ExpectArrayMatch(reader, static_cast<uint32_t>(count));
    for (uint64_t i = 0; i < count && OruMpackReader_Error(reader) == ORU_MPACK_OK; i++)
        values[i] = Numeric<Code>::Read(reader);
}

template <uint32_t Code>
void WriteValues(CrakeRpcDataContext* context, const typename Numeric<Code>::Type* values,
                 uint64_t count)
{
    OruMpackWriter* writer = context->writer;
    if (!values && count)
    {
        OruMpackWriter_FlagError(writer, ORU_MPACK_ERROR_BUG);
        return;
    }
    if (count > std::numeric_limits<uint32_t>::max())
    {
        OruMpackWriter_FlagError(writer, ORU_MPACK_ERROR_TOO_BIG);
        return;
    }
    OruMpackWriter_StartArray(writer, static_cast<uint32_t>(count));
    for (uint64_t i = 0; i < count && OruMpackWriter_Error(writer) == ORU_MPACK_OK; i++)
        Numeric<Code>::Write(writer, values[i]);
}

/* Stores a new allocation (or NULL) in field and lists it; when it cannot
 * be listed it is freed and the reader fails, so nothing leaks. */
void KeepAllocation(CrakeRpcDataContext* context, CrakeRpcAllocList* allocations, uint8_t* field,
                    void* allocation)
{
    if (!CrakeRpcAllocList_Add(allocations, allocation, nullptr))
    {
        free(allocation);
        allocation = nullptr;
        OruMpackReader_FlagError(context->reader, ORU_MPACK_ERROR_MEMORY);
    }
    StorePointer(field, allocation);
}

/* Lists what an out parameter points to, to be released with the call. */
void ListOutPointer(CrakeRpcDataContext* context, CrakeRpcAllocList* allocations, void* pointer)
{
    if (!CrakeRpcAllocList_Add(allocations, pointer, nullptr))
        OruMpackWriter_FlagError(context->writer, ORU_MPACK_ERROR_MEMORY);
}

template <uint32_t Code>
void ReadNumericParam(CrakeRpcDataContext* context, uint8_t* field, const CrakeRpcParamDef& param,
                      CrakeRpcAllocList* allocations)
{
    using T = typename Numeric<Code>::Type;
    if (param.count == 0)
    {
        const T value = Numeric<Code>::Read(context->reader);
        memcpy(field, &value, sizeof(value));
        return;
    }
    auto* values = static_cast<T*>(calloc(param.count, sizeof(T)));
    if (!values)
    {
        StorePointer(field, nullptr);
        OruMpackReader_FlagError(context->reader, ORU_MPACK_ERROR_MEMORY);
        return;
    }
    KeepAllocation(context, allocations, field, values);
    ReadValues<Code>(context, LoadPointer<T>(field), param.count);
}

template <uint32_t Code>
void WriteNumericParam(CrakeRpcDataContext* context, uint8_t* field, const CrakeRpcParamDef& param,
                       CrakeRpcAllocList* allocations)
{
    using T = typename Numeric<Code>::Type;
    if (param.count == 0)
    {
        T value;
        memcpy(&value, field, sizeof(value));
        Numeric<Code>::Write(context->writer, value);
        return;
    }
    T* values = LoadPointer<T>(field);
    if (param.flags & CRAKE_RPC_PARAM_OUT)
        ListOutPointer(context, allocations, values);
    WriteValues<Code>(context, values, param.count);
}

/* The walkers' steps for the numeric and boolean codes, 2 to 12. */
struct NumericSteps
{
    void (*read)(CrakeRpcDataContext*, uint8_t*, const CrakeRpcParamDef&, CrakeRpcAllocList*);
    void (*write)(CrakeRpcDataContext*, uint8_t*, const CrakeRpcParamDef&, CrakeRpcAllocList*);
};

template <uint32_t Code> constexpr NumericSteps StepsOf()
{
    return {ReadNumericParam<Code>, WriteNumericParam<Code>};
}

const NumericSteps* FindNumericSteps(uint32_t type)
{
    static const NumericSteps steps[] = {
        StepsOf<CRAKE_RPC_TYPE_UINT8>(),  StepsOf<CRAKE_RPC_TYPE_UINT16>(),
        StepsOf<CRAKE_RPC_TYPE_UINT32>(), StepsOf<CRAKE_RPC_TYPE_UINT64>(),
        StepsOf<CRAKE_RPC_TYPE_INT8>(),   StepsOf<CRAKE_RPC_TYPE_INT16>(),
        StepsOf<CRAKE_RPC_TYPE_INT32>(),  StepsOf<CRAKE_RPC_TYPE_INT64>(),
        StepsOf<CRAKE_RPC_TYPE_BOOL>(),   StepsOf<CRAKE_RPC_TYPE_FLOAT>(),
        StepsOf<CRAKE_RPC_TYPE_DOUBLE>(),
    };
    if (type < CRAKE_RPC_TYPE_UINT8 || type > CRAKE_RPC_TYPE_DOUBLE)
        return nullptr;
    return &steps[type - CRAKE_RPC_TYPE_UINT8];
}

void LogUnhandled(uint32_t type) { ORU_WLOG_ERR(TAG, "unhandled type %d", static_cast<int>(type)); }

void ReadParam(CrakeRpcDataContext* context, uint8_t* structure, const CrakeRpcParamDef& param,
               uint32_t direction, CrakeRpcAllocList* allocations)
{
    uint8_t* field = structure + param.offset;
    const bool pointer = (param.flags & CRAKE_RPC_PARAM_POINTER) != 0;
    const size_t size = static_cast<size_t>(param.size);

    if (const NumericSteps* steps = FindNumericSteps(param.type))
    {
        steps->read(context, field, param, allocations);
        return;
    }
    switch (param.type)
    {
    case CRAKE_RPC_TYPE_NIL:
        CrakeRpcData_Skip(context);
        break;
    case CRAKE_RPC_TYPE_STRING:
        if (pointer)
        {
            char* text = nullptr;
            CrakeRpcData_ReadStringAlloc(context, &text);
            KeepAllocation(context, allocations, field, text);
        }
        else
            CrakeRpcData_ReadString(context, reinterpret_cast<char*>(field), size);
        break;
    case CRAKE_RPC_TYPE_BYTES:
        if (!pointer)
            CrakeRpcData_ReadBytes(context, field, size);
        else if (direction == CRAKE_RPC_DIRECTION_CALL || (param.flags & CRAKE_RPC_PARAM_ALLOC))
        {
            uint8_t* block = nullptr;
            CrakeRpcData_ReadBytesAlloc(context, &block, size, TRUE);
            KeepAllocation(context, allocations, field, block);
        }
        else
            CrakeRpcData_ReadBytes(context, LoadPointer<uint8_t>(field), size);
        break;
    case CRAKE_RPC_TYPE_HANDLE:
    {
        uintptr_t value;
        memcpy(&value, field, sizeof(value));
        CrakeRpcData_ReadHandle(context, &value, param.flags);
        memcpy(field, &value, sizeof(value));
        break;
    }
    default:
        /* The writer put a nil in its place; skipping it keeps the
         * following parameters on their own elements. */
        LogUnhandled(param.type);
        CrakeRpcData_Skip(context);
        break;
    }
}

void WriteParam(CrakeRpcDataContext* context, uint8_t* structure, const CrakeRpcParamDef& param,
                CrakeRpcAllocList* allocations)
{
    uint8_t* field = structure + param.offset;
    const bool pointer = (param.flags & CRAKE_RPC_PARAM_POINTER) != 0;
    const bool out = (param.flags & CRAKE_RPC_PARAM_OUT) != 0;
    const size_t size = static_cast<size_t>(param.size);

    if (const NumericSteps* steps = FindNumericSteps(param.type))
    {
        steps->write(context, field, param, allocations);
        return;
    }
    switch (param.type)
    {
    case CRAKE_RPC_TYPE_NIL:
        CrakeRpcData_WriteNil(context);
        break;
    case CRAKE_RPC_TYPE_STRING:
        if (pointer)
        {
            char* text = LoadPointer<char>(field);
            CrakeRpcData_WriteString(context, text);
            if (out)
                ListOutPointer(context, allocations, text);
        }
        else
            CrakeRpcData_WriteStringField(context, reinterpret_cast<const char*>(field), size);
        break;
    case CRAKE_RPC_TYPE_BYTES:
        if (pointer)
        {
            uint8_t* block = LoadPointer<uint8_t>(field);
            CrakeRpcData_WriteBytes(context, block, size);
            if (out)
                ListOutPointer(context, allocations, block);
        }
        else
            CrakeRpcData_WriteBytes(context, field, size);
        break;
    case CRAKE_RPC_TYPE_HANDLE:
    {
        uintptr_t value;
        memcpy(&value, field, sizeof(value));
        CrakeRpcData_WriteHandle(context, value, param.flags);
        break;
    }
    default:
        /* A nil keeps the element count that the array header announced. */
        LogUnhandled(param.type);
        CrakeRpcData_WriteNil(context);
        break;
    }
}

} // namespace

void Crake_WriteParams(CrakeRpcDataContext* context, void* structure, const CrakeRpcParamDef* block,
                       uint32_t direction, CrakeRpcAllocList* allocations)
{
    ORU_ASSERT(context && context->writer && structure && block);
    CrakeRpcData_StartArray(context, CrakeRpcData_CountParams(block, direction));
    auto* bytes = static_cast<uint8_t*>(structure);
    for (uint64_t i = 1; i <= block[0].count; i++)
    {
        if (block[i].flags & direction)
            WriteParam(context, bytes, block[i], allocations);
    }
    CrakeRpcData_WriteArrayEnd(context);
}

void Crake_ReadParams(CrakeRpcDataContext* context, void* structure, const CrakeRpcParamDef* block,
                      uint32_t direction, CrakeRpcAllocList* allocations)
{
    ORU_ASSERT(context && context->reader && structure && block);
    /* A longer array is accepted; its extra elements are never read. */
    (void)CrakeRpcData_ReadArrayHeader(context, CrakeRpcData_CountParams(block, direction));
    auto* bytes = static_cast<uint8_t*>(structure);
    for (uint64_t i = 1; i <= block[0].count; i++)
    {
        if (block[i].flags & direction)
            ReadParam(context, bytes, block[i], direction, allocations);
    }
    CrakeRpcData_ReadArrayEnd(context);
}

void Crake_WriteCallParams(CrakeRpcDataContext* context, void* structure,
                           const CrakeRpcParamDef* block)
{
    Crake_WriteParams(context, structure, block, CRAKE_RPC_DIRECTION_CALL, nullptr);
}

void Crake_ReadCallParams(CrakeRpcDataContext* context, void* structure,
                          const CrakeRpcParamDef* block, CrakeRpcAllocList* allocations)
{
    Crake_ReadParams(context, structure, block, CRAKE_RPC_DIRECTION_CALL, allocations);
}

void Crake_WriteResultParams(CrakeRpcDataContext* context, void* structure,
                             const CrakeRpcParamDef* block, CrakeRpcAllocList* allocations)
{
    Crake_WriteParams(context, structure, block, CRAKE_RPC_DIRECTION_RESULT, allocations);
}

void Crake_ReadResultParams(CrakeRpcDataContext* context, void* structure,
                            const CrakeRpcParamDef* block)
{
    Crake_ReadParams(context, structure, block, CRAKE_RPC_DIRECTION_RESULT, nullptr);
}

/* ---- Primitives ---- */

#define CRAKE_RPC_DATA_DEFINE(Name, Code)                                                          \
    void CrakeRpcData_Read##Name(CrakeRpcDataContext* context, Numeric<Code>::Type* value)         \
    {                                                                                              \
        *value = Numeric<Code>::Read(context->reader);                                             \
    }                                                                                              \
    void CrakeRpcData_Write##Name(CrakeRpcDataContext* context, Numeric<Code>::Type value)         \
    {                                                                                              \
        Numeric<Code>::Write(context->writer, value);                                              \
    }                                                                                              \
    void CrakeRpcData_Read##Name##Array(CrakeRpcDataContext* context, Numeric<Code>::Type* values, \
                                        uint64_t count)                                            \
    {                                                                                              \
        ReadValues<Code>(context, values, count);                                                  \
    }                                                                                              \
    void CrakeRpcData_Write##Name##Array(CrakeRpcDataContext* context,                             \
                                         const Numeric<Code>::Type* values, uint64_t count)        \
    {                                                                                              \
        WriteValues<Code>(context, values, count);                                                 \
    }
CRAKE_RPC_DATA_DEFINE(UInt8, CRAKE_RPC_TYPE_UINT8)
CRAKE_RPC_DATA_DEFINE(UInt16, CRAKE_RPC_TYPE_UINT16)
CRAKE_RPC_DATA_DEFINE(UInt32, CRAKE_RPC_TYPE_UINT32)
CRAKE_RPC_DATA_DEFINE(UInt64, CRAKE_RPC_TYPE_UINT64)
CRAKE_RPC_DATA_DEFINE(Int8, CRAKE_RPC_TYPE_INT8)
CRAKE_RPC_DATA_DEFINE(Int16, CRAKE_RPC_TYPE_INT16)
CRAKE_RPC_DATA_DEFINE(Int32, CRAKE_RPC_TYPE_INT32)
CRAKE_RPC_DATA_DEFINE(Int64, CRAKE_RPC_TYPE_INT64)
CRAKE_RPC_DATA_DEFINE(Bool, CRAKE_RPC_TYPE_BOOL)
CRAKE_RPC_DATA_DEFINE(Float, CRAKE_RPC_TYPE_FLOAT)
CRAKE_RPC_DATA_DEFINE(Double, CRAKE_RPC_TYPE_DOUBLE)
#undef CRAKE_RPC_DATA_DEFINE

void CrakeRpcData_WriteNil(CrakeRpcDataContext* context)
{
    OruMpackWriter_WriteNil(context->writer);
}

void CrakeRpcData_Skip(CrakeRpcDataContext* context) { OruMpackReader_Discard(context->reader); }

void CrakeRpcData_ReadString(CrakeRpcDataContext* context, char* field, size_t size)
{
    ORU_ASSERT(field && size > 0);
    OruMpackReader* reader = context->reader;
    if (OruMpackReader_PeekTag(reader).type == ORU_MPACK_TYPE_NIL)
    {
        OruMpackReader_Discard(reader);
        return;
    }
    /* One byte stays for the NUL, so the field is always a C string. */
    const size_t length = oru_mpack_read_string(reader, field, size - 1);
    if (OruMpackReader_Error(reader) == ORU_MPACK_OK)
        field[length] = '\0';
}

void CrakeRpcData_ReadStringAlloc(CrakeRpcDataContext* context, char** field)
{
    *field = oru_mpack_read_string_alloc(context->reader, kStringAllocMax);
}

void CrakeRpcData_WriteString(CrakeRpcDataContext* context, const char* text)
{
    oru_mpack_write_string(context->writer, text);
}

void CrakeRpcData_WriteStringField(CrakeRpcDataContext* context, const char* field, size_t size)
{
    const size_t length = strnlen(field, size);
    if (!OruUtf8_IsValid(field, length))
    {
        OruMpackWriter_FlagError(context->writer, ORU_MPACK_ERROR_INVALID);
        return;
    }
    OruMpackWriter_WriteStr(context->writer, field, length);
}

void CrakeRpcData_ReadBytes(CrakeRpcDataContext* context, void* buffer, size_t size)
{
    (void)OruMpackReader_ExpectBinBuf(context->reader, buffer, size); /* the length is not kept */
}

void CrakeRpcData_ReadBytesAlloc(CrakeRpcDataContext* context, uint8_t** field, size_t size,
                                 BOOL allocate)
{
    if (allocate)
    {
        /* Zero-filled, so a shorter bin leaves no stale heap bytes behind it. */
        *field = static_cast<uint8_t*>(calloc(size ? size : 1, 1));
        if (!*field)
        {
            OruMpackReader_FlagError(context->reader, ORU_MPACK_ERROR_MEMORY);
            return;
        }
    }
    CrakeRpcData_ReadBytes(context, *field, size);
}

void CrakeRpcData_WriteBytes(CrakeRpcDataContext* context, const void* data, size_t size)
{
    if (!data && size)
    {
        OruMpackWriter_FlagError(context->writer, ORU_MPACK_ERROR_BUG);
        return;
    }
    OruMpackWriter_WriteBin(context->writer, data, size);
}

void CrakeRpcData_ReadHandle(CrakeRpcDataContext* context, uintptr_t* field, uint32_t flags)
{
    const uint32_t wire = OruMpackReader_ExpectU32(context->reader);
    if (OruMpackReader_Error(context->reader) != ORU_MPACK_OK)
    {
        *field = 0;
        return;
    }
    const auto id = static_cast<int32_t>(wire);
    if (flags & CRAKE_RPC_PARAM_OUT)
        *field = static_cast<uintptr_t>(static_cast<intptr_t>(id));
    else
        *field = reinterpret_cast<uintptr_t>(
            context->handles ? CrakeRpcPtrMap_Get(context->handles, id) : nullptr);
    /* A negative id would make the map look the entry up by pointer. */
    if ((flags & CRAKE_RPC_PARAM_UNMAP) && context->handles && id >= 0)
        (void)CrakeRpcPtrMap_Remove(context->handles, nullptr, id); /* unmapped ids are fine */
}

void CrakeRpcData_WriteHandle(CrakeRpcDataContext* context, uintptr_t value, uint32_t flags)
{
    OruMpackWriter* writer = context->writer;
    if ((flags & CRAKE_RPC_PARAM_MAP) && OruMpackWriter_Error(writer) == ORU_MPACK_OK)
    {
        if (!context->handles)
        {
            OruMpackWriter_FlagError(writer, ORU_MPACK_ERROR_BUG);
            return;
        }
        const int32_t id = CrakeRpcPtrMap_Add(context->handles, reinterpret_cast<void*>(value), -1);
        if (id < 0)
        {
            OruMpackWriter_FlagError(writer, ORU_MPACK_ERROR_MEMORY);
            return;
        }
        value = static_cast<uintptr_t>(id);
    }
    OruMpackWriter_WriteUInt(writer, static_cast<uint32_t>(value));
}

uint32_t CrakeRpcData_ReadArrayHeader(CrakeRpcDataContext* context, uint32_t minimum)
{
    uint32_t count = 0;
    (void)oru_mpack_read_array(context->reader, minimum, &count); /* failures stay in the reader */
    return count;
}

void CrakeRpcData_StartArray(CrakeRpcDataContext* context, uint32_t count)
{
    OruMpackWriter_StartArray(context->writer, count);
}

void CrakeRpcData_ReadArrayEnd(CrakeRpcDataContext*) {}

void CrakeRpcData_WriteArrayEnd(CrakeRpcDataContext*) {}

uint32_t CrakeRpcData_CountParams(const CrakeRpcParamDef* block, uint32_t direction)
{
    uint32_t count = 0;
    for (uint64_t i = 1; i <= block[0].count; i++)
    {
        if (block[i].flags & direction)
            count++;
    }
    return count;
}
