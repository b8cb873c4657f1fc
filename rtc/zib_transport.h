/*
 * The relay transport (`zib::Transport`): the relay code's handle on one
 * byte pipe, a chain of bios (rtc/bio.h) that it either connects itself
 * from a candidate's URL through the connector (tcp, tls, ws, wss) or
 * adopts from a connection the sharer's listener accepted. Over tcp and tls
 * links the two ends first exchange relay messages, framed and masked
 * blocks that carry the texts of rtc/zib_request.h:
 *
 *   offset 0  "ZIB" and a zero byte
 *   offset 4  big-endian u16 size of the whole message, header included
 *   offset 6  reserved, written 0, never read
 *   offset 7  mask byte
 *   offset 8  payload, every byte XORed with the mask
 *
 * A payload holds at most kMaxPayload bytes (the size must fit 16 bits).
 * The sender masks with the process's mask byte (rtc/zib_error.h); a
 * receiver unmasks with the byte the message carries.
 *
 * tls and wss links verify the relay server's certificate and name against
 * the program's trust anchors (rtc/web_pki.h).
 *
 * A transport has no lock: one thread at a time uses it. Connecting and
 * receiving block the calling thread, each wait bounded by the time-out and
 * ended early by the cancel event. Nothing here logs.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "utils/uuid.h"
#include "rtc/bio.h"
#include "rtc/bio_view.h"
#include "rtc/web_url.h"
#include "rtc/zib_error.h"

namespace quor::zib
{

/* The relay message header's size and signature, and the largest payload. */
inline constexpr size_t kHeaderSize = 8;
inline constexpr uint8_t kSignature[4] = {'Z', 'I', 'B', 0};
inline constexpr size_t kMaxPayload = 0xFFFF - kHeaderSize;

/* The byte count a relay receive asks the chain for at most per read. */
inline constexpr size_t kMaxRead = rtc::bio::kRecvChunk;

class Transport
{
public:
    /* An unconnected transport to the URL, no chain, no path, nil id;
     * Argument when the text is not a URL. */
    ORU_MUST_CHECK static ZibResult<Transport> from_url(std::string_view url);

    /* A transport owning the chain whose top bio is bio (NULL allowed: no
     * chain), without URL or path, nil id. */
    static Transport from_bio_handle(OruBio* bio);

    /* Moving hands the chain over; destroying a transport frees the chain
     * it still holds (OruBio_ChainFree). */
    Transport(Transport&& other) noexcept = default;
    Transport& operator=(Transport&& other) noexcept = default;
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;
    ~Transport() = default;

    const Uuid& id() const { return id_; }
    void set_id(const Uuid& id) { id_ = id; }
    /* The WebSocket request path; replaces an earlier one. */
    void set_path(std::string path) { path_ = std::move(path); }
    const std::optional<std::string>& path() const { return path_; }
    const std::optional<WebUrl>& url() const { return url_; }

    /* The top bio of the chain, still owned by the transport; NULL without. */
    OruBio* bio() const { return bio_.get_handle(); }
    /* The chain, which the caller owns from then on; the transport holds
     * none afterwards. */
    OruBio* take_bio_handle();

    /* Connects to the URL: TCP for every type, then TLS for tls and wss
     * (the relay's certificate checked against the trust anchors), then the
     * WebSocket handshake (with the path when set) for ws and wss; each
     * step gets the whole timeoutMs. Argument without URL or when the
     * connector refuses it; Value for a scheme other than tcp, tls, ws, wss
     * (any case); Internal when no connector can be made; Transport when a
     * layer cannot be set up or a step fails, Cancelled when it failed with
     * cancel set; State when a chain is held already. */
    ORU_MUST_CHECK ZibResult<void> connect(uint32_t timeoutMs, HANDLE cancel);

    /* Receives one relay message and returns its unmasked payload: the
     * 8 header bytes, then the payload, each read asking for no more than
     * the bytes still missing, so the bytes after the message stay on the
     * chain. Each wait lasts up to timeoutMs. Transport (Cancelled when
     * cancel is set) when a wait ends without data, the peer closes or a
     * read fails, and for an empty payload (size 8); Header for a wrong
     * signature (the 8 bytes consumed); Size for a size field below 8;
     * State without chain. */
    ORU_MUST_CHECK ZibResult<std::vector<uint8_t>> recv_msg(uint32_t timeoutMs, HANDLE cancel);

    /* Writes all of data to the chain: true when every byte went out. */
    ORU_MUST_CHECK bool send(std::span<const uint8_t> data);

private:
    Transport() = default;

    rtc::bio::Bio bio_;
    std::optional<WebUrl> url_;
    std::optional<std::string> path_;
    Uuid id_;
};

/* XORs every byte with mask, in place. */
void apply_mask(uint8_t mask, std::span<uint8_t> bytes);

/* Appends one relay message carrying payload to out, masking the payload
 * bytes in place with the process's mask byte. Size, with nothing appended,
 * for a payload of more than kMaxPayload bytes. */
ORU_MUST_CHECK ZibResult<void> write_msg(std::span<uint8_t> payload, std::vector<uint8_t>& out);

/* Writes all of data to the chain, which stays the caller's, as
 * rtc::bio::Bio::send_all does: data's size, or 0 when a write gives 0 or
 * less. */
size_t send_all(OruBio* bio, std::span<const uint8_t> data);

} // namespace quor::zib
