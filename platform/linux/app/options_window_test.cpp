/*
 * The options window offscreen over settings read from a file in a
 * temporary folder: every control loads its option and OK keeps it (a table
 * of options with the values they come back with), OK writing only what the
 * user changed (a table over every control: no change leaves the settings
 * file byte-equal or absent, one change writes only its key, a change
 * undone writes nothing), the default folders OK does not write, the kept
 * password, the
 * password generator, the restart box, Cancel, the lists' removals applied
 * by OK only, launch at login, Show in folder's fallback and the page
 * switch refusing clicks while it runs.
 */
#include "platform/linux/app/options_window.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>

#include "auth/cred_store.h"
#include "core/app.h"
#include "core/settings.h"
#include "core/settings_accessors.h"
#include "platform/linux/app/oauth_window.h"
#include "platform/linux/app/oauth_window_model.h"
#include "platform/linux/app/cert_exception_list.h"
#include "platform/linux/app/credential_store_list.h"
#include "platform/linux/app/launch_at_login.h"
#include "platform/linux/lib/shared/shell_test_env.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"
#include "utils/json.h"

namespace
{

using quor::app::OruOptionsWindowController;
using quor::test::ReadText;
using quor::test::WriteText;

/* The settings file's members by dotted name ("AccessControl.Chat"), each
 * with its value as JSON text; none when there is no file. */
void Flatten(const OruJsonValue* object, const std::string& prefix,
             std::map<std::string, std::string>* members)
{
    for (size_t i = 0; i < OruJson_ObjectCount(object); ++i)
    {
        const std::string name = prefix + OruJson_ObjectNameAt(object, i);
        const OruJsonValue* value = OruJson_ObjectGet(object, OruJson_ObjectNameAt(object, i));
        if (OruJson_Type(value) == ORU_JSON_OBJECT)
        {
            Flatten(value, name + ".", members);
            continue;
        }
        char* text = OruJson_Serialize(value, 0);
        (*members)[name] = text ? text : "?";
        free(text);
    }
}

std::map<std::string, std::string> Members(const std::string& path)
{
    std::map<std::string, std::string> members;
    OruJsonValue* document = OruJson_ParseFile(path.c_str(), ORU_JSON_COMMENTS);
    Flatten(document, "", &members);
    OruJson_Free(document);
    return members;
}

/* The names whose value differs between two files' members. */
std::set<std::string> ChangedNames(const std::map<std::string, std::string>& before,
                                   const std::map<std::string, std::string>& after)
{
    std::set<std::string> names;
    for (const auto& [name, value] : before)
    {
        const auto there = after.find(name);
        if (there == after.end() || there->second != value)
            names.insert(name);
    }
    for (const auto& [name, value] : after)
    {
        if (!before.count(name))
            names.insert(name);
    }
    return names;
}

/* Makes control show something else, as a user would (a popup reports the
 * chosen item as a click does); returns the way back to what it showed. */
std::function<void()> Touch(QWidget* control)
{
    if (auto* field = qobject_cast<QLineEdit*>(control))
    {
        const QString was = field->text();
        field->setText(was + QStringLiteral("x"));
        return [field, was] { field->setText(was); };
    }
    if (auto* box = qobject_cast<QCheckBox*>(control))
    {
        box->setChecked(!box->isChecked());
        return [box] { box->setChecked(!box->isChecked()); };
    }
    if (auto* popup = qobject_cast<QComboBox*>(control))
    {
        const auto choose = [popup](int item)
        {
            popup->setCurrentIndex(item);
            emit popup->activated(item);
        };
        const int was = popup->currentIndex();
        choose((was + 1) % popup->count());
        return [choose, was] { choose(was); };
    }
    if (auto* slider = qobject_cast<QSlider*>(control))
    {
        const int was = slider->value();
        slider->setValue(was < slider->maximum() ? was + 1 : was - 1);
        return [slider, was] { slider->setValue(was); };
    }
    if (auto* path = qobject_cast<quor::app::OruPathControl*>(control))
    {
        const std::string was = path->path();
        path->setPath("/elsewhere");
        return [path, was] { path->setPath(was.c_str()); };
    }
    ADD_FAILURE() << "no way to change " << control->metaObject()->className();
    return [] {};
}

template <auto Member> QWidget* Field(OruOptionsWindowController& window) { return window.*Member; }

template <size_t Index> QWidget* Access(OruOptionsWindowController& window)
{
    return window.cbAccess[Index];
}

class OptionsWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.Ok());
        data_ = temp_.Path("data");
        std::filesystem::create_directories(data_);
        std::filesystem::create_directories(temp_.Path("home"));
        EXPECT_TRUE(env_.Set("HOME", temp_.Path("home").c_str()));
        EXPECT_TRUE(env_.Set("XDG_CONFIG_HOME", temp_.Path("config").c_str()));
        EXPECT_TRUE(env_.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"));
        EXPECT_TRUE(env_.Set(ORU_ENV_DATA_DIR, data_.c_str()));
        EXPECT_TRUE(env_.Set(ORU_ENV_SYSTEM_DIR, temp_.Path("system").c_str()));
        EXPECT_TRUE(env_.Set(ORU_ENV_DOWNLOAD_DIR, temp_.Path("downloads").c_str()));
        settings_ = OruSettings_New(0, nullptr);
        ASSERT_NE(settings_, nullptr);
        NoDirectory(settings_);
    }
    /* The window's sign-in status asks the directory only while it is on:
     * off, and at a URL where nothing listens (port 1 of loopback). */
    static void NoDirectory(OruSettings* settings)
    {
        ASSERT_GE(OruSettings_SetKilnEnabled(settings, FALSE), 0);
        ASSERT_GE(OruSettings_SetKilnUrl(settings, "https://127.0.0.1:1"), 0);
    }
    void TearDown() override { OruSettings_Free(settings_); }

    void Load(const std::string& json)
    {
        const std::string file = temp_.Path("options.cfg");
        std::ofstream(file) << json;
        ASSERT_EQ(OruSettings_LoadFile(settings_, file.c_str()), 1);
        if (json.find("\"KilnEnabled\"") == std::string::npos)
            NoDirectory(settings_);
    }

    /* Runs ok or cancel on the window while the restart box, if one comes,
     * is answered; its text, or "" when none came. */
    static QString EndWindow(OruOptionsWindowController& window, bool ok)
    {
        struct Watch
        {
            QString seen;
            bool ended = false;
            bool stopped = false;
        };
        auto watch = std::make_shared<Watch>();
        ActOnGuiUntil(
            [watch]
            {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (box)
                {
                    watch->seen = box->text() + box->informativeText();
                    box->buttons().first()->click();
                }
                watch->stopped = box || watch->ended;
                return watch->stopped;
            });
        if (ok)
            window.onOk();
        else
            window.onCancel();
        watch->ended = true;
        PumpEventsUntil([watch] { return watch->stopped; }, 20000);
        return watch->seen;
    }

    quor::test::TempFolder temp_;
    quor::test::ScopedEnv env_;
    std::string data_;
    OruSettings* settings_ = nullptr;
};

/* Each option loads into its control and OK without a change keeps it,
 * also where the control has no item for the value and shows the first
 * one (access 3, codec 1). */
TEST_F(OptionsWindowTest, LoadStoreRoundTrip)
{
    Load(R"({"FriendlyName": "desk-1", "Language": "fr", "ControlMode": 2,
             "ShowMainWindowOnLaunch": false, "PersonalPassword": "secret7",
             "AllowNoPassword": false, "GeneratedPasswordLength": 9,
             "GeneratedPasswordCharSet": 0, "PersonalPasswordType": 1, "KilnEnabled": false,
             "KilnUrl": "https://127.0.0.1:1", "PreferredLoginSessionType": 2,
             "LoggingFilter": "x:DEBUG", "LoggingLevel": 3, "AnalyticsEnabled": true,
             "FileDownloadPath": "/dl", "ChatLogEnabled": false, "ChatLogPath": "/chat",
             "QualityMode": 3, "PreferredCodecId": 1, "DisableWallpaper": true,
             "DisableFullWindowDrag": true, "RecordingEnabled": true, "RecordingPath": "/rec",
             "RecordingFrameRate": 20, "RecordingVideoQuality": 7,
             "AccessControl": {"Viewing": 3, "Interact": 2, "Clipboard": 4,
                               "FileTransfer": 1, "Exec": 2, "Chat": 4}})");
    struct Case
    {
        const char* name;
        std::string after; /* as text: bools 0/1 */
    };
    const Case cases[] = {
        {"FriendlyName", "desk-1"},
        {"Language", "fr"},
        {"ControlMode", "2"},
        {"AutoLaunchOnUserLogon", "0"},
        {"ShowMainWindowOnLaunch", "0"},
        {"PersonalPassword", "secret7"},
        {"AllowNoPassword", "0"},
        {"GeneratedPasswordLength", "9"},
        {"GeneratedPasswordCharSet", "0"},
        {"PersonalPasswordType", "1"},
        {"KilnEnabled", "0"},
        {"KilnUrl", "https://127.0.0.1:1"},
        {"PreferredLoginSessionType", "2"},
        {"LoggingFilter", "x:DEBUG"},
        {"LoggingLevel", "3"},
        {"AnalyticsEnabled", "1"},
        {"FileDownloadPath", "/dl"},
        {"ChatLogEnabled", "0"},
        {"ChatLogPath", "/chat"},
        {"QualityMode", "3"},
        {"PreferredCodecId", "1"},
        {"DisableWallpaper", "1"},
        {"DisableFullWindowDrag", "1"},
        {"DisableMenuAnimations", "0"},
        {"RecordingEnabled", "1"},
        {"RecordingPath", "/rec"},
        {"RecordingFrameRate", "20"},
        {"RecordingVideoQuality", "7"},
        {"AccessControl.Viewing", "3"},
        {"AccessControl.Interact", "2"},
        {"AccessControl.Clipboard", "4"},
        {"AccessControl.FileTransfer", "1"},
        {"AccessControl.Exec", "2"},
        {"AccessControl.Chat", "4"},
    };
    OruOptionsWindowController window(settings_);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Quor Oru Options"));
    EXPECT_EQ(window.mnuLanguages->currentIndex(), 1);
    EXPECT_EQ(window.cbPasswordLength->currentIndex(), 6);
    EXPECT_EQ(window.cbAccess[0]->currentIndex(), 0);
    EXPECT_EQ(window.cbAccess[2]->currentIndex(), 2);
    EXPECT_EQ(window.cbPreferredCodec->currentIndex(), 0);
    EXPECT_EQ(window.cbQualityMode->currentIndex(), 2);
    EXPECT_FALSE(window.chkEnableWallpaper->isChecked());
    EXPECT_TRUE(window.chkEnableAnimateMenus->isChecked());
    EXPECT_EQ(window.sldRecordingFrameRate->value(), 20);
    EXPECT_EQ(window.pathChatLogPath->path(), "/chat");
    EXPECT_FALSE(window.pathChatLogPath->browseButton()->isEnabled());
    /* A custom password is editable; no refresh button. */
    EXPECT_FALSE(window.txtPassword->isReadOnly());
    EXPECT_TRUE(window.btnRefreshPassword->isHidden());
    EXPECT_EQ(EndWindow(window, true), QString());
    EXPECT_EQ(window.result(), 1);
    for (const Case& test : cases)
    {
        std::string value;
        switch (OruSettings_GetOptionType(test.name))
        {
        case ORU_SETTINGS_TYPE_BOOL:
            value = OruSettings_GetBoolOption(settings_, test.name) ? "1" : "0";
            break;
        case ORU_SETTINGS_TYPE_INT:
            value = std::to_string(OruSettings_GetIntOption(settings_, test.name));
            break;
        default:
        {
            const char* text = OruSettings_GetStringOption(settings_, test.name);
            value = text ? text : "(none)";
        }
        }
        EXPECT_EQ(value, test.after) << test.name;
    }
    EXPECT_FALSE(OruLaunchAtLoginController().launchAtLogin());
}

/* OK stores only what the user changed, control by control, over a missing
 * settings file (a fresh instance) and over a hand-written one holding
 * values some controls cannot show: OK without a change leaves the file
 * byte-equal, or absent; a change writes only its key (a password popup
 * also the password it generates, as the field shows it); a change undone
 * writes nothing. The file is written as the preferences action writes it:
 * only when the window stored something. */
TEST_F(OptionsWindowTest, OkStoresOnlyChanges)
{
    using W = OruOptionsWindowController;
    const std::string path = temp_.Path("QuorOru.cfg");
    const char* const kHandWritten = R"({
  // edited by hand
  "FriendlyName":"desk-1",  "Language": "xx", "LoggingLevel": 99,
  "GeneratedPasswordLength": 40, "PreferredCodecId": 1,
  "AccessControl": {"Viewing": 3, "Chat": 2}, "RecordingPath": "/rec",
  "KilnEnabled": false, "KilnUrl": "https://127.0.0.1:1", "Unknown": [1, 2]
}
)";
    /* Opens the window over the file (none for nullptr), acts, confirms;
     * the restart notice's text, "" without one. */
    const auto run = [&](const char* file, const std::function<void(W&)>& act)
    {
        std::filesystem::remove(path);
        if (file)
            WriteText(path, file);
        OruSettings* settings = OruSettings_New(0, nullptr);
        EXPECT_NE(settings, nullptr);
        EXPECT_EQ(OruSettings_LoadFile(settings, path.c_str()), file ? 1 : -1);
        /* The directory is off for this run only, as the command line sets
         * options: nothing the file takes. */
        OruSettings_SetRunOnly(settings, TRUE);
        NoDirectory(settings);
        OruSettings_SetRunOnly(settings, FALSE);
        OruSettings* before = OruSettings_Clone(settings);
        QString box;
        {
            W window(settings);
            act(window);
            box = EndWindow(window, true);
        }
        /* What the preferences action does after OK. */
        if (!OruSettings_SameOptions(before, settings))
        {
            EXPECT_EQ(OruSettings_WriteFile(settings, path.c_str()), 1);
        }
        OruSettings_Free(before);
        OruSettings_Free(settings);
        return box;
    };
    using Names = std::set<std::string>;
    struct Case
    {
        QWidget* (*control)(W&);
        Names changed; /* written by a change */
        Names undone;  /* written by a change undone */
        bool restart;  /* the change shows the restart notice */
    };
    const Names password = {"PersonalPassword"};
    const Case cases[] = {
        {Field<&W::txtFriendlyName>, {"FriendlyName"}, {}, false},
        {Field<&W::mnuLanguages>, {"Language"}, {}, true},
        {Field<&W::mnuControlModes>, {"ControlMode"}, {}, true},
        {Field<&W::chkAutomaticallyLaunchApplicationOnUserLogon>,
         {"AutoLaunchOnUserLogon"},
         {},
         false},
        {Field<&W::chkShowMainWindowOnApplicationLaunch>, {"ShowMainWindowOnLaunch"}, {}, false},
        {Field<&W::txtPassword>, password, {}, false},
        {Field<&W::chkAllowConnectingWithoutPassword>, {"AllowNoPassword"}, {}, false},
        {Field<&W::cbPasswordLength>,
         {"GeneratedPasswordLength", "PersonalPassword"},
         password,
         false},
        {Field<&W::cbCharacterSet>,
         {"GeneratedPasswordCharSet", "PersonalPassword"},
         password,
         false},
        /* Custom keeps the password shown; generated again makes one. */
        {Field<&W::cbPasswordType>, {"PersonalPasswordType"}, password, false},
        {Field<&W::chkEnableQuorKiln>, {"KilnEnabled"}, {}, false},
        {Field<&W::txtQuorKilnUrl>, {"KilnUrl"}, {}, false},
        {Field<&W::cbPreferredLoginSessionType>, {"PreferredLoginSessionType"}, {}, false},
        {Field<&W::txtLoggingFilter>, {"LoggingFilter"}, {}, false},
        {Field<&W::cbLoggingLevel>, {"LoggingLevel"}, {}, true},
        {Field<&W::chkAnalyticsEnabled>, {"AnalyticsEnabled"}, {}, true},
        {Field<&W::pathDownloadPath>, {"FileDownloadPath"}, {}, false},
        {Field<&W::chkEnableChatLog>, {"ChatLogEnabled"}, {}, false},
        {Field<&W::pathChatLogPath>, {"ChatLogPath"}, {}, false},
        {Field<&W::cbQualityMode>, {"QualityMode"}, {}, false},
        {Field<&W::cbPreferredCodec>, {"PreferredCodecId"}, {}, false},
        {Field<&W::chkEnableWallpaper>, {"DisableWallpaper"}, {}, false},
        {Field<&W::chkEnableFullWindowDrag>, {"DisableFullWindowDrag"}, {}, false},
        {Field<&W::chkEnableAnimateMenus>, {"DisableMenuAnimations"}, {}, false},
        {Field<&W::chkRecordingEnabled>, {"RecordingEnabled"}, {}, false},
        {Field<&W::pathRecordingPath>, {"RecordingPath"}, {}, false},
        {Field<&W::sldRecordingFrameRate>, {"RecordingFrameRate"}, {}, false},
        {Field<&W::sldRecordingVideoQuality>, {"RecordingVideoQuality"}, {}, false},
        {Access<0>, {"AccessControl.Viewing"}, {}, false},
        {Access<1>, {"AccessControl.Interact"}, {}, false},
        {Access<2>, {"AccessControl.Clipboard"}, {}, false},
        {Access<3>, {"AccessControl.FileTransfer"}, {}, false},
        {Access<4>, {"AccessControl.Exec"}, {}, false},
        {Access<5>, {"AccessControl.Chat"}, {}, false},
    };
    for (const char* file : {static_cast<const char*>(nullptr), kHandWritten})
    {
        const std::string where = file ? "hand-written file" : "no file";
        EXPECT_EQ(run(file, [](W&) {}), QString()) << where;
        EXPECT_EQ(std::filesystem::exists(path), file != nullptr) << where;
        if (file)
        {
            EXPECT_EQ(ReadText(path), file);
        }
        const auto before = Members(path);
        for (const Case& test : cases)
        {
            const std::string what = where + ": " + *test.changed.begin();
            const QString box = run(file, [&](W& window) { (void)Touch(test.control(window)); });
            EXPECT_EQ(ChangedNames(before, Members(path)), test.changed) << what;
            EXPECT_EQ(box.contains(QStringLiteral("take effect")), test.restart) << what;

            EXPECT_EQ(run(file, [&](W& window) { Touch(test.control(window))(); }), QString())
                << what << " undone";
            EXPECT_EQ(ChangedNames(before, Members(path)), test.undone) << what << " undone";
            /* Nothing written: the file as it was, or none. */
            if (test.undone.empty())
            {
                EXPECT_EQ(file ? ReadText(path) : std::string(), file ? file : "") << what;
                EXPECT_EQ(std::filesystem::exists(path), file != nullptr) << what << " undone";
            }
        }
    }
}

/* OK without changes stores none of the folders shown by default
 * (downloads, chat logs, recordings): they are not the user's choice; "/"
 * and a folder once stored are stored; an empty password field keeps the
 * password; launch at login follows the box. */
TEST_F(OptionsWindowTest, DefaultFoldersPasswordAndLogin)
{
    Load(R"({"PersonalPassword": "keep-me"})");
    {
        OruOptionsWindowController window(settings_);
        EXPECT_EQ(window.pathRecordingPath->path(), QDir::tempPath().toStdString());
        window.txtPassword->clear();
        window.chkAutomaticallyLaunchApplicationOnUserLogon->setChecked(true);
        EXPECT_EQ(EndWindow(window, true), QString());
    }
    for (const char* name : {"FileDownloadPath", "ChatLogPath", "RecordingPath"})
        EXPECT_FALSE(OruSettings_HasValue(settings_, name)) << name;
    EXPECT_STREQ(OruSettings_GetPersonalPassword(settings_), "keep-me");
    EXPECT_TRUE(OruLaunchAtLoginController().launchAtLogin());

    const std::pair<std::string, std::string> folders[] = {
        {"/", "/"}, {QDir::tempPath().toStdString() + "/", QDir::tempPath().toStdString() + "/"}};
    for (const auto& [shown, stored] : folders)
    {
        OruOptionsWindowController window(settings_);
        window.pathRecordingPath->setPath(shown.c_str());
        window.pathDownloadPath->setPath(shown.c_str());
        window.pathChatLogPath->setPath(shown.c_str());
        EXPECT_EQ(EndWindow(window, true), QString());
        for (const char* value :
             {OruSettings_GetRecordingPath(settings_), OruSettings_GetFileDownloadPath(settings_),
              OruSettings_GetChatLogPath(settings_)})
        {
            ASSERT_NE(value, nullptr) << shown;
            EXPECT_EQ(value, stored);
        }
    }
    OruOptionsWindowController window(settings_);
    EXPECT_TRUE(window.chkAutomaticallyLaunchApplicationOnUserLogon->isChecked());
    window.chkAutomaticallyLaunchApplicationOnUserLogon->setChecked(false);
    EXPECT_EQ(EndWindow(window, true), QString());
    EXPECT_FALSE(OruLaunchAtLoginController().launchAtLogin());
    EXPECT_FALSE(OruSettings_GetAutoLaunchOnUserLogon(settings_));
}

/* With the directory off the sign-in status asks nothing (no status thread
 * starts) and reads "Not Available"; ticking the switch would ask. */
TEST_F(OptionsWindowTest, DirectoryOffAsksNothing)
{
    const int before = quor::app::OruOAuthStatusWorker::LiveThreads();
    OruOptionsWindowController window(settings_);
    EXPECT_FALSE(window.chkEnableQuorKiln->isChecked());
    EXPECT_FALSE(window.oauthStatusViewController->directoryEnabled());
    EXPECT_EQ(window.oauthStatusViewController->state(), quor::app::kOAuthStatusNotAvailable);
    window.txtQuorKilnUrl->setText(QStringLiteral("https://127.0.0.1:2"));
    emit window.txtQuorKilnUrl->textEdited(window.txtQuorKilnUrl->text());
    EXPECT_EQ(quor::app::OruOAuthStatusWorker::LiveThreads(), before);
    EXPECT_EQ(EndWindow(window, false), QString());
}

/* The restart box follows a stored language, control-mode or logging-level
 * change, not a friendly-name change; Cancel stores nothing. */
TEST_F(OptionsWindowTest, RestartBoxAndCancel)
{
    Load("{}");
    struct Case
    {
        const char* what;
        std::function<void(OruOptionsWindowController&)> change;
        bool ok;
        bool box;
    };
    const Case cases[] = {
        {"language", [](auto& w) { w.mnuLanguages->setCurrentIndex(2); }, true, true},
        {"name", [](auto& w) { w.txtFriendlyName->setText("other"); }, true, false},
        {"mode", [](auto& w) { w.mnuControlModes->setCurrentIndex(1); }, true, true},
        {"level", [](auto& w) { w.cbLoggingLevel->setCurrentIndex(2); }, false, false},
    };
    for (const Case& test : cases)
    {
        const std::string before = ReadText(temp_.Path("options.cfg"));
        OruSettings* copy = OruSettings_Clone(settings_);
        ASSERT_NE(copy, nullptr);
        OruOptionsWindowController window(settings_);
        test.change(window);
        const QString seen = EndWindow(window, test.ok);
        EXPECT_EQ(seen.contains(QStringLiteral("take effect the next time")), test.box)
            << test.what;
        EXPECT_EQ(window.result(), test.ok ? 1 : 0);
        if (!test.ok)
        {
            /* Cancel: the settings write back to the same document. */
            const std::string a = temp_.Path("a.cfg"), b = temp_.Path("b.cfg");
            ASSERT_EQ(OruSettings_WriteFile(copy, a.c_str()), 1);
            ASSERT_EQ(OruSettings_WriteFile(settings_, b.c_str()), 1);
            EXPECT_EQ(ReadText(a), ReadText(b)) << test.what;
        }
        OruSettings_Free(copy);
    }
    EXPECT_STREQ(OruSettings_GetLanguage(settings_), "de");
    EXPECT_STREQ(OruSettings_GetFriendlyName(settings_), "other");
    EXPECT_EQ(OruSettings_GetLoggingLevel(settings_), 6);
}

/* The generator: a generated password of the chosen length and alphabet,
 * read-only with the refresh button; custom makes the field editable. The
 * URL field loses white space as it is typed. The size hint and frame-rate
 * labels come from the sliders. */
TEST_F(OptionsWindowTest, PasswordUrlAndHints)
{
    Load(R"({"PersonalPasswordType": 1, "PersonalPassword": "mine"})");
    OruOptionsWindowController window(settings_);
    window.cbPasswordType->setCurrentIndex(0);
    window.cbPasswordLength->setCurrentIndex(5);
    window.cbCharacterSet->setCurrentIndex(0);
    window.generatePassword();
    const QString digits = window.txtPassword->text();
    EXPECT_EQ(digits.size(), 8);
    EXPECT_TRUE(std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); }))
        << digits.toStdString();
    EXPECT_TRUE(window.txtPassword->isReadOnly());
    EXPECT_FALSE(window.btnRefreshPassword->isHidden());
    window.btnRefreshPassword->click();
    EXPECT_EQ(window.txtPassword->text().size(), 8);
    window.cbPasswordType->setCurrentIndex(1);
    window.generatePassword();
    EXPECT_FALSE(window.txtPassword->isReadOnly());
    EXPECT_TRUE(window.btnRefreshPassword->isHidden());

    window.txtQuorKilnUrl->clear();
    window.txtQuorKilnUrl->setFocus();
    for (const char* typed : {"http", "s:// ", "a\tb"})
        window.txtQuorKilnUrl->insert(QString::fromUtf8(typed));
    emit window.txtQuorKilnUrl->textEdited(window.txtQuorKilnUrl->text());
    EXPECT_EQ(window.txtQuorKilnUrl->text(), QStringLiteral("https://ab"));

    EXPECT_EQ(window.lblRecordingFrameRate[0]->text(), QStringLiteral("1 fps"));
    EXPECT_EQ(window.lblRecordingFrameRate[1]->text(), QStringLiteral("15 fps"));
    EXPECT_EQ(window.lblRecordingFrameRate[2]->text(), QStringLiteral("30 fps"));
    window.sldRecordingFrameRate->setValue(1);
    window.sldRecordingVideoQuality->setValue(1);
    /* The transfer window's binary units, rounded to nearest: 240,000 and
     * 15,360,000 bytes. */
    EXPECT_EQ(window.lblRecordingSizeHint->text(),
              QStringLiteral("~ 234.4 KiB / minute at 1920 x 1080"));
    window.sldRecordingFrameRate->setValue(30);
    window.sldRecordingVideoQuality->setValue(10);
    EXPECT_EQ(window.lblRecordingSizeHint->text(),
              QStringLiteral("~ 14.6 MiB / minute at 1920 x 1080"));
    EXPECT_EQ(EndWindow(window, false), QString());
}

/* The certificate and credential pages' removals reach known_hosts and
 * the vault on OK only (Cancel leaves both files byte-identical); nine
 * pages, and a click during a switch is refused. */
TEST_F(OptionsWindowTest, ListsSavedOnOkAndPages)
{
    const std::string knownHosts = data_ + "/known_hosts";
    std::ofstream(knownHosts) << "alpha.example " << std::string(64, 'a') << "\n";
    OruCredStore* store = OruCredStore_Get();
    ASSERT_NE(store, nullptr);
    OruCredStoreEntry* bravo = OruCredStore_AddEntry(store, "bravo", nullptr);
    ASSERT_NE(bravo, nullptr);
    ASSERT_EQ(OruCredStoreEntry_SetData(store, bravo, 3, "x", "x-pw", 0), 1);
    ASSERT_EQ(OruCredStore_Save(store), 1);
    const std::string vault = data_ + "/QuorOru.vault";
    const std::string vaultBefore = ReadText(vault);
    Load("{}");
    {
        OruOptionsWindowController window(settings_);
        window.certificatesViewController->table()->selectRow(0);
        window.certificatesViewController->removeButton()->click();
        window.credentialsViewController->table()->selectRow(1);
        window.credentialsViewController->removeButton()->click();
        EXPECT_EQ(window.credentialsViewController->table()->rowCount(), 0);
        EXPECT_EQ(EndWindow(window, false), QString());
    }
    EXPECT_NE(ReadText(knownHosts).find("alpha.example"), std::string::npos);
    EXPECT_EQ(ReadText(vault), vaultBefore);

    OruOptionsWindowController window(settings_);
    ASSERT_EQ(window.pageList()->count(), OruOptionsWindowController::kGroupCount);
    EXPECT_EQ(window.pageList()->item(8)->text(), QStringLiteral("Credentials"));
    EXPECT_EQ(window.currentPage(), 0);
    window.pageList()->setCurrentRow(7);
    EXPECT_TRUE(window.selectionChanging());
    window.pageList()->setCurrentRow(3);
    EXPECT_EQ(window.pageList()->currentRow(), 7);
    PumpEventsUntil([&] { return !window.selectionChanging(); }, 20000);
    EXPECT_EQ(window.currentPage(), 7);
    window.certificatesViewController->removeAllButton()->click();
    window.credentialsViewController->table()->selectRow(1);
    window.credentialsViewController->removeButton()->click();
    EXPECT_EQ(EndWindow(window, true), QString());
    EXPECT_EQ(ReadText(knownHosts), "");
    EXPECT_NE(ReadText(vault), vaultBefore);
    OruCredStoreEntry* after = OruCredStore_GetEntry(store, "bravo", nullptr);
    EXPECT_TRUE(!after || OruCredStoreEntry_GetElementCount(store, after, 3) == 0);
    OruCredStore_Release();
}

/* Show in folder: with a file manager on the bus (a private bus and
 * tests/peers/file_manager.py) the log file is shown through ShowItems;
 * without one, or without the file, the log folder opens; without a folder
 * nothing opens. */
TEST_F(OptionsWindowTest, ShowInFolder)
{
    RecordingUrlHandler handler;
    const std::string logs = temp_.Path("logs dir");
    std::filesystem::create_directories(logs);
    const std::string log = logs + "/quor.log";
    std::ofstream(log) << "x";

    auto bus = std::make_unique<PrivateBus>();
    ASSERT_FALSE(bus->Address().isEmpty()) << bus->Output();
    const char kConnection[] = "oru-options-file-manager";
    ASSERT_TRUE(QDBusConnection::connectToBus(bus->Address(), QString::fromLatin1(kConnection))
                    .isConnected());
    /* No file manager yet: the folder is handed to the opener. */
    EXPECT_EQ(quor::app::OruOptions_ShowInFolder(log, logs, kConnection), 2);
    const std::string record = temp_.Path("calls");
    OruTestProcess manager({ORU_PYTHON, ORU_PEERS_DIR "/file_manager.py", record},
                           {bus->Variable()});
    ASSERT_TRUE(manager.WaitFor("ready\n", quor::test::Scaled(10000))) << manager.Output();
    EXPECT_EQ(quor::app::OruOptions_ShowInFolder(log, logs, kConnection), 1);
    EXPECT_EQ(quor::app::OruOptions_ShowInFolder(logs + "/missing.log", logs, kConnection), 2);
    QDBusConnection::disconnectFromBus(QString::fromLatin1(kConnection));
    manager.Terminate();
    bus.reset();
    EXPECT_EQ(quor::app::OruOptions_ShowInFolder("", ""), 0);

    const QJsonObject call =
        QJsonDocument::fromJson(QByteArray::fromStdString(ReadText(record))).object();
    EXPECT_EQ(call.value(QStringLiteral("method")).toString(), QStringLiteral("ShowItems"));
    const QJsonArray uris = call.value(QStringLiteral("uris")).toArray();
    ASSERT_EQ(uris.size(), 1);
    EXPECT_EQ(QUrl(uris[0].toString()), QUrl::fromLocalFile(QString::fromStdString(log)));
    ASSERT_EQ(handler.opened.size(), 2);
    for (const QUrl& opened : handler.opened)
        EXPECT_EQ(opened, QUrl::fromLocalFile(QString::fromStdString(logs)));
}

/* "Show log file" where no file manager can show it (no session bus): a box
 * says where the log file is, whether its folder could be opened or not. */
TEST_F(OptionsWindowTest, ShowLogFileSaysWhereItIs)
{
    RecordingUrlHandler handler;
    OruApp* app = OruApp_Get();
    ASSERT_NE(app, nullptr);
    const std::string file = OruApp_GetLogFile(app) ? OruApp_GetLogFile(app) : "";
    OruApp_Release();
    ASSERT_FALSE(file.empty());
    OruOptionsWindowController window(settings_);
    AnsweredBox seen;
    AnswerNextBox(QString(), &seen);
    window.onShowInFolder();
    PumpEventsUntil([&] { return seen.count > 0; }, 20000);
    ASSERT_EQ(seen.count, 1);
    EXPECT_TRUE(seen.text.contains(QStringLiteral("It is here"))) << seen.text.toStdString();
    EXPECT_EQ(seen.informative.toStdString(), file);
}

} // namespace
