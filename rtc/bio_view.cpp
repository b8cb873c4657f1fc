/*
 * The bio and reactor views; see bio_view.h.
 */
#include "rtc/bio_view.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "utils/event.h"
#include "utils/timer.h"

namespace quor::rtc::bio
{

uint32_t BioReactor::add_event(HANDLE handle)
{
    (void)OruBioReactor_AddEvent(&reactor_, handle);
    return reactor_.count;
}

int BioReactor::wait(uint32_t timeoutMs) { return OruBioReactor_Wait(&reactor_, timeoutMs); }

Bio::~Bio() { OruBio_ChainFree(bio_); }

Bio::Bio(Bio&& other) noexcept : bio_(std::exchange(other.bio_, nullptr)) {}

Bio& Bio::operator=(Bio&& other) noexcept
{
    if (this != &other)
        set_handle(std::exchange(other.bio_, nullptr));
    return *this;
}

Bio Bio::from_handle(OruBio* bio)
{
    Bio view;
    view.bio_ = bio;
    return view;
}

void Bio::set_handle(OruBio* bio)
{
    if (bio_ != bio)
        OruBio_ChainFree(bio_);
    bio_ = bio;
}

OruBio* Bio::take_handle() { return std::exchange(bio_, nullptr); }

int Bio::event(BioReactor& reactor, uint32_t kind)
{
    return OruBio_Event(bio_, reactor.raw(), kind);
}

int Bio::wait(uint32_t timeoutMs) { return OruBio_Wait(bio_, timeoutMs, ORU_BIO_EVENT_DEFAULT); }

int Bio::close() { return OruBio_Close(bio_, 0); }

int Bio::read(std::span<uint8_t> buffer, size_t length, uint32_t timeoutMs)
{
    return OruBio_Read(bio_, buffer.data(), std::min(length, buffer.size()), timeoutMs);
}

int Bio::write(std::span<const uint8_t> data, size_t length, uint32_t flags)
{
    return OruBio_Write(bio_, data.data(), std::min(length, data.size()), flags);
}

int Bio::send_all(std::span<const uint8_t> data, size_t count, uint32_t flags)
{
    count = std::min(count, data.size());
    if (count > INT_MAX)
        return -1;
    size_t sent = 0;
    while (sent < count)
    {
        const int written = write(data.subspan(sent), count - sent, flags);
        if (written <= 0)
            return -1;
        sent += static_cast<size_t>(written);
    }
    return static_cast<int>(sent);
}

int Bio::recv(std::vector<uint8_t>& out, size_t maximum, uint32_t timeoutMs, HANDLE stop)
{
    const size_t size = std::min(maximum, kRecvChunk);
    if (size == 0)
        return 0;
    const uint64_t start = OruTime_Get();
    while (true)
    {
        if (stop && oru_event_is_set(stop))
            return 0;
        /* A layer above the socket (TLS) may hold bytes already while the
         * socket's handle is not set: read before waiting. */
        uint8_t buffer[kRecvChunk];
        const int result = OruBio_Read(bio_, buffer, size, 0);
        if (result > 0)
        {
            out.insert(out.end(), buffer, buffer + result);
            return result;
        }
        if (result < 0)
            return result;
        const uint64_t elapsed = OruTime_Get() - start;
        if (elapsed >= timeoutMs)
            return 0;
        BioReactor reactor;
        (void)event(reactor, ORU_BIO_EVENT_DEFAULT);
        if (stop)
            (void)reactor.add_event(stop);
        const int index = reactor.wait(static_cast<uint32_t>(timeoutMs - elapsed));
        OruBioReactor_Uninit(reactor.raw());
        if (index == ORU_BIO_WAIT_TIMEOUT)
            return 0;
        if (index < 0)
            return -1;
    }
}

int Bio::recv_all(std::vector<uint8_t>& out, size_t count, uint32_t timeoutMs, HANDLE stop)
{
    if (count > INT_MAX)
        return -1;
    size_t remaining = count;
    while (remaining > 0)
    {
        const int result = recv(out, remaining, timeoutMs, stop);
        if (result <= 0)
            return result;
        remaining -= std::min(remaining, static_cast<size_t>(result));
    }
    return static_cast<int>(count);
}

} // namespace quor::rtc::bio
