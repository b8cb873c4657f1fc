/*
 * JSON documents as trees of heap nodes. nlohmann-json's SAX parser reads the
 * text (it validates UTF-8 and skips comments on request); the tree itself
 * and the writers are ours, so that a node, and a string handed out from it,
 * stays at one address until that node is replaced or removed, whatever
 * happens to its siblings. Used by one thread at a time per document.
 *
 * Failure of an allocation (std::bad_alloc) is caught at each entry point
 * and reported as the function's failure result; every change to a tree is
 * made only after everything it needs has been allocated, so a failure
 * leaves the tree as it was.
 */
#include "utils/json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/file.h"
#include "utils/utf8.h"

struct oru_json_value
{
    enum class Number
    {
        Signed,
        Unsigned,
        Float
    };

    OruJsonType type = ORU_JSON_NULL;
    oru_json_value* parent = nullptr;
    std::string name; /* the member name while inside an object */
    bool flag = false;
    Number number = Number::Signed;
    int64_t signedValue = 0;
    uint64_t unsignedValue = 0;
    double floatValue = 0;
    std::string text;
    std::vector<std::unique_ptr<oru_json_value>> children; /* members or items, in order */
};

namespace
{

using Node = oru_json_value;
using NodePtr = std::unique_ptr<Node>;

constexpr uint32_t kParseFlags = ORU_JSON_COMMENTS | ORU_JSON_UNIQUE_NAMES;

NodePtr MakeNode(OruJsonType type)
{
    auto node = std::make_unique<Node>();
    node->type = type;
    return node;
}

bool IsContainer(const Node* node)
{
    return node && (node->type == ORU_JSON_OBJECT || node->type == ORU_JSON_ARRAY);
}

bool IsObject(const Node* node) { return node && node->type == ORU_JSON_OBJECT; }
bool IsArray(const Node* node) { return node && node->type == ORU_JSON_ARRAY; }

/* Containers from the top of the tree down to node, node included when it
 * is one. */
size_t DepthOf(const Node* node)
{
    size_t depth = 0;
    for (const Node* p = node; p; p = p->parent)
    {
        if (IsContainer(p))
            depth++;
    }
    return depth;
}

/* Nesting below and including node. Every tree keeps its height within
 * ORU_JSON_MAX_DEPTH, so the recursion is bounded. */
size_t HeightOf(const Node* node)
{
    if (!IsContainer(node))
        return 0;
    size_t deepest = 0;
    for (const auto& child : node->children)
    {
        const size_t height = HeightOf(child.get());
        if (height > deepest)
            deepest = height;
    }
    return deepest + 1;
}

/* A value can be placed under container when it stands alone, is not the
 * container's own top and keeps the tree within the depth limit. */
bool CanPlace(const Node* container, const Node* value, size_t newLevels)
{
    if (!value || value->parent)
        return false;
    for (const Node* p = container; p; p = p->parent)
    {
        if (p == value)
            return false;
    }
    return DepthOf(container) + newLevels + HeightOf(value) <= ORU_JSON_MAX_DEPTH;
}

Node* FindMember(const Node* object, std::string_view name)
{
    if (!IsObject(object))
        return nullptr;
    for (const auto& child : object->children)
    {
        if (child->name == name)
            return child.get();
    }
    return nullptr;
}

size_t IndexOf(const Node* container, const Node* child)
{
    for (size_t i = 0; i < container->children.size(); i++)
    {
        if (container->children[i].get() == child)
            return i;
    }
    return container->children.size();
}

/* Removes child from its container and frees it. */
void Detach(Node* child)
{
    Node* container = child->parent;
    const size_t index = IndexOf(container, child);
    if (index < container->children.size())
        container->children.erase(container->children.begin() + static_cast<ptrdiff_t>(index));
}

std::vector<std::string_view> SplitPath(std::string_view path, bool dotted)
{
    std::vector<std::string_view> parts;
    if (!dotted)
    {
        parts.push_back(path);
        return parts;
    }
    size_t start = 0;
    for (;;)
    {
        const size_t dot = path.find('.', start);
        if (dot == std::string_view::npos)
        {
            parts.push_back(path.substr(start));
            return parts;
        }
        parts.push_back(path.substr(start, dot - start));
        start = dot + 1;
    }
}

Node* GetPath(const Node* object, const char* path, bool dotted)
{
    if (!IsObject(object) || !path)
        return nullptr;
    std::string_view rest(path);
    const Node* current = object;
    if (dotted)
    {
        for (size_t dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.'))
        {
            current = FindMember(current, rest.substr(0, dot));
            if (!IsObject(current))
                return nullptr;
            rest.remove_prefix(dot + 1);
        }
    }
    return FindMember(current, rest);
}

/* Places value (free-standing) at path under object, creating the missing
 * intermediate objects. All allocation happens before the first change. */
bool SetPath(Node* object, const char* path, Node* value, bool dotted)
{
    if (!IsObject(object) || !path || !value || !OruUtf8_IsValid(path, strlen(path)))
        return false;
    const std::vector<std::string_view> parts = SplitPath(path, dotted);
    Node* current = object;
    size_t found = 0;
    for (; found + 1 < parts.size(); found++)
    {
        Node* next = FindMember(current, parts[found]);
        if (!next)
            break;
        if (!IsObject(next))
            return false;
        current = next;
    }
    const size_t missing = parts.size() - 1 - found;
    if (!CanPlace(current, value, missing))
        return false;

    std::vector<NodePtr> chain;
    chain.reserve(missing);
    for (size_t i = 0; i < missing; i++)
    {
        NodePtr link = MakeNode(ORU_JSON_OBJECT);
        link->name.assign(parts[found + i]);
        link->children.reserve(1);
        chain.push_back(std::move(link));
    }
    std::string name(parts.back());
    Node* target = chain.empty() ? current : chain.back().get();
    Node* existing = chain.empty() ? FindMember(current, name) : nullptr;
    if (!chain.empty() || !existing)
        current->children.reserve(current->children.size() + 1);

    /* Nothing below allocates. */
    Node* container = current;
    for (NodePtr& link : chain)
    {
        Node* raw = link.get();
        raw->parent = container;
        container->children.push_back(std::move(link));
        container = raw;
    }
    value->name.swap(name);
    value->parent = target;
    if (existing)
    {
        const size_t slot = IndexOf(target, existing);
        NodePtr replaced = std::move(target->children[slot]);
        target->children[slot].reset(value);
    }
    else
        target->children.emplace_back(value);
    return true;
}

int SetNew(Node* object, const char* path, NodePtr value, bool dotted)
{
    if (!value || !SetPath(object, path, value.get(), dotted))
        return -1;
    value.release();
    return 1;
}

int RemovePath(Node* object, const char* path, bool dotted)
{
    Node* member = GetPath(object, path, dotted);
    if (!member)
        return -1;
    Detach(member);
    return 1;
}

NodePtr NewString(const char* text)
{
    if (!text)
        return nullptr;
    const size_t length = strlen(text);
    if (!OruUtf8_IsValid(text, length))
        return nullptr;
    NodePtr node = MakeNode(ORU_JSON_STRING);
    node->text.assign(text, length);
    return node;
}

NodePtr NewNumber(double number)
{
    if (!std::isfinite(number))
        return nullptr;
    NodePtr node = MakeNode(ORU_JSON_NUMBER);
    node->number = Node::Number::Float;
    node->floatValue = number;
    return node;
}

NodePtr NewInteger(int64_t number)
{
    NodePtr node = MakeNode(ORU_JSON_NUMBER);
    node->number = Node::Number::Signed;
    node->signedValue = number;
    return node;
}

NodePtr NewBoolean(BOOL flag)
{
    NodePtr node = MakeNode(ORU_JSON_BOOLEAN);
    node->flag = flag != FALSE;
    return node;
}

NodePtr CloneNode(const Node& source)
{
    NodePtr copy = MakeNode(source.type);
    copy->flag = source.flag;
    copy->number = source.number;
    copy->signedValue = source.signedValue;
    copy->unsignedValue = source.unsignedValue;
    copy->floatValue = source.floatValue;
    copy->text = source.text;
    copy->children.reserve(source.children.size());
    for (const auto& child : source.children)
    {
        NodePtr childCopy = CloneNode(*child);
        childCopy->name = child->name;
        childCopy->parent = copy.get();
        copy->children.push_back(std::move(childCopy));
    }
    return copy;
}

/* Builds a tree from the parser's events. */
class TreeBuilder
{
public:
    using Json = nlohmann::json;

    explicit TreeBuilder(bool uniqueNames) : uniqueNames_(uniqueNames) {}

    bool null() { return Add(MakeNode(ORU_JSON_NULL)); }
    bool boolean(bool value) { return Add(NewBoolean(value ? TRUE : FALSE)); }
    bool number_integer(Json::number_integer_t value) { return Add(NewInteger(value)); }
    bool number_unsigned(Json::number_unsigned_t value)
    {
        NodePtr node = MakeNode(ORU_JSON_NUMBER);
        node->number = Node::Number::Unsigned;
        node->unsignedValue = value;
        return Add(std::move(node));
    }
    bool number_float(Json::number_float_t value, const Json::string_t&)
    {
        /* The parser gives an infinity for a number too large for a double. */
        return Add(NewNumber(value));
    }
    bool string(Json::string_t& value)
    {
        NodePtr node = MakeNode(ORU_JSON_STRING);
        node->text = std::move(value);
        return Add(std::move(node));
    }
    bool binary(Json::binary_t&) { return false; }
    bool start_object(std::size_t) { return Open(ORU_JSON_OBJECT); }
    bool key(Json::string_t& name)
    {
        pendingName_ = std::move(name);
        return true;
    }
    bool end_object() { return Close(); }
    bool start_array(std::size_t) { return Open(ORU_JSON_ARRAY); }
    bool end_array() { return Close(); }
    bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

    NodePtr Take() { return std::move(root_); }

private:
    struct Frame
    {
        Node* node;
        std::unordered_map<std::string, size_t> names; /* member name to its index */
    };

    bool Add(NodePtr node)
    {
        if (!node)
            return false;
        if (frames_.empty())
        {
            if (root_)
                return false;
            root_ = std::move(node);
            return true;
        }
        Frame& top = frames_.back();
        node->parent = top.node;
        if (top.node->type == ORU_JSON_ARRAY)
        {
            top.node->children.push_back(std::move(node));
            return true;
        }
        const auto [entry, added] = top.names.try_emplace(pendingName_, top.node->children.size());
        node->name = std::move(pendingName_);
        if (added)
        {
            top.node->children.push_back(std::move(node));
            return true;
        }
        if (uniqueNames_)
            return false;
        top.node->children[entry->second] = std::move(node);
        return true;
    }

    bool Open(OruJsonType type)
    {
        if (frames_.size() >= ORU_JSON_MAX_DEPTH)
            return false;
        NodePtr node = MakeNode(type);
        Node* raw = node.get();
        if (!Add(std::move(node)))
            return false;
        frames_.push_back(Frame{raw, {}});
        return true;
    }

    bool Close()
    {
        if (frames_.empty())
            return false;
        frames_.pop_back();
        return true;
    }

    bool uniqueNames_;
    NodePtr root_;
    std::vector<Frame> frames_;
    std::string pendingName_;
};

void WriteString(std::string& out, std::string_view text)
{
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text)
    {
        const auto byte = static_cast<uint8_t>(c);
        switch (c)
        {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (byte < 0x20)
            {
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
            }
            else
                out += c;
        }
    }
    out += '"';
}

void WriteNumber(std::string& out, const Node& node)
{
    char buffer[64];
    std::to_chars_result result{};
    switch (node.number)
    {
    case Node::Number::Signed:
        result = std::to_chars(buffer, buffer + sizeof(buffer), node.signedValue);
        break;
    case Node::Number::Unsigned:
        result = std::to_chars(buffer, buffer + sizeof(buffer), node.unsignedValue);
        break;
    case Node::Number::Float:
        result = std::to_chars(buffer, buffer + sizeof(buffer), node.floatValue);
        break;
    }
    const std::string_view digits(buffer, static_cast<size_t>(result.ptr - buffer));
    out += digits;
    /* Keeps a whole float a float when the text is read back. */
    if (node.number == Node::Number::Float && digits.find_first_of(".e") == std::string_view::npos)
        out += ".0";
}

void WriteIndent(std::string& out, size_t level) { out.append(level * 4, ' '); }

void WriteNode(std::string& out, const Node& node, bool pretty, size_t level)
{
    switch (node.type)
    {
    case ORU_JSON_NULL:
    case ORU_JSON_INVALID:
        out += "null";
        return;
    case ORU_JSON_BOOLEAN:
        out += node.flag ? "true" : "false";
        return;
    case ORU_JSON_NUMBER:
        WriteNumber(out, node);
        return;
    case ORU_JSON_STRING:
        WriteString(out, node.text);
        return;
    case ORU_JSON_ARRAY:
    case ORU_JSON_OBJECT:
        break;
    }
    const bool object = node.type == ORU_JSON_OBJECT;
    if (node.children.empty())
    {
        out += object ? "{}" : "[]";
        return;
    }
    out += object ? '{' : '[';
    for (size_t i = 0; i < node.children.size(); i++)
    {
        const Node& child = *node.children[i];
        if (i > 0)
            out += ',';
        if (pretty)
        {
            out += '\n';
            WriteIndent(out, level + 1);
        }
        if (object)
        {
            WriteString(out, child.name);
            out += pretty ? ": " : ":";
        }
        WriteNode(out, child, pretty, level + 1);
    }
    if (pretty)
    {
        out += '\n';
        WriteIndent(out, level);
    }
    out += object ? '}' : ']';
}

char* CopyToMalloc(const std::string& text)
{
    auto* copy = static_cast<char*>(malloc(text.size() + 1));
    if (copy)
        memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

/* Runs body, turning a failed allocation into the failure result. */
template <typename Result, typename Body> Result Guarded(Result failure, Body body)
{
    try
    {
        return body();
    }
    catch (const std::bad_alloc&)
    {
        return failure;
    }
}

} // namespace

/* ---- Making and freeing values ---- */

OruJsonValue* OruJson_NewObject(void)
{
    return Guarded<Node*>(nullptr, [] { return MakeNode(ORU_JSON_OBJECT).release(); });
}

OruJsonValue* OruJson_NewArray(void)
{
    return Guarded<Node*>(nullptr, [] { return MakeNode(ORU_JSON_ARRAY).release(); });
}

OruJsonValue* OruJson_NewString(const char* text)
{
    return Guarded<Node*>(nullptr, [&] { return NewString(text).release(); });
}

OruJsonValue* OruJson_NewNumber(double number)
{
    return Guarded<Node*>(nullptr, [&] { return NewNumber(number).release(); });
}

OruJsonValue* OruJson_NewInteger(int64_t number)
{
    return Guarded<Node*>(nullptr, [&] { return NewInteger(number).release(); });
}

OruJsonValue* OruJson_NewBoolean(BOOL flag)
{
    return Guarded<Node*>(nullptr, [&] { return NewBoolean(flag).release(); });
}

OruJsonValue* OruJson_NewNull(void)
{
    return Guarded<Node*>(nullptr, [] { return MakeNode(ORU_JSON_NULL).release(); });
}

OruJsonValue* OruJson_Clone(const OruJsonValue* value)
{
    if (!value)
        return nullptr;
    return Guarded<Node*>(nullptr, [&] { return CloneNode(*value).release(); });
}

void OruJson_Free(OruJsonValue* value)
{
    if (!value)
        return;
    if (value->parent)
        Detach(value);
    else
        delete value;
}

/* ---- Parsing ---- */

OruJsonValue* OruJson_Parse(const char* text, size_t length, uint32_t flags)
{
    if (!text || (flags & ~kParseFlags) != 0)
        return nullptr;
    try
    {
        TreeBuilder builder((flags & ORU_JSON_UNIQUE_NAMES) != 0);
        if (!nlohmann::json::sax_parse(text, text + length, &builder,
                                       nlohmann::json::input_format_t::json, true,
                                       (flags & ORU_JSON_COMMENTS) != 0))
            return nullptr;
        return builder.Take().release();
    }
    catch (const std::exception&)
    {
        return nullptr;
    }
}

OruJsonValue* OruJson_ParseFile(const char* path, uint32_t flags)
{
    size_t size = 0;
    char* data = OruFile_Load(path, &size, 0);
    if (!data)
        return nullptr;
    OruJsonValue* value = OruJson_Parse(data, size, flags);
    free(data);
    return value;
}

/* ---- Writing ---- */

char* OruJson_Serialize(const OruJsonValue* value, uint32_t flags)
{
    if (!value || (flags & ~ORU_JSON_PRETTY) != 0)
        return nullptr;
    return Guarded<char*>(nullptr,
                          [&]
                          {
                              std::string text;
                              WriteNode(text, *value, (flags & ORU_JSON_PRETTY) != 0, 0);
                              return CopyToMalloc(text);
                          });
}

BOOL OruJson_SerializeToFile(const OruJsonValue* value, const char* path, uint32_t flags,
                             uint32_t fileFlags)
{
    if (!value || !path || (flags & ~ORU_JSON_PRETTY) != 0)
        return FALSE;
    return Guarded<BOOL>(FALSE,
                         [&]
                         {
                             std::string text;
                             WriteNode(text, *value, (flags & ORU_JSON_PRETTY) != 0, 0);
                             text += '\n';
                             return OruFile_SaveEx(path, text.data(), text.size(), fileFlags);
                         });
}

/* ---- Reading a value ---- */

OruJsonType OruJson_Type(const OruJsonValue* value)
{
    return value ? value->type : ORU_JSON_INVALID;
}

const char* OruJson_GetString(const OruJsonValue* value)
{
    return value && value->type == ORU_JSON_STRING ? value->text.c_str() : nullptr;
}

size_t OruJson_GetStringLength(const OruJsonValue* value)
{
    return value && value->type == ORU_JSON_STRING ? value->text.size() : 0;
}

double OruJson_GetNumber(const OruJsonValue* value)
{
    if (!value || value->type != ORU_JSON_NUMBER)
        return 0;
    switch (value->number)
    {
    case Node::Number::Signed:
        return static_cast<double>(value->signedValue);
    case Node::Number::Unsigned:
        return static_cast<double>(value->unsignedValue);
    case Node::Number::Float:
        break;
    }
    return value->floatValue;
}

BOOL OruJson_GetInt64(const OruJsonValue* value, int64_t* out)
{
    if (!value || !out || value->type != ORU_JSON_NUMBER)
        return FALSE;
    switch (value->number)
    {
    case Node::Number::Signed:
        *out = value->signedValue;
        return TRUE;
    case Node::Number::Unsigned:
        if (value->unsignedValue > static_cast<uint64_t>(INT64_MAX))
            return FALSE;
        *out = static_cast<int64_t>(value->unsignedValue);
        return TRUE;
    case Node::Number::Float:
        break;
    }
    const double whole = std::trunc(value->floatValue);
    /* -2^63 is a double exactly; 2^63 is the first value out of range. */
    if (!(whole >= -9223372036854775808.0 && whole < 9223372036854775808.0))
        return FALSE;
    *out = static_cast<int64_t>(whole);
    return TRUE;
}

BOOL OruJson_GetUInt32Bits(const OruJsonValue* value, uint32_t* out)
{
    if (!value || !out || value->type != ORU_JSON_NUMBER)
        return FALSE;
    switch (value->number)
    {
    case Node::Number::Signed:
        *out = static_cast<uint32_t>(static_cast<uint64_t>(value->signedValue));
        return TRUE;
    case Node::Number::Unsigned:
        *out = static_cast<uint32_t>(value->unsignedValue);
        return TRUE;
    case Node::Number::Float:
        break;
    }
    /* fmod is exact, so even integers far beyond 64 bits keep their low bits. */
    constexpr double kTwo32 = 4294967296.0;
    double low = std::fmod(std::trunc(value->floatValue), kTwo32);
    if (low < 0)
        low += kTwo32;
    *out = static_cast<uint32_t>(low);
    return TRUE;
}

int OruJson_GetBoolean(const OruJsonValue* value)
{
    if (!value || value->type != ORU_JSON_BOOLEAN)
        return -1;
    return value->flag ? 1 : 0;
}

/* ---- Objects: members by plain name ---- */

OruJsonValue* OruJson_ObjectGet(const OruJsonValue* object, const char* name)
{
    return GetPath(object, name, false);
}

const char* OruJson_ObjectGetString(const OruJsonValue* object, const char* name)
{
    return OruJson_GetString(GetPath(object, name, false));
}

double OruJson_ObjectGetNumber(const OruJsonValue* object, const char* name)
{
    return OruJson_GetNumber(GetPath(object, name, false));
}

int OruJson_ObjectGetBoolean(const OruJsonValue* object, const char* name)
{
    return OruJson_GetBoolean(GetPath(object, name, false));
}

int OruJson_ObjectSetValue(OruJsonValue* object, const char* name, OruJsonValue* value)
{
    return Guarded<int>(-1, [&] { return SetPath(object, name, value, false) ? 1 : -1; });
}

int OruJson_ObjectSetString(OruJsonValue* object, const char* name, const char* text)
{
    return Guarded<int>(-1, [&] { return SetNew(object, name, NewString(text), false); });
}

int OruJson_ObjectSetNumber(OruJsonValue* object, const char* name, double number)
{
    return Guarded<int>(-1, [&] { return SetNew(object, name, NewNumber(number), false); });
}

int OruJson_ObjectSetInteger(OruJsonValue* object, const char* name, int64_t number)
{
    return Guarded<int>(-1, [&] { return SetNew(object, name, NewInteger(number), false); });
}

int OruJson_ObjectSetBoolean(OruJsonValue* object, const char* name, BOOL flag)
{
    return Guarded<int>(-1, [&] { return SetNew(object, name, NewBoolean(flag), false); });
}

int OruJson_ObjectSetNull(OruJsonValue* object, const char* name)
{
    return Guarded<int>(-1, [&] { return SetNew(object, name, MakeNode(ORU_JSON_NULL), false); });
}

int OruJson_ObjectRemove(OruJsonValue* object, const char* name)
{
    return RemovePath(object, name, false);
}

/* ---- Objects: members by dot path ---- */

OruJsonValue* OruJson_ObjectDotGet(const OruJsonValue* object, const char* path)
{
    return GetPath(object, path, true);
}

const char* OruJson_ObjectDotGetString(const OruJsonValue* object, const char* path)
{
    return OruJson_GetString(OruJson_ObjectDotGet(object, path));
}

double OruJson_ObjectDotGetNumber(const OruJsonValue* object, const char* path)
{
    return OruJson_GetNumber(OruJson_ObjectDotGet(object, path));
}

int OruJson_ObjectDotGetBoolean(const OruJsonValue* object, const char* path)
{
    return OruJson_GetBoolean(OruJson_ObjectDotGet(object, path));
}

int OruJson_ObjectDotSetValue(OruJsonValue* object, const char* path, OruJsonValue* value)
{
    return Guarded<int>(-1, [&] { return SetPath(object, path, value, true) ? 1 : -1; });
}

int OruJson_ObjectDotSetString(OruJsonValue* object, const char* path, const char* text)
{
    return Guarded<int>(-1, [&] { return SetNew(object, path, NewString(text), true); });
}

int OruJson_ObjectDotSetNumber(OruJsonValue* object, const char* path, double number)
{
    return Guarded<int>(-1, [&] { return SetNew(object, path, NewNumber(number), true); });
}

int OruJson_ObjectDotSetInteger(OruJsonValue* object, const char* path, int64_t number)
{
    return Guarded<int>(-1, [&] { return SetNew(object, path, NewInteger(number), true); });
}

int OruJson_ObjectDotSetBoolean(OruJsonValue* object, const char* path, BOOL flag)
{
    return Guarded<int>(-1, [&] { return SetNew(object, path, NewBoolean(flag), true); });
}

int OruJson_ObjectDotSetNull(OruJsonValue* object, const char* path)
{
    return Guarded<int>(-1, [&] { return SetNew(object, path, MakeNode(ORU_JSON_NULL), true); });
}

int OruJson_ObjectDotRemove(OruJsonValue* object, const char* path)
{
    return RemovePath(object, path, true);
}

/* ---- Objects: walking the members in order ---- */

size_t OruJson_ObjectCount(const OruJsonValue* object)
{
    return IsObject(object) ? object->children.size() : 0;
}

const char* OruJson_ObjectNameAt(const OruJsonValue* object, size_t index)
{
    if (!IsObject(object) || index >= object->children.size())
        return nullptr;
    return object->children[index]->name.c_str();
}

OruJsonValue* OruJson_ObjectValueAt(const OruJsonValue* object, size_t index)
{
    if (!IsObject(object) || index >= object->children.size())
        return nullptr;
    return object->children[index].get();
}

/* ---- Arrays ---- */

size_t OruJson_ArrayCount(const OruJsonValue* array)
{
    return IsArray(array) ? array->children.size() : 0;
}

OruJsonValue* OruJson_ArrayGet(const OruJsonValue* array, size_t index)
{
    if (!IsArray(array) || index >= array->children.size())
        return nullptr;
    return array->children[index].get();
}

int OruJson_ArrayAppendValue(OruJsonValue* array, OruJsonValue* value)
{
    if (!IsArray(array) || !CanPlace(array, value, 0))
        return -1;
    return Guarded<int>(-1,
                        [&]
                        {
                            array->children.reserve(array->children.size() + 1);
                            value->parent = array;
                            value->name.clear();
                            array->children.emplace_back(value);
                            return 1;
                        });
}

int OruJson_ArrayAppendString(OruJsonValue* array, const char* text)
{
    return Guarded<int>(-1,
                        [&]
                        {
                            NodePtr node = NewString(text);
                            if (!node || OruJson_ArrayAppendValue(array, node.get()) != 1)
                                return -1;
                            node.release();
                            return 1;
                        });
}

int OruJson_ArrayRemove(OruJsonValue* array, size_t index)
{
    if (!IsArray(array) || index >= array->children.size())
        return -1;
    array->children.erase(array->children.begin() + static_cast<ptrdiff_t>(index));
    return 1;
}
