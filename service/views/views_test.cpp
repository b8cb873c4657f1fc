#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "service/views/config.h"
#include "service/views/directory.h"
#include "service/views/network.h"
#include "service/views/security.h"
#include "service/views/session.h"
#include "service/views/timing.h"
#include "tests/support/temp_folder.h"
#include "utils/guid.h"

namespace
{

using namespace quor::views;

const std::string kWithNul("ke\0y", 4);

TEST(CoreViews, TextsHoldingANulGiveTheErrorResult)
{
    std::optional<settings::Settings> settings = settings::Settings::create();
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->owner());
    ASSERT_TRUE(settings->has_value("KilnUrl"));
    EXPECT_EQ(settings->has_value(kWithNul).error(), ViewError::TextHoldsNul);
    EXPECT_EQ(settings->load_file(kWithNul).error(), ViewError::TextHoldsNul);
    EXPECT_EQ(settings->write_file(kWithNul).error(), ViewError::TextHoldsNul);

    std::optional<auth::Auth> auth = auth::Auth::create(0);
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->set_username(kWithNul).error(), ViewError::TextHoldsNul);
    ASSERT_TRUE(auth->set_username("alice"));
    EXPECT_EQ(auth->get_username(), std::optional<std::string>("alice"));
    EXPECT_EQ(auth->set_password(kWithNul).error(), ViewError::TextHoldsNul);
    ASSERT_TRUE(auth->set_password(std::nullopt));
    EXPECT_EQ(auth->get_type(), auth::AuthType::Srp);
}

TEST(CoreViews, SettingsViewsShareOneObject)
{
    std::optional<settings::Settings> settings = settings::Settings::create();
    ASSERT_TRUE(settings);
    {
        settings::Settings borrowed = settings->copy_handle();
        EXPECT_FALSE(borrowed.owner());
        EXPECT_EQ(borrowed.handle(), settings->handle());
        EXPECT_NE(borrowed.debug().find("owner: false"), std::string::npos);
    }
    /* The borrowing view ended; the object is still there to use. */
    EXPECT_EQ(settings->get_personal_password_type(), auth::OruAuthCredType::Unknown);
    ASSERT_GE(settings->set_personal_password_type(auth::OruAuthCredType::Password), 0);
    EXPECT_EQ(settings->get_personal_password_type(), auth::OruAuthCredType::Password);
}

/* A back end whose EnumSurfaces reports what the test sets. */
int g_surfaces = 0;
int EnumSurfaces(OruSystem*, ORU_SURFACE_DEF* surfaces, uint32_t capacity)
{
    for (int i = 0; i < g_surfaces && static_cast<uint32_t>(i) < capacity; ++i)
        surfaces[i].surface_id = static_cast<uint16_t>(i + 1);
    return g_surfaces;
}

TEST(CoreViews, EnumSurfacesKeepsTheCountWhenNoneAreReported)
{
    OruSystem backend{};
    backend.EnumSurfaces = EnumSurfaces;
    system::System view = system::System::from_handle(&backend);
    system::SurfaceList list;
    list.count = 7;
    g_surfaces = 0;
    EXPECT_EQ(view.enum_surfaces(list), 0);
    EXPECT_EQ(list.count, 7);
    g_surfaces = 2;
    EXPECT_EQ(view.enum_surfaces(list), 2);
    EXPECT_EQ(list.count, 2);
    EXPECT_EQ(list.surfaces[1].surface_id, 2);
}

TEST(CoreViews, SetTransportHandsTheTransportToTheSession)
{
    std::optional<settings::Settings> settings = settings::Settings::create();
    ASSERT_TRUE(settings);
    std::optional<sharer::Sharer> sharer = sharer::Sharer::create(settings->handle());
    ASSERT_TRUE(sharer);
    std::optional<transport::Transport> transport = transport::Transport::create_new(
        transport::OruTransportFlags{transport::OruTransportFlags::TLS});
    ASSERT_TRUE(transport);
    OruTransport* handed = transport->handle();
    ASSERT_EQ(sharer->set_transport(*transport, true), 1);
    /* The view gave the transport up: it frees nothing when it ends, and the
     * session frees it once with itself (checked by the address sanitiser). */
    EXPECT_EQ(transport->handle(), nullptr);
    EXPECT_FALSE(transport->owner());
    EXPECT_EQ(OruSharer_GetState(sharer->handle()), ORU_SHARED_STATE_HANDSHAKE);
    EXPECT_NE(handed, nullptr);
    transport.reset();
    EXPECT_EQ(OruSharer_GetState(sharer->handle()), ORU_SHARED_STATE_HANDSHAKE);
}

TEST(CoreViews, FromHandleLeavesTheSessionAndCreateFreesIt)
{
    std::optional<settings::Settings> settings = settings::Settings::create();
    ASSERT_TRUE(settings);
    std::optional<sharer::Sharer> owned = sharer::Sharer::create(settings->handle());
    ASSERT_TRUE(owned);
    {
        sharer::Sharer borrowed = sharer::Sharer::from_handle(owned->handle());
        EXPECT_FALSE(borrowed.owner());
    }
    /* Still alive after the borrowing view ended (a use after free would
     * stop the sanitiser here); the owning view frees it at the end. */
    EXPECT_EQ(OruSharer_GetState(owned->handle()), ORU_SHARED_STATE_INITIAL);
}

TEST(CoreViews, WaitEventsPassesEveryHandle)
{
    std::optional<wait::WaitEvent> a = wait::WaitEvent::create(true, true);
    std::optional<wait::WaitEvent> b = wait::WaitEvent::create(true, true);
    std::optional<wait::WaitEvent> c = wait::WaitEvent::create(true, false);
    ASSERT_TRUE(a && b && c);
    /* Waiting for all three: only when the third is set too. */
    EXPECT_NE(wait::wait_events({&*a, &*b, &*c}, true, 0), 0u);
    ASSERT_TRUE(c->set());
    EXPECT_EQ(wait::wait_events({&*a, &*b, &*c}, true, 0), 0u);

    wait::WaitEvent copy = a->duplicate();
    EXPECT_FALSE(copy.owner());
    EXPECT_TRUE(copy.is_set());
}

TEST(CoreViews, ServerUniqueIdIsTheGuidAsUuid)
{
    quor::test::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    setenv("QUOR_DATA_DIR", folder.Path().c_str(), 1);
    std::optional<app::App> app = app::App::get_once(false);
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->set_data_path(folder.Path("data")));
    EXPECT_EQ(app->set_data_path(kWithNul).error(), ViewError::TextHoldsNul);
    ASSERT_EQ(app->init(), 1);
    const OruUniqueId* id = OruApp_GetServerUniqueId(app->handle());
    ASSERT_NE(id, nullptr);
    char text[ORU_GUID_STRING_SIZE] = {};
    ASSERT_TRUE(OruGuid_BinToStr(&id->guid, text, 0));
    EXPECT_EQ(app->get_server_unique_id().to_string(), text);
    EXPECT_FALSE(OruGuid_IsNil(&id->guid));
}

TEST(CoreViews, TimersAndQueues)
{
    timer::TimerQueue queue = timer::TimerQueue::create(true);
    timer::Timer timer = timer::Timer::create(1000, 5);
    EXPECT_EQ(timer.get_id(), 5);
    (void)timer.start(timer::Timer::current_time());
    ASSERT_TRUE(queue.insert(timer));
    const auto [found, ms] = queue.get_wait_time(timer::Timer::current_time());
    EXPECT_TRUE(found);
    EXPECT_LE(ms, 1000u);
    (void)queue.remove(timer);
    timer.delete_timer();
    EXPECT_EQ(timer.handle(), nullptr);
}

TEST(CoreViews, CrashReporterReportsFailure)
{
    EXPECT_FALSE(crash_reporter::CrashReporter::init(std::nullopt, std::nullopt, false));
    EXPECT_FALSE(crash_reporter::CrashReporter::enable_auto_upload(true));
    EXPECT_FALSE(version::Version::get_string().empty());
}

TEST(CoreViews, PlatformSystemNewWithoutEntryEndsTheProcess)
{
    EXPECT_DEATH((void)platform::Platform::system_new(nullptr), "OruSystem");
}

TEST(CoreViews, TransportCallbackNameWithNulIsRefused)
{
    std::optional<transport::Transport> transport =
        transport::Transport::create_new(transport::OruTransportFlags{});
    ASSERT_TRUE(transport);
    EXPECT_EQ(transport->register_callback(kWithNul, nullptr, nullptr), 0);
    EXPECT_EQ(transport->register_callback("OnClose", nullptr, nullptr), 1);
}

TEST(CoreViews, CertificateRecordAndOAuthClientTexts)
{
    quor::test::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    std::optional<cert_data::CertData> data = cert_data::CertData::create();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->init_paths(kWithNul, "machine").error(), ViewError::TextHoldsNul);
    ASSERT_TRUE(data->init_paths(folder.Path("certs"), "machine").value());
    /* No chain file saved yet: an empty digest. */
    EXPECT_EQ(data->get_chain_hash(), "");
    EXPECT_FALSE(data->get_trust_ca());
    EXPECT_EQ(data->get_csr(kWithNul, true).error(), ViewError::TextHoldsNul);

    std::optional<oauth::OAuthClient> client = oauth::OAuthClient::create();
    ASSERT_TRUE(client);
    EXPECT_EQ(client->set_base_url(kWithNul).error(), ViewError::TextHoldsNul);
    ASSERT_TRUE(client->set_base_url("https://id.example.test"));
    EXPECT_EQ(from_core_text(OruOAuthClient_GetBaseUrl(client->handle())),
              std::optional<std::string>("https://id.example.test"));
    EXPECT_TRUE(client->get_finished_EventHandle());
}

TEST(CoreViews, AcceptorTakeBioLeavesTheChainToTheCaller)
{
    std::optional<acceptor::Acceptor> acceptor = acceptor::Acceptor::create(0);
    ASSERT_TRUE(acceptor);
    EXPECT_TRUE(acceptor->owner());
    EXPECT_EQ(acceptor->take_bio(), nullptr);
    acceptor::Acceptor borrowed = acceptor::Acceptor::from_handle(acceptor->handle(), false);
    EXPECT_FALSE(borrowed.owner());
}

} // namespace
