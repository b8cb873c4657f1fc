/*
 * The automation service on its fixed port 4490 while another socket holds
 * it: run fails at once and a later stop returns at once. CTest runs this
 * test in a network namespace of its own (tests/support/isolated_test.sh
 * --netns), where nothing else holds the port.
 */
#include "service/automation.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace
{

/* Run fails with the port taken; Stop then answers 1 at once. */
TEST(AutomationFixedPort, TakenPortFailsRunAndStopReturns)
{
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(holder, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(4490);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(holder, 1), 0);

    void* service = Automation_New();
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(Automation_Run(service), -1);
    EXPECT_EQ(Automation_Stop(service), 1);
    Automation_Free(service);
    close(holder);
}

} // namespace
