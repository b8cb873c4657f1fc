/*
 * proto_tool: command-line access to the session protocol's field and frame
 * encodings, so that an independent implementation (the Python peer in
 * tests/peers/session_wire.py) can check them byte for byte. Reads one
 * command per line on standard input and prints one line per command, in
 * order; many commands per run keep a large check from paying the process
 * start-up per value. Single-threaded.
 *
 * Hex arguments are lower- or upper-case digit pairs, "-" for no bytes.
 *
 *   <int form> w <decimal>        hex | refused
 *   <int form> r <hex>            <value> <consumed> | refused
 *       int forms: varu16 vari16 varu32 vari32 varu64 vari64
 *   <str form> w <hex|null> [len] hex (len: the record's length, default the
 *                                 byte count; the text is the bytes and a NUL)
 *   <str form> r <hex>            <text hex> <length> <consumed> | refused
 *       str forms: string varstr lrgstr
 *   <buf form> w <hex|null>       hex | refused
 *   <buf form> r <hex>            <data hex|null> <size> <consumed> | refused
 *       buf forms: buffer varbuf lrgbuf
 *   strN w <length> <hex>         <hex> <record length after>   (N = 16 .. 256;
 *                                 hex fills the array from its start)
 *   strN r <hex>                  <text hex> <length> <consumed> | refused
 *   address w <type> <flags> <value> <name hex> <ipv4> <ipv6> <extra>
 *                                 <hex> <size> <flags after>
 *   address r <hex>               <size> <type> <flags> <value> <name hex>
 *                                 <ipv4> <ipv6> <extra> <consumed> | refused
 *   frame w <type> <flags> <body length>
 *                                 <header hex> <header size> <frame length> | refused
 *   frame r <hex>                 1 <type> <flags> <header size> <body length>
 *                                 | 0 [<header size> <body length>] | -1
 *   msg <type> <hex>              the body read and written back: hex | refused
 *                                 (UPDATE graphics: the 24 fields, not the data;
 *                                 INPUT: the events handed on, unknown ones
 *                                 dropped)
 *   caps <side> <hex>             a CAPABILITIES body received by side (0 viewer,
 *                                 1 sharer), then the remote list written:
 *                                 hex | refused
 *
 * Exit status: 0 after the last line, 2 for a line it cannot parse (the
 * output then ends with "usage").
 */
#include "core/capabilities.h"
#include "core/proto.h"
#include "core/proto_connection.h"
#include "core/proto_control.h"
#include "core/proto_graphics.h"
#include "core/proto_primitives.h"
#include "core/proto_system.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

bool ParseHex(const std::string& text, Bytes* bytes)
{
    bytes->clear();
    if (text == "-")
        return true;
    if (text.size() % 2)
        return false;
    for (size_t i = 0; i < text.size(); i += 2)
    {
        char* end = nullptr;
        const std::string pair = text.substr(i, 2);
        const long value = strtol(pair.c_str(), &end, 16);
        if (*end != '\0')
            return false;
        bytes->push_back(static_cast<uint8_t>(value));
    }
    return true;
}

std::string Hex(const uint8_t* data, size_t size)
{
    if (size == 0)
        return "-";
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (size_t i = 0; i < size; i++)
    {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

OruStreamPtr Reader(const Bytes& bytes)
{
    OruStream* s = OruStream_New(nullptr, bytes.empty() ? 1 : bytes.size(), TRUE);
    if (s)
    {
        if (!bytes.empty())
            memcpy(OruStream_Buffer(s), bytes.data(), bytes.size());
        OruStream_SetLength(s, bytes.size());
    }
    return OruStreamPtr(s);
}

OruStreamPtr Writer() { return OruStreamPtr(OruStream_New(nullptr, 16, TRUE)); }

std::string WrittenHex(const OruStream* s)
{
    return Hex(OruStream_Buffer(s), OruStream_GetPosition(s));
}

std::string Consumed(const OruStream* s) { return std::to_string(OruStream_GetPosition(s)); }

/* ---- Integer forms. ---- */

std::string IntCommand(const std::string& form, const std::string& op, const std::string& arg)
{
    if (op == "w")
    {
        OruStreamPtr s = Writer();
        BOOL ok = FALSE;
        if (form == "varu16")
            ok = OruProto_WriteVarU16(s.get(),
                                      static_cast<uint16_t>(strtoull(arg.c_str(), nullptr, 10)));
        else if (form == "vari16")
            ok = OruProto_WriteVarI16(s.get(),
                                      static_cast<int16_t>(strtoll(arg.c_str(), nullptr, 10)));
        else if (form == "varu32")
            ok = OruProto_WriteVarU32(s.get(),
                                      static_cast<uint32_t>(strtoull(arg.c_str(), nullptr, 10)));
        else if (form == "vari32")
            ok = OruProto_WriteVarI32(s.get(),
                                      static_cast<int32_t>(strtoll(arg.c_str(), nullptr, 10)));
        else if (form == "varu64")
            ok = OruProto_WriteVarU64(s.get(), strtoull(arg.c_str(), nullptr, 10));
        else
            ok = OruProto_WriteVarI64(s.get(), strtoll(arg.c_str(), nullptr, 10));
        return ok ? WrittenHex(s.get()) : "refused";
    }
    Bytes bytes;
    if (!ParseHex(arg, &bytes))
        return "";
    OruStreamPtr s = Reader(bytes);
    std::string value;
    BOOL ok = FALSE;
    if (form == "varu16")
    {
        uint16_t v = 0;
        ok = OruProto_ReadVarU16(s.get(), &v);
        value = std::to_string(v);
    }
    else if (form == "vari16")
    {
        int16_t v = 0;
        ok = OruProto_ReadVarI16(s.get(), &v);
        value = std::to_string(v);
    }
    else if (form == "varu32")
    {
        uint32_t v = 0;
        ok = OruProto_ReadVarU32(s.get(), &v);
        value = std::to_string(v);
    }
    else if (form == "vari32")
    {
        int32_t v = 0;
        ok = OruProto_ReadVarI32(s.get(), &v);
        value = std::to_string(v);
    }
    else if (form == "varu64")
    {
        uint64_t v = 0;
        ok = OruProto_ReadVarU64(s.get(), &v);
        value = std::to_string(v);
    }
    else
    {
        int64_t v = 0;
        ok = OruProto_ReadVarI64(s.get(), &v);
        value = std::to_string(v);
    }
    return ok ? value + " " + Consumed(s.get()) : "refused";
}

/* ---- Strings and buffers. ---- */

template <typename Record> bool WriteStringForm(OruStream* s, Record* r);
template <> bool WriteStringForm(OruStream* s, ORU_STRING* r)
{
    return OruProto_WriteString(s, r) == 1;
}
template <> bool WriteStringForm(OruStream* s, ORU_VARSTR* r) { return OruProto_WriteVarStr(s, r); }
template <> bool WriteStringForm(OruStream* s, ORU_LRGSTR* r) { return OruProto_WriteLrgStr(s, r); }

template <typename Record> bool ReadStringForm(OruStream* s, Record* r);
template <> bool ReadStringForm(OruStream* s, ORU_STRING* r)
{
    return OruProto_ReadString(s, r) == 1;
}
template <> bool ReadStringForm(OruStream* s, ORU_VARSTR* r) { return OruProto_ReadVarStr(s, r); }
template <> bool ReadStringForm(OruStream* s, ORU_LRGSTR* r) { return OruProto_ReadLrgStr(s, r); }

template <typename Record>
std::string StringCommand(const std::string& op, const std::vector<std::string>& args)
{
    Bytes bytes;
    const bool isNull = args[0] == "null";
    if (!isNull && !ParseHex(args[0], &bytes))
        return "";
    if (op == "w")
    {
        const size_t length =
            args.size() > 1 ? strtoull(args[1].c_str(), nullptr, 10) : bytes.size();
        // The record promises length bytes and a terminator: pad the text to hold them.
        std::string text(bytes.begin(), bytes.end());
        text.resize(std::max(text.size(), length), '\0');
        Record r{};
        r.text = isNull ? nullptr : text.data();
        r.length = static_cast<decltype(r.length)>(length);
        OruStreamPtr s = Writer();
        return WriteStringForm(s.get(), &r) ? WrittenHex(s.get()) : "refused";
    }
    OruStreamPtr s = Reader(bytes);
    Record r{};
    if (!ReadStringForm(s.get(), &r))
        return "refused";
    const std::string line = Hex(reinterpret_cast<const uint8_t*>(r.text), r.length) + " " +
                             std::to_string(r.length) + " " + Consumed(s.get());
    free(r.text);
    return line;
}

template <typename Record> bool WriteBufferForm(OruStream* s, Record* r);
template <> bool WriteBufferForm(OruStream* s, ORU_BUFFER* r)
{
    return OruProto_WriteBuffer(s, r) == 1;
}
template <> bool WriteBufferForm(OruStream* s, ORU_VARBUF* r) { return OruProto_WriteVarBuf(s, r); }
template <> bool WriteBufferForm(OruStream* s, ORU_LRGBUF* r) { return OruProto_WriteLrgBuf(s, r); }

template <typename Record> bool ReadBufferForm(OruStream* s, Record* r);
template <> bool ReadBufferForm(OruStream* s, ORU_BUFFER* r)
{
    return OruProto_ReadBuffer(s, r) == 1;
}
template <> bool ReadBufferForm(OruStream* s, ORU_VARBUF* r) { return OruProto_ReadVarBuf(s, r); }
template <> bool ReadBufferForm(OruStream* s, ORU_LRGBUF* r) { return OruProto_ReadLrgBuf(s, r); }

template <typename Record>
std::string BufferCommand(const std::string& op, const std::vector<std::string>& args)
{
    Bytes bytes;
    const bool isNull = args[0] == "null";
    if (!isNull && !ParseHex(args[0], &bytes))
        return "";
    if (op == "w")
    {
        Record r{};
        r.data = isNull ? nullptr : bytes.data();
        r.size = static_cast<decltype(r.size)>(bytes.size());
        OruStreamPtr s = Writer();
        return WriteBufferForm(s.get(), &r) ? WrittenHex(s.get()) : "refused";
    }
    OruStreamPtr s = Reader(bytes);
    Record r{};
    if (!ReadBufferForm(s.get(), &r))
        return "refused";
    const std::string line = (r.data ? Hex(r.data, r.size) : std::string("null")) + " " +
                             std::to_string(r.size) + " " + Consumed(s.get());
    free(r.data);
    return line;
}

template <typename Record>
std::string FixedCommand(int (*reader)(OruStream*, Record*), int (*writer)(OruStream*, Record*),
                         const std::string& op, const std::vector<std::string>& args)
{
    Record r{};
    if (op == "w")
    {
        Bytes bytes;
        if (args.size() < 2 || !ParseHex(args[1], &bytes) || bytes.size() > sizeof(r.text))
            return "";
        r.length = static_cast<uint8_t>(strtoul(args[0].c_str(), nullptr, 10));
        if (!bytes.empty())
            memcpy(r.text, bytes.data(), bytes.size());
        OruStreamPtr s = Writer();
        if (writer(s.get(), &r) != 1)
            return "refused";
        return WrittenHex(s.get()) + " " + std::to_string(r.length);
    }
    Bytes bytes;
    if (!ParseHex(args[0], &bytes))
        return "";
    OruStreamPtr s = Reader(bytes);
    if (reader(s.get(), &r) != 1)
        return "refused";
    return Hex(reinterpret_cast<const uint8_t*>(r.text), r.length) + " " +
           std::to_string(r.length) + " " + Consumed(s.get());
}

/* ---- Address and frame. ---- */

std::string AddressCommand(const std::string& op, const std::vector<std::string>& args)
{
    ORU_ADDRESS a{};
    if (op == "w")
    {
        Bytes name, ipv4, ipv6, extra;
        if (args.size() < 7 || !ParseHex(args[3], &name) || !ParseHex(args[4], &ipv4) ||
            !ParseHex(args[5], &ipv6) || !ParseHex(args[6], &extra) || name.size() > 255 ||
            ipv4.size() > 4 || ipv6.size() > 16 || extra.size() > 16)
            return "";
        a.type = static_cast<uint16_t>(strtoul(args[0].c_str(), nullptr, 10));
        a.flags = static_cast<uint16_t>(strtoul(args[1].c_str(), nullptr, 10));
        a.value = static_cast<uint16_t>(strtoul(args[2].c_str(), nullptr, 10));
        a.name_length = static_cast<uint8_t>(name.size());
        if (!name.empty())
            memcpy(a.name, name.data(), name.size());
        if (!ipv4.empty())
            memcpy(a.ipv4, ipv4.data(), ipv4.size());
        if (!ipv6.empty())
            memcpy(a.ipv6, ipv6.data(), ipv6.size());
        if (!extra.empty())
            memcpy(a.extra, extra.data(), extra.size());
        OruStreamPtr s = Writer();
        if (OruProto_WriteAddress(s.get(), &a) != 1)
            return "refused";
        return WrittenHex(s.get()) + " " + std::to_string(a.size) + " " + std::to_string(a.flags);
    }
    Bytes bytes;
    if (!ParseHex(args[0], &bytes))
        return "";
    OruStreamPtr s = Reader(bytes);
    if (OruProto_ReadAddress(s.get(), &a) != 1)
        return "refused";
    std::ostringstream line;
    line << a.size << " " << a.type << " " << a.flags << " " << a.value << " "
         << Hex(reinterpret_cast<const uint8_t*>(a.name), a.name_length) << " " << Hex(a.ipv4, 4)
         << " " << Hex(a.ipv6, 16) << " " << Hex(a.extra, 16) << " " << Consumed(s.get());
    return line.str();
}

std::string FrameCommand(const std::string& op, const std::vector<std::string>& args)
{
    if (op == "w")
    {
        if (args.size() < 3)
            return "";
        const size_t length = strtoull(args[2].c_str(), nullptr, 10);
        OruStreamPtr s(OruStream_New(nullptr, 6 + length + 1, TRUE));
        if (!s || OruProto_Prologue(s.get()) != 1)
            return "refused";
        OruStream_Zero(s.get(), length);
        ORU_MSG_FRAME frame{};
        if (OruProto_Epilogue(s.get(), &frame,
                              static_cast<uint8_t>(strtoul(args[0].c_str(), nullptr, 10)),
                              static_cast<uint8_t>(strtoul(args[1].c_str(), nullptr, 10))) != 1)
            return "refused";
        return Hex(frame.frame, frame.header_size) + " " + std::to_string(frame.header_size) + " " +
               std::to_string(frame.frame_length);
    }
    Bytes bytes;
    if (!ParseHex(args[0], &bytes))
        return "";
    ORU_MSG_FRAME frame{};
    const int status = OruProto_ReadFrame(bytes.data(), bytes.size(), &frame);
    if (status == 1)
        return "1 " + std::to_string(frame.msg_type) + " " + std::to_string(frame.msg_flags) + " " +
               std::to_string(frame.header_size) + " " + std::to_string(frame.body_length);
    if (status == 0)
    {
        if (OruProto_PeekFrameHeader(bytes.data(), bytes.size(), &frame) == 1)
            return "0 " + std::to_string(frame.header_size) + " " +
                   std::to_string(frame.body_length);
        return "0";
    }
    return "-1";
}

/* ---- Message bodies: read, then written back. ---- */

template <typename Record>
std::string RoundTrip(const Bytes& body, int (*reader)(OruStream*, Record*),
                      int (*writer)(OruStream*, Record*), void (*release)(Record*) = nullptr)
{
    OruStreamPtr in = Reader(body);
    auto record = std::make_unique<Record>();
    if (reader(in.get(), record.get()) != 1)
        return "refused";
    OruStreamPtr out = Writer();
    const int status = writer(out.get(), record.get());
    if (release)
        release(record.get());
    return status == 1 ? WrittenHex(out.get()) : "refused";
}

void FreeToken(_ORU_AUTHENTICATE_MSG* msg) { free(msg->token); }

void FreeCursor(_ORU_MOUSE_MSG* msg) { OruProto_FreeMouseCursorDef(&msg->cursor); }

/* The INPUT events a reader hands on, written back as one message. */
std::string InputRoundTrip(const Bytes& body)
{
    OruStreamPtr in = Reader(body);
    std::vector<ORU_INPUT_EVENT> events;
    const OruInputEventHandler collect = [](void* context, const ORU_INPUT_EVENT* event)
    { static_cast<std::vector<ORU_INPUT_EVENT>*>(context)->push_back(*event); };
    if (OruProto_ReadInputMsg(in.get(), collect, &events) != 1)
        return "refused";
    OruStreamPtr out = Writer();
    return OruProto_WriteInputMsg(out.get(), events.data(), events.size()) == 1
               ? WrittenHex(out.get())
               : "refused";
}

std::string CapabilitiesCommand(const std::vector<std::string>& args)
{
    Bytes body;
    if (args.size() < 2 || (args[0] != "0" && args[0] != "1") || !ParseHex(args[1], &body))
        return "";
    std::unique_ptr<OruCapabilities, void (*)(OruCapabilities*)> capabilities(
        OruCapabilities_New(static_cast<uint8_t>(args[0] == "1")), OruCapabilities_Free);
    OruStreamPtr in = Reader(body);
    if (!capabilities || OruCapabilities_Recv(capabilities.get(), in.get()) != 1)
        return "refused";
    _ORU_CAPABILITIES_MSG msg{};
    msg.list = OruCapabilities_GetRemoteList(capabilities.get());
    OruStreamPtr out = Writer();
    return OruProto_WriteCapabilitiesMsg(out.get(), &msg) == 1 ? WrittenHex(out.get()) : "refused";
}

std::string MessageCommand(const std::vector<std::string>& args)
{
    Bytes body;
    if (args.size() < 2 || !ParseHex(args[1], &body))
        return "";
    switch (strtoul(args[0].c_str(), nullptr, 10))
    {
    case ORU_STATUS_MSG:
        return RoundTrip(body, OruProto_ReadStatusMsg, OruProto_WriteStatusMsg);
    case ORU_HANDSHAKE_MSG:
        return RoundTrip(body, OruProto_ReadHandshakeMsg, OruProto_WriteHandshakeMsg);
    case ORU_NEGOTIATE_MSG:
        return RoundTrip(body, OruProto_ReadNegotiateMsg, OruProto_WriteNegotiateMsg);
    case ORU_AUTHENTICATE_MSG:
        return RoundTrip(body, OruProto_ReadAuthenticateMsg, OruProto_WriteAuthenticateMsg,
                         FreeToken);
    case ORU_ASSOCIATE_MSG:
        return RoundTrip(body, OruProto_ReadAssociateMsg, OruProto_WriteAssociateMsg);
    case ORU_CHANNEL_MSG:
        return RoundTrip(body, OruProto_ReadChannelMsg, OruProto_WriteChannelMsg);
    case ORU_ACTIVATE_MSG:
        return RoundTrip(body, OruProto_ReadActivateMsg, OruProto_WriteActivateMsg);
    case ORU_TERMINATE_MSG:
        return RoundTrip(body, OruProto_ReadTerminateMsg, OruProto_WriteTerminateMsg);
    case ORU_SURFACE_MSG:
        return RoundTrip(body, OruProto_ReadSurfaceMsg, OruProto_WriteSurfaceMsg);
    case ORU_ACCESS_MSG:
        return RoundTrip(body, OruProto_ReadAccessMsg, OruProto_WriteAccessMsg);
    case ORU_DESKTOP_MSG:
        return RoundTrip(body, OruProto_ReadDesktopMsg, OruProto_WriteDesktopMsg);
    case ORU_SESSION_MSG:
        return RoundTrip(body, OruProto_ReadSessionMsg, OruProto_WriteSessionMsg);
    case ORU_SHARING_MSG:
        return RoundTrip(body, OruProto_ReadSharingMsg, OruProto_WriteSharingMsg);
    case ORU_UPDATE_MSG:
        return RoundTrip(body, OruProto_ReadUpdateMsg, OruProto_WriteUpdateMsg);
    case ORU_INPUT_MSG:
        return InputRoundTrip(body);
    case ORU_MOUSE_MSG:
        return RoundTrip(body, OruProto_ReadMouseMsg, OruProto_WriteMouseMsg, FreeCursor);
    case ORU_NETWORK_MSG:
        return RoundTrip(body, OruProto_ReadNetworkMsg, OruProto_WriteNetworkMsg);
    case ORU_SYSTEM_MSG:
        return RoundTrip(body, OruProto_ReadSystemMsg, OruProto_WriteSystemMsg);
    default:
        return "";
    }
}

std::string Run(const std::string& line)
{
    std::istringstream words(line);
    std::string form, op;
    words >> form;
    if (form == "msg" || form == "caps")
    {
        std::vector<std::string> args;
        for (std::string w; words >> w;)
            args.push_back(w);
        return form == "msg" ? MessageCommand(args) : CapabilitiesCommand(args);
    }
    words >> op;
    std::vector<std::string> args;
    for (std::string w; words >> w;)
        args.push_back(w);
    if ((op != "w" && op != "r") || args.empty())
        return "";
    if (form.rfind("var", 0) == 0 && form.size() == 6 && form != "varstr" && form != "varbuf")
        return IntCommand(form, op, args[0]);
    if (form == "string")
        return StringCommand<ORU_STRING>(op, args);
    if (form == "varstr")
        return StringCommand<ORU_VARSTR>(op, args);
    if (form == "lrgstr")
        return StringCommand<ORU_LRGSTR>(op, args);
    if (form == "buffer")
        return BufferCommand<ORU_BUFFER>(op, args);
    if (form == "varbuf")
        return BufferCommand<ORU_VARBUF>(op, args);
    if (form == "lrgbuf")
        return BufferCommand<ORU_LRGBUF>(op, args);
    if (form == "str16")
        return FixedCommand(OruProto_ReadString16, OruProto_WriteString16, op, args);
    if (form == "str32")
        return FixedCommand(OruProto_ReadString32, OruProto_WriteString32, op, args);
    if (form == "str64")
        return FixedCommand(OruProto_ReadString64, OruProto_WriteString64, op, args);
    if (form == "str128")
        return FixedCommand(OruProto_ReadString128, OruProto_WriteString128, op, args);
    if (form == "str256")
        return FixedCommand(OruProto_ReadString256, OruProto_WriteString256, op, args);
    if (form == "address")
        return AddressCommand(op, args);
    if (form == "frame")
        return FrameCommand(op, args);
    return "";
}

} // namespace

int main()
{
    std::string line;
    while (std::getline(std::cin, line))
    {
        if (line.empty())
            continue;
        const std::string result = Run(line);
        if (result.empty())
        {
            std::cout << "usage" << std::endl;
            return 2;
        }
        std::cout << result << "\n";
    }
    std::cout.flush();
    return 0;
}
