/*
 * The remote-execution channel's message codec (exec_codec.h): the 4-byte
 * header, each type's body, and the DEBUG trace of every message.
 */
#include "channel/exec_codec.h"

#include <cstring>

#include <winpr/print.h>
#include <winpr/wlog.h>

#include "core/proto_primitives.h"
#include "utils/log_macros.h"
#include "utils/stream.h"

#define TAG "OruExec"

bool OruExecMsg_IsRequest(uint8_t type)
{
    return type >= ORU_EXEC_MSG_RUN && type <= ORU_EXEC_MSG_WISP;
}

/* The style bit of a request type (types run Run, Cmd, Process, Shell,
 * Batch, PowerShell, AppleScript, Wisp; the bits put Shell before Process). */
uint32_t OruExecMsg_StyleOfRequest(uint8_t type)
{
    static const uint32_t styles[] = {ORU_EXEC_STYLE_RUN,         ORU_EXEC_STYLE_CMD,
                                      ORU_EXEC_STYLE_PROCESS,     ORU_EXEC_STYLE_SHELL,
                                      ORU_EXEC_STYLE_BATCH,       ORU_EXEC_STYLE_POWERSHELL,
                                      ORU_EXEC_STYLE_APPLESCRIPT, ORU_EXEC_STYLE_WISP};
    return OruExecMsg_IsRequest(type) ? styles[type - ORU_EXEC_MSG_RUN] : 0;
}

/* The request types in style-bit order: Run, Cmd, Shell, Process, Batch,
 * PowerShell, AppleScript, Wisp. */
uint8_t OruExecMsg_RequestOfStyle(uint32_t style)
{
    switch (style)
    {
    case ORU_EXEC_STYLE_RUN:
        return ORU_EXEC_MSG_RUN;
    case ORU_EXEC_STYLE_CMD:
        return ORU_EXEC_MSG_CMD;
    case ORU_EXEC_STYLE_SHELL:
        return ORU_EXEC_MSG_SHELL;
    case ORU_EXEC_STYLE_PROCESS:
        return ORU_EXEC_MSG_PROCESS;
    case ORU_EXEC_STYLE_BATCH:
        return ORU_EXEC_MSG_BATCH;
    case ORU_EXEC_STYLE_POWERSHELL:
        return ORU_EXEC_MSG_POWERSHELL;
    case ORU_EXEC_STYLE_APPLESCRIPT:
        return ORU_EXEC_MSG_APPLESCRIPT;
    case ORU_EXEC_STYLE_WISP:
        return ORU_EXEC_MSG_WISP;
    default:
        return 0;
    }
}

namespace
{

constexpr size_t kHeaderSize = 4;

const char* RequestName(uint8_t type)
{
    static const char* const names[] = {"OruExecRun",        "OruExecCmd",   "OruExecProcess",
                                        "OruExecShell",      "OruExecBatch", "OruExecPowerShell",
                                        "OruExecApplescript"};
    return type >= ORU_EXEC_MSG_RUN && type < ORU_EXEC_MSG_WISP ? names[type - ORU_EXEC_MSG_RUN]
                                                                : "";
}

void Trace(const char* direction, const OruExecMsg& msg)
{
    static wLog* const log = OruWLog_Get(TAG);
    if (!log || !WLog_IsLevelActive(log, WLOG_DEBUG))
        return;
    const char* command = msg.command.c_str();
    switch (msg.type)
    {
    case ORU_EXEC_MSG_CAPSET:
        ORU_WLOG_DBG(TAG, "%s OruExecCapset: capabilities: 0x%08X execStyles: 0x%08X", direction,
                     msg.capabilities, msg.execStyles);
        break;
    case ORU_EXEC_MSG_ABORT:
        ORU_WLOG_DBG(TAG, "%s OruExecAbort: id: %d status: 0x%08X", direction, msg.id, msg.status);
        break;
    case ORU_EXEC_MSG_CANCEL_REQ:
        ORU_WLOG_DBG(TAG, "%s OruExecCancelReq: id: %d", direction, msg.id);
        break;
    case ORU_EXEC_MSG_CANCEL_RSP:
        ORU_WLOG_DBG(TAG, "%s OruExecCancelRsp: id: %d status: 0x%08X", direction, msg.id,
                     msg.status);
        break;
    case ORU_EXEC_MSG_RESULT:
        ORU_WLOG_DBG(TAG, "%s OruExecResult: status: 0x%08X", direction, msg.status);
        break;
    case ORU_EXEC_MSG_DATA:
        ORU_WLOG_DBG(TAG, "%s OruExecData: id: %d size: %d", direction, msg.id,
                     static_cast<int>(msg.size));
        if (msg.size && msg.data)
            winpr_HexDump(TAG, WLOG_DEBUG, msg.data, msg.size);
        break;
    case ORU_EXEC_MSG_PROCESS:
        ORU_WLOG_DBG(TAG,
                     "%s OruExecProcess: execFlags: 0x%08X filename: %s parameters: %s "
                     "directory: %s",
                     direction, msg.execFlags, command, msg.parameters.c_str(),
                     msg.directory.c_str());
        break;
    case ORU_EXEC_MSG_SHELL:
        ORU_WLOG_DBG(TAG, "%s OruExecShell: execFlags: 0x%08X command: %s shell: %s", direction,
                     msg.execFlags, command, msg.shell.c_str());
        break;
    case ORU_EXEC_MSG_WISP:
        ORU_WLOG_DBG(TAG, "%s Wisp execFlags: 0x%08X command: %s", direction, msg.execFlags,
                     command);
        break;
    default:
        if (OruExecMsg_IsRequest(msg.type))
            ORU_WLOG_DBG(TAG, "%s %s: execFlags: 0x%08X command: %s", direction,
                         RequestName(msg.type), msg.execFlags, command);
        break;
    }
}

bool WriteString(OruStream* stream, const std::string& text)
{
    if (text.size() > UINT16_MAX)
        return false;
    ORU_STRING record{static_cast<uint16_t>(text.size()), const_cast<char*>(text.c_str())};
    return OruProto_WriteString(stream, &record) == 1;
}

bool WriteVarStr(OruStream* stream, const std::string& text)
{
    if (text.size() > UINT32_MAX)
        return false;
    ORU_VARSTR record{static_cast<uint32_t>(text.size()), const_cast<char*>(text.c_str())};
    return OruProto_WriteVarStr(stream, &record) == TRUE;
}

bool ReadString(OruStream* stream, std::string* text)
{
    ORU_STRING record{};
    if (OruProto_ReadString(stream, &record) != 1)
        return false;
    text->assign(record.text ? record.text : "", record.text ? strlen(record.text) : 0);
    OruProto_FreeString(&record);
    return true;
}

bool ReadVarStr(OruStream* stream, std::string* text)
{
    ORU_VARSTR record{};
    if (OruProto_ReadVarStr(stream, &record) != TRUE)
        return false;
    text->assign(record.text ? record.text : "", record.text ? strlen(record.text) : 0);
    OruProto_FreeVarStr(&record);
    return true;
}

bool EncodeBody(OruStream* s, const OruExecMsg& msg)
{
    switch (msg.type)
    {
    case ORU_EXEC_MSG_CAPSET:
        if (!OruStream_CheckSafeWrite(s, 8))
            return false;
        OruStream_WriteU32(s, msg.capabilities);
        OruStream_WriteU32(s, msg.execStyles);
        return true;
    case ORU_EXEC_MSG_ABORT:
    case ORU_EXEC_MSG_CANCEL_RSP:
    case ORU_EXEC_MSG_RESULT:
        if (!OruStream_CheckSafeWrite(s, 4))
            return false;
        OruStream_WriteU32(s, msg.status);
        return true;
    case ORU_EXEC_MSG_CANCEL_REQ:
        return true;
    case ORU_EXEC_MSG_DATA:
        if ((msg.size && !msg.data) || !OruStream_CheckSafeWrite(s, 4 + size_t{msg.size}))
            return false;
        OruStream_WriteU32(s, msg.size);
        if (msg.size)
            OruStream_Write(s, msg.data, msg.size);
        return true;
    case ORU_EXEC_MSG_SRD_MESSAGE:
        if (msg.srd.size() > UINT16_MAX || !OruStream_CheckSafeWrite(s, 4 + msg.srd.size()))
            return false;
        OruStream_WriteU8(s, 0);
        OruStream_WriteU8(s, 0);
        OruStream_WriteU16(s, static_cast<uint16_t>(msg.srd.size()));
        OruStream_Write(s, msg.srd.data(), msg.srd.size());
        return true;
    case ORU_EXEC_MSG_SRD_RESULT:
        if (!OruStream_CheckSafeWrite(s, 6))
            return false;
        OruStream_WriteU16(s, 0);
        OruStream_WriteU32(s, 0);
        return true;
    default:
        break;
    }
    if (!OruExecMsg_IsRequest(msg.type) || !OruStream_CheckSafeWrite(s, 4))
        return false;
    OruStream_WriteU32(s, msg.execFlags);
    if (msg.type == ORU_EXEC_MSG_PROCESS)
        return WriteString(s, msg.command) && WriteString(s, msg.parameters) &&
               WriteString(s, msg.directory);
    if (!WriteVarStr(s, msg.command))
        return false;
    return msg.type != ORU_EXEC_MSG_SHELL || WriteString(s, msg.shell);
}

bool DecodeBody(OruStream* s, OruExecMsg* msg)
{
    switch (msg->type)
    {
    case ORU_EXEC_MSG_CAPSET:
        if (!OruStream_CheckSafeRead(s, 8))
            return false;
        msg->capabilities = OruStream_ReadU32(s);
        msg->execStyles = OruStream_ReadU32(s);
        return true;
    case ORU_EXEC_MSG_ABORT:
    case ORU_EXEC_MSG_CANCEL_RSP:
    case ORU_EXEC_MSG_RESULT:
        if (!OruStream_CheckSafeRead(s, 4))
            return false;
        msg->status = OruStream_ReadU32(s);
        return true;
    case ORU_EXEC_MSG_DATA:
        if (!OruStream_CheckSafeRead(s, 4))
            return false;
        msg->size = OruStream_ReadU32(s);
        if (!OruStream_CheckSafeRead(s, msg->size))
            return false;
        msg->data = msg->size ? OruStream_Pointer(s) : nullptr;
        OruStream_Seek(s, msg->size);
        return true;
    case ORU_EXEC_MSG_SRD_MESSAGE:
    {
        if (!OruStream_CheckSafeRead(s, 4))
            return false;
        OruStream_Seek(s, 2);
        const uint16_t size = OruStream_ReadU16(s);
        if (!OruStream_CheckSafeRead(s, size))
            return false;
        msg->srd.assign(OruStream_Pointer(s), OruStream_Pointer(s) + size);
        OruStream_Seek(s, size);
        return true;
    }
    case ORU_EXEC_MSG_SRD_RESULT:
        if (!OruStream_CheckSafeRead(s, 6))
            return false;
        OruStream_Seek(s, 6);
        return true;
    default:
        break;
    }
    if (!OruExecMsg_IsRequest(msg->type))
        return true; /* other types: the header alone, ignored */
    if (!OruStream_CheckSafeRead(s, 4))
        return false;
    msg->execFlags = OruStream_ReadU32(s);
    if (msg->type == ORU_EXEC_MSG_PROCESS)
        return ReadString(s, &msg->command) && ReadString(s, &msg->parameters) &&
               ReadString(s, &msg->directory);
    if (!ReadVarStr(s, &msg->command))
        return false;
    return msg->type != ORU_EXEC_MSG_SHELL || ReadString(s, &msg->shell);
}

} // namespace

int OruProto_WriteExecMsg(std::vector<uint8_t>& out, const OruExecMsg& msg)
{
    OruStream* stream = OruStream_New(nullptr, 512, TRUE);
    if (!stream)
        return -1;
    OruStreamPtr owner(stream);
    if (!OruStream_CheckSafeWrite(stream, kHeaderSize))
        return -1;
    OruStream_WriteU8(stream, msg.type);
    OruStream_WriteU8(stream, msg.flags);
    OruStream_WriteU16(stream, msg.id);
    if (!EncodeBody(stream, msg))
        return -1;
    const uint8_t* bytes = OruStream_Buffer(stream);
    out.insert(out.end(), bytes, bytes + OruStream_GetPosition(stream));
    if (msg.type != ORU_EXEC_MSG_SRD_MESSAGE && msg.type != ORU_EXEC_MSG_SRD_RESULT)
        Trace(">>", msg);
    return 1;
}

int OruProto_ReadExecMsg(const uint8_t* data, size_t size, OruExecMsg* msg)
{
    if (!data || !msg || size < kHeaderSize)
        return -1;
    OruStream stream{};
    if (!OruStream_Init(&stream, const_cast<uint8_t*>(data), size, FALSE))
        return -1;
    *msg = OruExecMsg{};
    msg->type = OruStream_ReadU8(&stream);
    msg->flags = OruStream_ReadU8(&stream);
    msg->id = OruStream_ReadU16(&stream);
    const bool ok = DecodeBody(&stream, msg);
    OruStream_Uninit(&stream);
    if (!ok)
        return -1;
    if (msg->type != ORU_EXEC_MSG_SRD_MESSAGE && msg->type != ORU_EXEC_MSG_SRD_RESULT)
        Trace("<<", *msg);
    return 1;
}
