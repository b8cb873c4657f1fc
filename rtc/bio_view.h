/*
 * Owning views of a bio chain (rtc/bio.h) and of a reactor of wait handles
 * for the relay code and the service layer: pointer management, the chain's
 * operations with lengths cut to the caller's buffer, and blocking loops
 * that send all of a block or receive with a time-out and a stop event. The
 * relay transport (rtc/zib_transport.h) receives through Bio::recv.
 *
 * A view is used by one thread at a time; recv blocks its thread for up to
 * the time-out and wakes early when another thread sets the stop event.
 * Nothing here logs.
 *
 * Results: send_all the bytes written or -1; recv and recv_all a positive
 * byte count, 0 on time-out, stop or when the peer sent nothing, negative
 * when the chain closed or failed; read, write, wait and the others those
 * of the OruBio operation of the same name.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "rtc/bio.h"

namespace quor::rtc::bio
{

/* The most bytes one recv reads. */
inline constexpr size_t kRecvChunk = 4096;

/* A set of up to ORU_BIO_REACTOR_MAX wait handles, laid out as
 * OruBioReactor and handed to it directly. Does not own the handles. */
class BioReactor
{
public:
    BioReactor() { OruBioReactor_Init(&reactor_); }

    /* Appends the handle when fewer than 64 are held: the new count, or the
     * old one when the set is full (or the handle is NULL). */
    uint32_t add_event(HANDLE handle);
    /* OruBioReactor_Wait: the signalled handle's index, 258 on time-out,
     * -1 on failure. */
    ORU_MUST_CHECK int wait(uint32_t timeoutMs);

    uint32_t count() const { return reactor_.count; }
    OruBioReactor* raw() { return &reactor_; }

private:
    OruBioReactor reactor_;
};
static_assert(sizeof(BioReactor) == sizeof(OruBioReactor), "a reactor view is the reactor");

/* The top bio of a chain, or none. A view that holds a chain frees all of
 * it (OruBio_ChainFree) when it is destroyed or given another chain. */
class Bio
{
public:
    Bio() = default;
    ~Bio();
    Bio(Bio&& other) noexcept;
    Bio& operator=(Bio&& other) noexcept;
    Bio(const Bio&) = delete;
    Bio& operator=(const Bio&) = delete;

    /* A view that owns the chain whose top is bio (NULL: none). */
    static Bio from_handle(OruBio* bio);
    OruBio* get_handle() const { return bio_; }
    /* Frees the chain held before (unless it is bio) and takes bio. */
    void set_handle(OruBio* bio);
    /* Frees the chain held; none afterwards. */
    void clear_handle() { set_handle(nullptr); }
    /* The chain, which the caller owns from then on; none afterwards. */
    ORU_MUST_CHECK OruBio* take_handle();

    /* OruBio_Event: adds the chain's wait handles of kind to the reactor. */
    int event(BioReactor& reactor, uint32_t kind);
    /* OruBio_Wait with the default event kind (5). */
    ORU_MUST_CHECK int wait(uint32_t timeoutMs);
    uint32_t get_type() const { return OruBio_GetType(bio_); }
    int close();

    /* OruBio_Read / OruBio_Write of at most length bytes, never past the
     * end of buffer or data. */
    ORU_MUST_CHECK int read(std::span<uint8_t> buffer, size_t length, uint32_t timeoutMs);
    ORU_MUST_CHECK int write(std::span<const uint8_t> data, size_t length, uint32_t flags);

    /* Writes the first count bytes of data (count is cut to the data's
     * length) until all are out: count (0 for 0), or -1 when a write gives
     * 0 or less or count exceeds INT_MAX. */
    ORU_MUST_CHECK int send_all(std::span<const uint8_t> data, size_t count, uint32_t flags);

    /* Reads once, at most min(maximum, 4096) bytes, appending them to out.
     * Bytes a layer already holds are read at once; otherwise it waits on
     * the chain's handles and the stop event (NULL: none) for up to
     * timeoutMs and reads when one is set, waiting again within the same
     * time when a wake-up brings nothing (a TLS record not yet whole). The
     * read's result; 0 on time-out, when stop is set (checked before any
     * read) or for a maximum of 0; -1 when the wait fails. */
    ORU_MUST_CHECK int recv(std::vector<uint8_t>& out, size_t maximum, uint32_t timeoutMs,
                            HANDLE stop);

    /* Calls recv with the bytes still missing until count bytes came: count
     * (0 for 0); the first result of 0 or less otherwise, the bytes
     * received until then staying in out. Each recv waits up to timeoutMs.
     * -1 when count exceeds INT_MAX. */
    ORU_MUST_CHECK int recv_all(std::vector<uint8_t>& out, size_t count, uint32_t timeoutMs,
                                HANDLE stop);

private:
    OruBio* bio_ = nullptr;
};

} // namespace quor::rtc::bio
