/*
 * Tests of the IPC object names, the endpoint URLs and the C functions the
 * core forms names with.
 */
#include "service/ipc.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "channel/nng_socket.h"

namespace
{

struct NameDeleter
{
    void operator()(OruIpcObjectName* name) const { OruIpcObjectName_Free(name); }
};
using Name = std::unique_ptr<OruIpcObjectName, NameDeleter>;

} // namespace

/* Every id has its base name and its object name with the scope "global". */
TEST(IpcNames, ObjectNameTable)
{
    struct Case
    {
        uint32_t id;
        const char* base;
    };
    const Case cases[] = {
        {0, "quor_control_channels"},  {1, "quor_channel_local"},
        {2, "quor_channel_clipboard"}, {3, "quor_channel_file_transfer"},
        {4, "quor_channel_exec"},      {5, "quor_channel_chat"},
        {6, "quor_control_system"},    {7, "quor_control_system_gfx"},
        {8, "quor_session_control"},   {9, "quor_channel_host_control"},
        {10, "Global\\QuorSessionUp"}, {11, "Global\\QuorHostUp"},
    };
    for (const Case& c : cases)
    {
        const auto id = quor::ipc::ipc_object_id_from_u32(c.id);
        ASSERT_TRUE(id) << c.id;
        EXPECT_EQ(quor::ipc::to_string(*id), c.base);
        EXPECT_EQ(quor::ipc::get_ipc_object_name(*id), std::string(c.base) + "_global");
        EXPECT_EQ(quor::ipc::get_ipc_object_name_for_owner(*id), std::string(c.base) + "_global");
        Name plain(OruIpcObjectName_New(c.id));
        Name owned(OruIpcObjectName_NewForOwner(c.id, "someone"));
        ASSERT_TRUE(plain && owned);
        EXPECT_STREQ(OruIpcObjectName_GetCString(plain.get()),
                     (std::string(c.base) + "_global").c_str());
        EXPECT_STREQ(OruIpcObjectName_GetCString(owned.get()),
                     OruIpcObjectName_GetCString(plain.get()));
    }
    EXPECT_FALSE(quor::ipc::ipc_object_id_from_u32(12));
}

/* The C functions refuse unknown ids and owners that are not UTF-8; Free takes NULL. */
TEST(IpcNames, CFunctionRefusals)
{
    EXPECT_EQ(OruIpcObjectName_New(12), nullptr);
    EXPECT_EQ(OruIpcObjectName_New(0xFFFFFFFF), nullptr);
    EXPECT_EQ(OruIpcObjectName_NewForOwner(2, nullptr), nullptr);
    EXPECT_EQ(OruIpcObjectName_NewForOwner(2, "\xC3\x28"), nullptr);
    Name accented(OruIpcObjectName_NewForOwner(2, "J\xC3\xA9r\xC3\xB4me"));
    ASSERT_TRUE(accented);
    EXPECT_STREQ(OruIpcObjectName_GetCString(accented.get()), "quor_channel_clipboard_global");
    EXPECT_EQ(OruIpcObjectName_GetCString(nullptr), nullptr);
    OruIpcObjectName_Free(nullptr);
}

/* The core's use: an object name turned into an ipc URL. */
TEST(IpcNames, CoreFormsUrl)
{
    unsetenv(ORU_ENV_IPC_DIR);
    Name name(OruIpcObjectName_NewForOwner(0, "owner"));
    ASSERT_TRUE(name);
    char url[ORU_NNG_URL_SIZE];
    ASSERT_GT(OruNngTransport_FormatUrl(url, sizeof(url), ORU_NNG_TRANSPORT_IPC,
                                        OruIpcObjectName_GetCString(name.get())),
              0);
    EXPECT_STREQ(url, "ipc:///run/quor/quor_control_channels_global");
}

/* Endpoint URLs of the control protocols, in the default ipc folder and in a moved one. */
TEST(IpcNames, EndpointUrls)
{
    unsetenv(ORU_ENV_IPC_DIR);
    EXPECT_EQ(quor::service_control::get_url(), "ipc:///run/quor/quor_service_control");
    EXPECT_EQ(quor::service_broadcast::get_url(), "ipc:///run/quor/quor_service_broadcast");
    EXPECT_EQ(quor::session_control::get_url(), "ipc:///run/quor/quor_session_control_global");
    for (uint32_t session : {0u, 1u, 7u, 0xFFFFFFFFu})
        EXPECT_EQ(quor::session_control::get_url_for_session(session),
                  quor::session_control::get_url());
    setenv(ORU_ENV_IPC_DIR, "/tmp/oru-ipc-names", 1);
    EXPECT_EQ(quor::service_control::get_url(), "ipc:///tmp/oru-ipc-names/quor_service_control");
    unsetenv(ORU_ENV_IPC_DIR);
}
