/*
 * Tests of the proxy view over the core's process-wide proxy object, made
 * from the environment's proxy variables: the proxy URL by type, the
 * exception rules, an address holding a NUL byte, and the counted
 * reference that each view gives back.
 */
#include "service/proxy.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "rtc/net_test_support.h"
#include "rtc/proxy_config.h"

namespace
{

class ProxyView : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OruTestClearProxyEnvironment();
        setenv(ORU_PROXY_SYSCONFIG_ENV, "/nonexistent/sysconfig/proxy", 1);
    }
    void TearDown() override
    {
        OruTestClearProxyEnvironment();
        unsetenv(ORU_PROXY_SYSCONFIG_ENV);
    }
};

} // namespace

/* The SOCKS proxy is found by its type, an HTTP one is absent; the
 * exceptions decide is_enabled, and a NUL byte counts as enabled. */
TEST_F(ProxyView, AsksTheSharedObject)
{
    setenv("socks_proxy", "socks5://127.0.0.1:1080", 1);
    setenv("no_proxy", "localhost,.corp.example", 1);
    std::optional<quor::proxy::Proxy> proxy = quor::proxy::Proxy::get();
    ASSERT_TRUE(proxy);
    EXPECT_EQ(proxy->get_proxy(ORU_PROXY_SOCKS), "socks5://127.0.0.1:1080");
    EXPECT_EQ(proxy->get_proxy(ORU_PROXY_HTTP), std::nullopt);
    EXPECT_FALSE(proxy->is_enabled("localhost"));
    EXPECT_FALSE(proxy->is_enabled("https://relay.corp.example/zib"));
    EXPECT_TRUE(proxy->is_enabled("relay.example.net"));
    EXPECT_TRUE(proxy->is_enabled(std::string("localhost\0x", 11)));
}

/* Views share the object while one lives; once all are gone the next view
 * reads the configuration anew. */
TEST_F(ProxyView, ReleasesItsReference)
{
    setenv("http_proxy", "http://first.example:3128", 1);
    {
        std::optional<quor::proxy::Proxy> one = quor::proxy::Proxy::get();
        ASSERT_TRUE(one);
        setenv("http_proxy", "http://second.example:3128", 1);
        std::optional<quor::proxy::Proxy> two = quor::proxy::Proxy::get();
        ASSERT_TRUE(two);
        EXPECT_EQ(one->handle(), two->handle());
        quor::proxy::Proxy moved = std::move(*two);
        EXPECT_EQ(moved.get_proxy(ORU_PROXY_HTTP), "http://first.example:3128/");
    }
    std::optional<quor::proxy::Proxy> fresh = quor::proxy::Proxy::get();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->get_proxy(ORU_PROXY_HTTP), "http://second.example:3128/");
}
