/*
 * Debug renderings of the protocol records the service layer carries.
 */
#include "service/records.h"

namespace quor::records
{

namespace
{

/* Builds "Name { a: 1, b: 2 }". */
class Rendering
{
public:
    explicit Rendering(const char* type) : text_(type) { text_ += " { "; }

    Rendering& field(const char* name, long long value)
    {
        return field(name, std::to_string(value));
    }
    Rendering& field(const char* name, const std::string& value)
    {
        if (!first_)
            text_ += ", ";
        first_ = false;
        text_ += name;
        text_ += ": ";
        text_ += value;
        return *this;
    }
    /* The fields a surface-list message opens with: its common head,
     * subtype, flags and sequence id. */
    template <typename Message> Rendering& message_head(const Message& message)
    {
        return field("msg_size", message.msg_size)
            .field("msg_flags", message.msg_flags)
            .field("msg_type", message.msg_type)
            .field("subtype", message.subtype)
            .field("flags", message.flags)
            .field("sequenceId", message.sequenceId);
    }
    std::string done() { return text_ + " }"; }

private:
    std::string text_;
    bool first_ = true;
};

} // namespace

std::string debug_string(const ORU_EDGE_RECT& rect)
{
    return Rendering("ORU_EDGE_RECT")
        .field("left", rect.left)
        .field("top", rect.top)
        .field("right", rect.right)
        .field("bottom", rect.bottom)
        .done();
}

std::string debug_string(const ORU_SURFACE_DEF& surface)
{
    const ORU_EDGE_RECT rect = surface.rect;
    const ORU_EDGE_RECT nativeRect = surface.native_rect;
    return Rendering("ORU_SURFACE_DEF")
        .field("size", surface.size)
        .field("flags", surface.flags)
        .field("surface_id", surface.surface_id)
        .field("orientation", surface.orientation)
        .field("rect", debug_string(rect))
        .field("dpiX", surface.dpiX)
        .field("dpiY", surface.dpiY)
        .field("pct_scale_x", surface.pct_scale_x)
        .field("pct_scale_y", surface.pct_scale_y)
        .field("native_rect", debug_string(nativeRect))
        .done();
}

std::string debug_string(const ORU_SURFACE_LIST_REQ_MSG& message)
{
    std::string surfaces = "[";
    for (size_t i = 0; i < ORU_SURFACE_MAX_COUNT; i++)
    {
        if (i > 0)
            surfaces += ", ";
        const ORU_SURFACE_DEF surface = message.surfaces[i];
        surfaces += debug_string(surface);
    }
    surfaces += "]";
    return Rendering("ORU_SURFACE_LIST_REQ_MSG")
        .message_head(message)
        .field("desktopWidth", message.desktopWidth)
        .field("desktopHeight", message.desktopHeight)
        .field("surfaceCount", message.surfaceCount)
        .field("surfaces", surfaces)
        .done();
}

std::string debug_string(const ORU_SURFACE_LIST_RSP_MSG& message)
{
    /* The core names the last field for what the session code keeps in it;
     * in this record it is the response's status. */
    return Rendering("ORU_SURFACE_LIST_RSP_MSG")
        .message_head(message)
        .field("status", message.value)
        .done();
}

std::string debug_string(const ORU_SYSTEM_INFO_HDR& header)
{
    return Rendering("ORU_SYSTEM_INFO_HDR")
        .field("typ", header.typ)
        .field("flags", header.flags)
        .done();
}

} // namespace quor::records
