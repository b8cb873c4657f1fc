/*
 * The application's end of client control: a polyamorous in-process
 * listener that answers every caller through the client-control proxy
 * (core/client_control.h), which the main window fills. Requests 1 to 4 are
 * answered with the record or result the slot produced; an empty slot
 * leaves the prepared record (status -1) or gives the failure status.
 * Notifications 5 to 7 reach their slot when it is filled and are ignored
 * otherwise.
 *
 * Threads: the handlers run on the channel's worker thread, one message at
 * a time, and call the proxy there. The proxy must outlive the channel.
 */
#pragma once

#include <string_view>

#include "core/client_control.h"
#include "service/nng_channel.h"
#include "utils/result.h"

namespace quor::client_control::server
{

/* A channel listening on get_url() with its handlers registered over proxy;
 * not started. Channel (or Value) when the socket or channel cannot be
 * made. */
Result<nng_channel::NngChannel, nng_channel::Error> create(OruClientControlProxy* proxy);

/* The same on another URL (tests use unique endpoints). */
Result<nng_channel::NngChannel, nng_channel::Error> create_with_url(std::string_view url,
                                                                    OruClientControlProxy* proxy);

} // namespace quor::client_control::server
