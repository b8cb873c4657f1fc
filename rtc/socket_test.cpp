/*
 * Tests of the socket layer: error names, the address tests, address
 * values, address-list selection, resolution of a dotted address and the
 * interface lists of this machine.
 */
#include "rtc/socket.h"

#include "rtc/name_resolver.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <winpr/winsock.h>

namespace
{

/* A list entry of one family; the list links them in the given order. */
struct FakeList
{
    explicit FakeList(const std::vector<int>& families) : entries(families.size())
    {
        for (size_t i = 0; i < families.size(); i++)
        {
            entries[i].ai_family = families[i];
            entries[i].ai_next = i + 1 < families.size() ? &entries[i + 1] : nullptr;
        }
    }
    struct addrinfo* Head() { return entries.empty() ? nullptr : &entries[0]; }
    int IndexOf(const struct addrinfo* entry) const
    {
        return entry ? static_cast<int>(entry - entries.data()) : -1;
    }
    std::vector<struct addrinfo> entries;
};

} // namespace

/* Every code of the published ranges has its name; others are unknown. */
TEST(Socket, WSAErrorStringTable)
{
    const struct
    {
        int code;
        const char* name;
    } cases[] = {
        {10004, "WSAEINTR"},          {10009, "WSAEBADF"},          {10013, "WSAEACCES"},
        {10014, "WSAEFAULT"},         {10022, "WSAEINVAL"},         {10024, "WSAEMFILE"},
        {10035, "WSAEWOULDBLOCK"},    {10036, "WSAEINPROGRESS"},    {10054, "WSAECONNRESET"},
        {10061, "WSAECONNREFUSED"},   {10071, "WSAEREMOTE"},        {10091, "WSASYSNOTREADY"},
        {10093, "WSANOTINITIALISED"}, {10101, "WSAEDISCON"},        {10108, "WSASERVICE_NOT_FOUND"},
        {10112, "WSAEREFUSED"},       {11001, "WSAHOST_NOT_FOUND"}, {11004, "WSANO_DATA"},
        {0, "WSAEUNKNOWN"},           {10000, "WSAEUNKNOWN"},       {10072, "WSAEUNKNOWN"},
        {10090, "WSAEUNKNOWN"},       {10113, "WSAEUNKNOWN"},       {11005, "WSAEUNKNOWN"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(OruTransport_WSAErrorString(c.code), c.name) << c.code;
}

/* Dotted IPv4 addresses and the texts that are not. */
TEST(Socket, IsAddressTable)
{
    const struct
    {
        const char* text;
        BOOL expected;
    } cases[] = {
        {"1.2.3.4", TRUE},     {"255.255.255.255", TRUE},
        {"0.0.0.0", TRUE},     {"010.001.2.3", TRUE},
        {"256.1.1.1", FALSE},  {"1.2.3", FALSE},
        {"1.2.3.4x", FALSE},   {"1.2.3.4.5", FALSE},
        {"1..2.3", FALSE},     {"1.2.3.", FALSE},
        {".1.2.3", FALSE},     {"1.2.3.-4", FALSE},
        {"1.2.3.0004", FALSE}, {"001.002.003.0004", FALSE},
        {"host", FALSE},       {"", FALSE},
        {nullptr, FALSE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OruTransport_IsAddress(c.text), c.expected) << (c.text ? c.text : "(null)");
}

/* The local-address test answers 1 or 0, never anything else. */
TEST(Socket, IsLocalAddressTable)
{
    const struct
    {
        const char* text;
        BOOL expected;
    } cases[] = {
        {nullptr, TRUE},
        {"::", TRUE},
        {"::1", TRUE},
        {"0:0:0:0:0:0:0:0", TRUE},
        {"0:0:0:0:0:0:0:1", TRUE},
        {"127.0.0.1", TRUE},
        {"0.0.0.0", TRUE},
        {"169.254.3.4", TRUE},
        {"10.0.0.1", FALSE},
        {"127.0.0.2", FALSE},
        {"fe80::1", FALSE},
        {"", FALSE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OruTransport_IsLocalAddress(c.text), c.expected) << (c.text ? c.text : "(null)");
}

/* Address values: set, copy, compare, print and parse. */
TEST(Socket, AddressValues)
{
    OruAddr a;
    OruAddr b;
    OruAddr_Zero(&a);
    OruAddr_Set(&a, htonl(0x7F000001), htons(4489));
    EXPECT_EQ(a.family, AF_INET);
    OruAddr_Copy(&b, &a);
    EXPECT_TRUE(OruAddr_Equals(&a, &b));
    b.port = htons(4490);
    EXPECT_FALSE(OruAddr_Equals(&a, &b));
    EXPECT_TRUE(OruAddr_Equals(nullptr, nullptr));
    EXPECT_FALSE(OruAddr_Equals(&a, nullptr));

    char text[ORU_ADDR_STRING_SIZE];
    OruAddr_GetHostString(a.address, text, sizeof(text));
    EXPECT_STREQ(text, "127.0.0.1");
    OruAddr_GetHostString(0xFFFFFFFF, text, sizeof(text));
    EXPECT_STREQ(text, "255.255.255.255");

    uint32_t parsed = 0;
    EXPECT_TRUE(OruAddr_Parse("10.1.2.3", &parsed));
    EXPECT_EQ(parsed, htonl(0x0A010203));
    EXPECT_FALSE(OruAddr_Parse("10.1.2.256", &parsed));
    EXPECT_FALSE(OruAddr_Parse("example", &parsed));

    /* The record is passed to the socket calls as the platform's address. */
    const sockaddr_in* in = reinterpret_cast<const sockaddr_in*>(&a);
    EXPECT_EQ(in->sin_port, htons(4489));
    EXPECT_EQ(in->sin_addr.s_addr, htonl(0x7F000001));
}

/* Each preference picks its entry from mixed lists; an unknown preference
 * sets the invalid-argument error. */
TEST(Socket, FindAddrInfoTable)
{
    const struct
    {
        std::vector<int> families;
        int preference;
        int expected; /* index, -1 for none */
    } cases[] = {
        {{AF_INET6, AF_INET, AF_INET6, AF_INET}, ORU_ADDR_PREFER_ANY, 0},
        {{AF_UNIX, AF_INET, AF_INET6}, ORU_ADDR_PREFER_ANY, 1},
        {{AF_INET6, AF_INET, AF_INET6, AF_INET}, ORU_ADDR_PREFER_IPV4, 1},
        {{AF_INET6, AF_INET6}, ORU_ADDR_PREFER_IPV4, 1},
        {{AF_INET6, AF_INET, AF_INET6, AF_INET}, ORU_ADDR_PREFER_IPV6, 0},
        {{AF_INET, AF_INET}, ORU_ADDR_PREFER_IPV6, 1},
        {{AF_INET6, AF_INET, AF_INET}, ORU_ADDR_ONLY_IPV4, 1},
        {{AF_INET6}, ORU_ADDR_ONLY_IPV4, -1},
        {{AF_INET, AF_INET6, AF_INET6}, ORU_ADDR_ONLY_IPV6, 1},
        {{AF_INET}, ORU_ADDR_ONLY_IPV6, -1},
        {{}, ORU_ADDR_PREFER_ANY, -1},
    };
    for (const auto& c : cases)
    {
        FakeList list(c.families);
        EXPECT_EQ(list.IndexOf(OruTransport_FindAddrInfo(list.Head(), c.preference)), c.expected)
            << "preference " << c.preference;
    }
    FakeList list({AF_INET});
    EXPECT_EQ(OruTransport_FindAddrInfo(list.Head(), 5), nullptr);
    EXPECT_EQ(OruSocket_GetLastError(), 10022);
}

/* A dotted host resolves at once into a stream entry with the port. */
TEST(Socket, GetAddrInfoOfDottedAddress)
{
    struct addrinfo* list = nullptr;
    ASSERT_EQ(OruTransport_GetAddrInfo("127.0.0.1", 4489, &list, FALSE, 1000, nullptr), 1);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->ai_family, AF_INET);
    EXPECT_EQ(list->ai_socktype, SOCK_STREAM);
    EXPECT_EQ(reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_port, htons(4489));
    OruFreeAddrInfo(list);
}

/* The JSON list names the loopback interface; the detected slots never hold
 * a local address. */
TEST(Socket, InterfaceLists)
{
    char* text = OruSocket_Interfaces();
    ASSERT_NE(text, nullptr);
    const nlohmann::json list = nlohmann::json::parse(text);
    free(text);
    ASSERT_TRUE(list.is_array());
    bool loopback = false;
    for (const auto& entry : list)
    {
        for (const char* key : {"address", "broadcast", "netmask"})
            EXPECT_TRUE(entry.at(key).is_string());
        for (const char* key : {"iff_up", "iff_loopback", "iff_broadcast", "iff_multicast"})
            EXPECT_TRUE(entry.at(key).is_boolean());
        loopback |= entry["address"] == "127.0.0.1" && entry["iff_loopback"] == true;
    }
    EXPECT_TRUE(loopback);

    char slots[ORU_MAX_INTERFACES][ORU_INTERFACE_SLOT_SIZE] = {};
    const int count = OruTransport_DetectInterfaces(slots);
    ASSERT_GE(count, 0);
    for (int i = 0; i < count; i++)
        EXPECT_FALSE(OruTransport_IsLocalAddress(slots[i])) << slots[i];
}

/* The hooks that do nothing say so. */
TEST(Socket, NoOpHooks)
{
    EXPECT_EQ(OruSocket_SetDontFrag(INVALID_SOCKET, TRUE), 1);
    EXPECT_EQ(OruSocket_WSAEventUpdate(INVALID_SOCKET, nullptr), 0);
}
