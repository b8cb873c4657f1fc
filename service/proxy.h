/*
 * The service layer's view of the core's process-wide proxy object
 * (rtc/proxy.h): the HTTP layer of the REST client asks it, for each
 * request, whether the proxy applies to the request's URL and which proxy
 * URL to set (the SOCKS one first, else the HTTP one). A view holds one
 * counted reference, released when it is destroyed. Any thread; the
 * object never changes while referenced. Nothing here logs.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "rtc/proxy.h"
#include "utils/attributes.h"

namespace quor::proxy
{

class Proxy
{
public:
    /* The shared proxy object (OruProxy_Get), or none when it could not be
     * made; then the reference that call counted is given back at once, so
     * a later call can make the object anew. */
    ORU_MUST_CHECK static std::optional<Proxy> get();

    Proxy(Proxy&& other) noexcept;
    Proxy& operator=(Proxy&& other) noexcept;
    Proxy(const Proxy&) = delete;
    Proxy& operator=(const Proxy&) = delete;
    /* Releases the reference (OruProxy_Release). */
    ~Proxy();

    /* The proxy URL of the type (OruProxy_GetProxy with a zeroed 512-byte
     * buffer), with bytes that are not UTF-8 replaced; none unless the call
     * gives 1. */
    std::optional<std::string> get_proxy(OruProxyType type) const;

    /* OruProxy_IsEnabled for the address; true for an address holding a
     * NUL byte, which no C text can carry. */
    bool is_enabled(std::string_view address) const;

    OruProxy* handle() const { return proxy_; }

private:
    explicit Proxy(OruProxy* proxy) : proxy_(proxy) {}

    OruProxy* proxy_ = nullptr; /* NULL once moved from */
};

} // namespace quor::proxy
