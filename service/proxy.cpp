/*
 * The proxy view; see proxy.h.
 */
#include "service/proxy.h"

#include <cstring>
#include <utility>

#include "utils/utf8.h"

namespace quor::proxy
{

std::optional<Proxy> Proxy::get()
{
    OruProxy* proxy = OruProxy_Get();
    if (!proxy)
    {
        OruProxy_Release();
        return std::nullopt;
    }
    return Proxy(proxy);
}

Proxy::Proxy(Proxy&& other) noexcept : proxy_(std::exchange(other.proxy_, nullptr)) {}

Proxy& Proxy::operator=(Proxy&& other) noexcept
{
    if (this != &other)
    {
        if (proxy_)
            OruProxy_Release();
        proxy_ = std::exchange(other.proxy_, nullptr);
    }
    return *this;
}

Proxy::~Proxy()
{
    if (proxy_)
        OruProxy_Release();
}

std::optional<std::string> Proxy::get_proxy(OruProxyType type) const
{
    char buffer[512] = {};
    if (OruProxy_GetProxy(proxy_, type, buffer, sizeof(buffer)) != 1)
        return std::nullopt;
    return OruUtf8_Sanitize(buffer, strnlen(buffer, sizeof(buffer)));
}

bool Proxy::is_enabled(std::string_view address) const
{
    if (address.find('\0') != std::string_view::npos)
        return true;
    return OruProxy_IsEnabled(proxy_, std::string(address).c_str()) != FALSE;
}

} // namespace quor::proxy
