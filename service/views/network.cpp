#include "service/views/network.h"

namespace quor::views
{

namespace acceptor
{
std::optional<Acceptor> Acceptor::create(int32_t flags)
{
    OruAcceptor* handle = OruAcceptor_New(flags);
    if (!handle)
        return std::nullopt;
    return Acceptor(handle, true);
}

OruBio* Acceptor::take_bio()
{
    OruBio* bio = OruAcceptor_GetBio(handle());
    OruAcceptor_Clear(handle());
    return bio;
}
} // namespace acceptor

namespace connector
{
std::optional<Connector> Connector::create(int32_t flags)
{
    OruConnector* handle = OruConnector_New(flags);
    if (!handle)
        return std::nullopt;
    return Connector(handle);
}

Result<void, ViewError> Connector::set_path(std::string_view path)
{
    Result<CText, ViewError> text = CText::from(path);
    if (!text)
        return Err(text.error());
    OruConnector_SetPath(handle(), text.value().c_str());
    return Ok;
}

Result<BOOL, ViewError> Connector::set_url(std::string_view url)
{
    Result<CText, ViewError> text = CText::from(url);
    if (!text)
        return Err(text.error());
    return OruConnector_SetUrl(handle(), text.value().c_str());
}
} // namespace connector

namespace transport
{
std::optional<Transport> Transport::create(OruTransportFlags flags)
{
    OruTransport* handle = OruTransport_Create(flags.bits);
    if (!handle)
        return std::nullopt;
    return Transport(handle, true);
}

std::optional<Transport> Transport::create_new(OruTransportFlags flags)
{
    OruTransport* handle = OruTransport_New(flags.bits);
    if (!handle)
        return std::nullopt;
    return Transport(handle, true);
}

int Transport::register_callback(std::string_view name, OruCallbackProc function, void* context)
{
    Result<CText, ViewError> text = CText::from(name);
    if (!text)
        return 0;
    return OruTransport_RegisterCallback(handle(), text.value().c_str(), function, context);
}
} // namespace transport

} // namespace quor::views
