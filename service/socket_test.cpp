/*
 * Tests of the service layer's interface list: the records read from the
 * core's JSON, a list made empty by one bad element, the machine's own
 * loopback interface, the debug form, and the counted network start-up.
 */
#include "service/socket.h"

#include <gtest/gtest.h>

#include "rtc/socket.h"

using quor::socket::Interface;

/* One incomplete element or a second value empties the whole list. */
TEST(ServiceSocket, ListFromJson)
{
    const std::string good =
        "{\"address\":\"10.0.0.2\",\"broadcast\":\"10.0.0.255\",\"netmask\":\"255.255.255.0\","
        "\"iff_up\":true,\"iff_loopback\":false,\"iff_broadcast\":true,\"iff_multicast\":true}";
    const std::string noMask =
        "{\"address\":\"10.0.0.3\",\"broadcast\":\"10.0.0.255\",\"iff_up\":true,"
        "\"iff_loopback\":false,\"iff_broadcast\":true,\"iff_multicast\":true}";
    const auto list = Interface::list_from_json("[" + good + "]");
    ASSERT_TRUE(list);
    ASSERT_EQ(list.value().size(), 1u);
    EXPECT_EQ(list.value()[0].address, "10.0.0.2");
    EXPECT_TRUE(list.value()[0].iff_multicast);
    EXPECT_EQ(list.value()[0].debug_string(),
              "Interface { address: \"10.0.0.2\", broadcast: \"10.0.0.255\", netmask: "
              "\"255.255.255.0\", iff_up: true, iff_loopback: false, iff_broadcast: true, "
              "iff_multicast: true }");
    EXPECT_FALSE(Interface::list_from_json("[" + good + "," + noMask + "]"));
    EXPECT_FALSE(Interface::list_from_json("[" + good + "] []"));
}

/* The machine's list, read from the core, holds its loopback interface
 * and agrees with the core's own text. */
TEST(ServiceSocket, InterfacesOfThisMachine)
{
    ASSERT_TRUE(quor::socket::startup());
    const auto list = quor::socket::interfaces();
    bool loopback = false;
    for (const Interface& item : list)
        loopback = loopback || (item.iff_loopback && item.address == "127.0.0.1");
    EXPECT_TRUE(loopback);
    char* text = OruSocket_Interfaces();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(Interface::list_from_json(text).value(), list);
    free(text);
    /* Two start-ups and one clean-up leave the stack started. */
    ASSERT_TRUE(quor::socket::startup());
    quor::socket::cleanup();
    EXPECT_TRUE(quor::socket::startup());
    quor::socket::cleanup();
    quor::socket::cleanup();
}
