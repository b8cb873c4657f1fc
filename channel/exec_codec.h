/*
 * The remote-execution channel's messages and their codec: the message
 * types, header flags and execution styles, the decoded message, and
 * encoding and decoding (with a DEBUG trace under the tag "OruExec"). Used
 * by the channel (exec_channel.h) on its owner's thread and its worker; no
 * state of its own.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "utils/attributes.h"

/* Message types. */
#define ORU_EXEC_MSG_CAPSET 0
#define ORU_EXEC_MSG_ABORT 1
#define ORU_EXEC_MSG_CANCEL_REQ 2
#define ORU_EXEC_MSG_CANCEL_RSP 3
#define ORU_EXEC_MSG_RESULT 4
#define ORU_EXEC_MSG_DATA 5
#define ORU_EXEC_MSG_SRD_MESSAGE 6
#define ORU_EXEC_MSG_SRD_RESULT 7
#define ORU_EXEC_MSG_RUN 16
#define ORU_EXEC_MSG_CMD 17
#define ORU_EXEC_MSG_PROCESS 18
#define ORU_EXEC_MSG_SHELL 19
#define ORU_EXEC_MSG_BATCH 20
#define ORU_EXEC_MSG_POWERSHELL 21
#define ORU_EXEC_MSG_APPLESCRIPT 22
#define ORU_EXEC_MSG_WISP 23

/* Header flags. */
#define ORU_EXEC_FLAG_FAILURE 0x80
#define ORU_EXEC_FLAG_CAPSET_REPLY 0x40
#define ORU_EXEC_FLAG_DATA 0x08
#define ORU_EXEC_FLAG_LAST 0x02
#define ORU_EXEC_FLAG_FIRST 0x01

/* Execution styles: one bit each, so a capability message carries a set. */
#define ORU_EXEC_STYLE_RUN 1u
#define ORU_EXEC_STYLE_CMD 2u
#define ORU_EXEC_STYLE_SHELL 4u
#define ORU_EXEC_STYLE_PROCESS 8u
#define ORU_EXEC_STYLE_BATCH 16u
#define ORU_EXEC_STYLE_POWERSHELL 32u
#define ORU_EXEC_STYLE_APPLESCRIPT 64u
#define ORU_EXEC_STYLE_WISP 128u

/* One decoded or to-be-encoded message. Texts are held as they travel (a
 * missing text is an empty one); data points into the received bytes and is
 * valid only during the handler; srd is a copy. */
struct OruExecMsg
{
    uint8_t type = 0;
    uint8_t flags = 0;
    uint16_t id = 0;
    uint32_t capabilities = 0; /* capset */
    uint32_t execStyles = 0;   /* capset */
    uint32_t status = 0;       /* abort, cancel response, result */
    uint32_t size = 0;         /* data */
    const uint8_t* data = nullptr;
    std::vector<uint8_t> srd; /* SRD message */
    uint32_t execFlags = 0;   /* requests */
    std::string command;      /* requests; the filename for Process */
    std::string parameters;   /* Process */
    std::string directory;    /* Process */
    std::string shell;        /* Shell */
};

/* Whether the type is a request of a style; the style bit of a request
 * type (0 for another type); the request type of a style bit (0 for a value
 * that is not one style). */
bool OruExecMsg_IsRequest(uint8_t type);
uint32_t OruExecMsg_StyleOfRequest(uint8_t type);
uint8_t OruExecMsg_RequestOfStyle(uint32_t style);

/* The codec. Write appends the encoded message; Read decodes one whole
 * message (1), or -1 for a short or malformed one. Both trace at DEBUG. */
ORU_MUST_CHECK int OruProto_WriteExecMsg(std::vector<uint8_t>& out, const OruExecMsg& msg);
ORU_MUST_CHECK int OruProto_ReadExecMsg(const uint8_t* data, size_t size, OruExecMsg* msg);
