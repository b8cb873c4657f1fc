/*
 * The background service's publisher of service broadcast, on
 * "quor_service_broadcast". The application never runs it; the test
 * service does (tests/fake_service). The publisher keeps no state: a
 * subscriber that connects later sees only later messages.
 *
 * Threads: create and listen on the owner's thread; the update methods may
 * be called from any thread. Each returns Ok or Channel; nothing is
 * retried.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "service/nng_channel.h"
#include "service/service_broadcast/protocol.h"
#include "utils/result.h"

namespace quor::service_broadcast::server
{

class ServiceBroadcastServer
{
public:
    /* A publisher on get_url(), open to every local user. */
    static Result<std::unique_ptr<ServiceBroadcastServer>, nng_channel::Error> create();
    /* The same on another URL (tests). */
    static Result<std::unique_ptr<ServiceBroadcastServer>, nng_channel::Error>
    create_with_url(std::string_view url);

    Result<void, nng_channel::Error> listen();

    Result<void, nng_channel::Error> update_kiln_state(uint32_t state, std::string_view local_id,
                                                       std::string_view url,
                                                       std::string_view connection_info);
    Result<void, nng_channel::Error> update_channel_state(uint64_t process_id, uint32_t state,
                                                          std::string_view channel_name);
    Result<void, nng_channel::Error>
    update_access_control_state(uint64_t process_id, uint16_t feature_state, uint16_t feature_id);
    Result<void, nng_channel::Error> update_sharer_state(uint64_t process_id, bool active,
                                                         bool paused);

private:
    explicit ServiceBroadcastServer(nng_channel::NngChannel channel) : channel_(std::move(channel))
    {
    }
    template <typename Record> Result<void, nng_channel::Error> publish(const Record& record);
    nng_channel::NngChannel channel_;
};

} // namespace quor::service_broadcast::server
