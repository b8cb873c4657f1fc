/*
 * The bookmarks window and editor, offscreen: filtering, reordering by drop
 * and sorting kept across a reload, the menu rules, the editor's unique-id
 * check and credentials in the vault, and a unique id resolved through the
 * test link service (tests/peers/link_service.py).
 */
#include "platform/linux/app/bookmarks_window.h"

#include <string>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTableView>

#include <gtest/gtest.h>

#include "auth/cred_store.h"
#include "directory/identity_provider_test_support.h"
#include "directory/kiln.h"
#include "directory/link_service.h"
#include "platform/linux/app/session_window.h"
#include "platform/linux/lib/shared/shell_test_env.h"
#include "utils/guid.h"

namespace
{

using quor::app::OruAddEditBookmarkWindowController;
using quor::app::OruBookmarkSaveResult;
using quor::app::OruBookmarksMenuItem;
using quor::app::OruBookmarksModel;
using quor::app::OruBookmarksWindowController;

struct LinkServicePeer
{
    static constexpr const char* kScript = "link_service.py";
};

std::string GuidText(const GUID& guid)
{
    char text[ORU_GUID_STRING_SIZE] = {};
    (void)OruGuid_BinToStr(&guid, text, 0);
    return text;
}

class BookmarksTest : public OruHttpsPeerTest<LinkServicePeer>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.Ok());
        folder_ = temp_.Path("bookmarks");
        OruLinkService_SetBaseUrl(Base().c_str());
        store_ = OruCredStore_Get();
        ASSERT_NE(store_, nullptr);
        OruHttpsPeerTest::SetUp();
    }
    void TearDown() override
    {
        if (store_)
            OruCredStore_Release();
    }

    /* Saves bookmarks with these labels, in this order; their ids. */
    std::vector<GUID> Write(const std::vector<std::string>& labels, const char* uniqueId = nullptr)
    {
        OruBookmarkList list = nullptr;
        std::vector<GUID> ids;
        for (const std::string& label : labels)
        {
            OruBookmark* bookmark = OruBookmark_New();
            EXPECT_TRUE(bookmark && OruBookmark_SetLabel(bookmark, label.c_str()) &&
                        OruBookmark_SetTargetId(bookmark, "111222"));
            if (uniqueId)
            {
                GUID unique;
                EXPECT_TRUE(OruGuid_StrToBin(uniqueId, &unique));
                EXPECT_TRUE(OruBookmark_SetUniqueId(bookmark, &unique));
            }
            GUID id;
            (void)OruBookmark_GetId(bookmark, &id);
            ids.push_back(id);
            EXPECT_TRUE(OruBookmarkList_Append(&list, bookmark));
        }
        EXPECT_TRUE(OruBookmarkList_Save(list, folder_.c_str(), ORU_BOOKMARK_SAVE_BY_ID));
        OruBookmarkList_Free(&list);
        return ids;
    }

    /* The labels as a fresh load from disk (a restart) shows them. */
    std::vector<std::string> LabelsOnDisk()
    {
        OruBookmarksModel model(folder_);
        model.reload();
        std::vector<std::string> labels;
        for (const auto& row : model.rows())
            labels.push_back(row.label);
        return labels;
    }

    /* Answers the next count message boxes with their first button; their
     * texts. */
    static void AnswerBoxes(int count, QStringList* texts)
    {
        ActOnGuiUntil(
            [count, texts]
            {
                auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                if (box && !box->property("answered").toBool())
                {
                    box->setProperty("answered", true);
                    texts->append(box->text());
                    box->buttons().first()->click();
                }
                return texts->size() >= count;
            });
    }

    quor::test::TempFolder temp_;
    std::string folder_;
    OruCredStore* store_ = nullptr;
};

// The search keeps the labels containing the text in any letter case, and
// rows cannot be dragged while it is set.
TEST_F(BookmarksTest, FilterKeepsMatchingLabelsAndStopsDragging)
{
    (void)Write({"Alpha Lab", "beta", "ALPHABET", "Gamma", "Échelle"});
    OruBookmarksWindowController window(folder_);
    const struct
    {
        const char* filter;
        std::vector<std::string> labels;
    } cases[] = {{"", {"Alpha Lab", "beta", "ALPHABET", "Gamma", "Échelle"}},
                 {"alpha", {"Alpha Lab", "ALPHABET"}},
                 {"éCH", {"Échelle"}},
                 {"LAB", {"Alpha Lab"}},
                 {"ta", {"beta"}},
                 {"zzz", {}}};
    for (const auto& c : cases)
    {
        window.searchField()->setText(QString::fromUtf8(c.filter));
        std::vector<std::string> shown;
        for (int row = 0; row < window.table()->model()->rowCount(); ++row)
            shown.push_back(window.table()->model()->index(row, 0).data().toString().toStdString());
        EXPECT_EQ(shown, c.labels) << c.filter;
        const QModelIndex first = window.table()->model()->index(0, 0);
        if (first.isValid())
        {
            EXPECT_EQ(window.table()->model()->flags(first).testFlag(Qt::ItemIsDragEnabled),
                      c.filter[0] == '\0')
                << c.filter;
        }
    }
}

// The first bookmark dropped past the last row ends last, and Sort orders
// by label ignoring case; both orders are what the next start loads.
TEST_F(BookmarksTest, DropAndSortSurviveReload)
{
    (void)Write({"b", "C", "a"});
    OruBookmarksWindowController window(folder_);
    QAbstractItemModel* model = window.table()->model();
    std::unique_ptr<QMimeData> drag(model->mimeData({model->index(0, 0)}));
    ASSERT_NE(drag, nullptr);
    EXPECT_EQ(drag->data(QStringLiteral(ORU_BOOKMARKS_DRAG_TYPE)), QByteArray("0"));
    (void)model->dropMimeData(drag.get(), Qt::MoveAction, model->rowCount(), 0, QModelIndex());
    EXPECT_EQ(LabelsOnDisk(), (std::vector<std::string>{"C", "a", "b"}));
    EXPECT_EQ(model->index(2, 0).data().toString(), QStringLiteral("b"));

    window.setClickedRow(-1);
    EXPECT_TRUE(window.validateMenuItem(OruBookmarksMenuItem::Sort));
    window.onMnuSort();
    EXPECT_EQ(LabelsOnDisk(), (std::vector<std::string>{"a", "b", "C"}));
}

// Without bookmark files the placeholder shows and only Add is enabled.
TEST_F(BookmarksTest, NoFilesShowPlaceholderAndOnlyAdd)
{
    OruBookmarksWindowController window(folder_);
    EXPECT_FALSE(window.placeholder()->isHidden());
    EXPECT_TRUE(window.table()->isHidden());
    emit window.menu()->aboutToShow();
    for (OruBookmarksMenuItem item :
         {OruBookmarksMenuItem::Open, OruBookmarksMenuItem::Add, OruBookmarksMenuItem::Edit,
          OruBookmarksMenuItem::Delete, OruBookmarksMenuItem::Sort})
        EXPECT_EQ(window.action(item)->isEnabled(), item == OruBookmarksMenuItem::Add)
            << static_cast<int>(item);
    EXPECT_FALSE(window.validateMenuItem(OruBookmarksMenuItem::Other));

    (void)Write({"one"});
    emit quor::app::OruBookmarksNotifier::instance().bookmarksWindowReload();
    EXPECT_TRUE(window.placeholder()->isHidden());
    window.setClickedRow(0);
    EXPECT_TRUE(window.validateMenuItem(OruBookmarksMenuItem::Edit));
    EXPECT_FALSE(window.validateMenuItem(OruBookmarksMenuItem::Sort));
}

// A unique id that is no GUID shows "Invalid unique ID", then "The bookmark
// could not be saved", and leaves the file as it was.
TEST_F(BookmarksTest, InvalidUniqueIdShowsTwoBoxesAndChangesNothing)
{
    (void)Write({"kept"});
    OruBookmarksWindowController window(folder_);
    auto* editor = new OruAddEditBookmarkWindowController(
        quor::app::OruBookmarks_LoadCopy(window.bookmarkAtIndex(0)), folder_, &window);
    QPointer<OruAddEditBookmarkWindowController> alive(editor);
    editor->runSheet();
    EXPECT_EQ(editor->txtBookmarkLabel->text(), QStringLiteral("kept"));
    editor->txtBookmarkLabel->setText(QStringLiteral("changed"));
    editor->txtBookmarkUniqueId->setText(QStringLiteral(" not-a-guid \n"));
    QStringList boxes;
    AnswerBoxes(2, &boxes);
    editor->onSave();
    EXPECT_EQ(boxes, (QStringList{"Invalid unique ID", "The bookmark could not be saved"}));
    PumpEventsUntil([&] { return alive.isNull(); }, 10000);
    EXPECT_TRUE(alive.isNull());
    EXPECT_EQ(LabelsOnDisk(), (std::vector<std::string>{"kept"}));
}

// Choosing None for a bookmark with SRP credentials removes its vault entry;
// deleting a bookmark keeps its entry; a new bookmark's SRD login is stored.
TEST_F(BookmarksTest, EditorCredentialsInVault)
{
    const std::vector<GUID> ids = Write({"srp"});
    ASSERT_EQ(OruCredStore_SetSharedEntry(store_, &ids[0], ORU_CRED_STORE_TYPE_SRP, "", "pw-1"), 1);
    OruBookmarksWindowController window(folder_);
    {
        OruAddEditBookmarkWindowController editor(
            quor::app::OruBookmarks_LoadCopy(window.bookmarkAtIndex(0)), folder_);
        EXPECT_EQ(editor.cmbAuthTypes->currentIndex(), 1);
        EXPECT_EQ(editor.txtBookmarkPassword->text(), QStringLiteral("pw-1"));
        EXPECT_FALSE(editor.txtBookmarkUsername->isEnabled());
        editor.cmbAuthTypes->setCurrentIndex(0);
        EXPECT_TRUE(editor.txtBookmarkPassword->text().isEmpty());
        EXPECT_FALSE(editor.txtBookmarkPassword->isEnabled());
        editor.onSave();
    }
    EXPECT_EQ(OruCredStore_GetSharedEntry(store_, &ids[0], nullptr, 0, nullptr, 0), 0);

    GUID added;
    {
        OruAddEditBookmarkWindowController editor(nullptr, folder_);
        EXPECT_TRUE(editor.windowTitle().endsWith(QStringLiteral("Add Bookmark")));
        (void)OruBookmark_GetId(editor.model().bookmark(), &added);
        editor.txtBookmarkLabel->setText(QStringLiteral("srd"));
        editor.cmbAuthTypes->setCurrentIndex(2);
        editor.txtBookmarkUsername->setText(QStringLiteral("bob"));
        editor.txtBookmarkPassword->setText(QStringLiteral("pw-2"));
        editor.onSave();
    }
    EXPECT_EQ(window.model().rows().size(), 2u); /* reloaded on the notification */
    char username[ORU_CRED_STORE_USERNAME_SIZE] = {};
    char password[ORU_CRED_STORE_PASSWORD_SIZE] = {};
    EXPECT_EQ(OruCredStore_GetSharedEntry(store_, &added, username, sizeof(username), password,
                                          sizeof(password)),
              ORU_CRED_STORE_TYPE_SRD);
    EXPECT_STREQ(username, "bob");
    EXPECT_STREQ(password, "pw-2");

    window.setClickedRow(1);
    ASSERT_EQ(window.model().rows()[1].label, "srd");
    window.onMnuDelete();
    EXPECT_EQ(LabelsOnDisk(), (std::vector<std::string>{"srp"}));
    EXPECT_EQ(OruCredStore_GetSharedEntry(store_, &added, nullptr, 0, nullptr, 0),
              ORU_CRED_STORE_TYPE_SRD);
}

// Opening a bookmark with a unique id connects to the target id the link
// service holds for it at the directory's URL; without a match, to its own.
TEST_F(BookmarksTest, UniqueIdResolvedThroughLinkService)
{
    const char* unique = "0a1b2c3d-0000-4000-8000-00000000abcd";
    const std::vector<GUID> ids = Write({"resolved"}, unique);
    Command(std::string("put /") + unique +
            R"( {"kilnUrl":"wss://kiln.test","targetId":"777888"})");
    OruKiln* kiln = OruKiln_Get(nullptr);
    ASSERT_NE(kiln, nullptr);
    OruKiln_SetUrl(kiln, "WSS://Kiln.Test");

    OruBookmarksWindowController window(folder_);
    std::vector<std::pair<QString, std::string>> requests;
    window.setConnectHandler(
        [&](const QString& target, const GUID* bookmark, QObject*)
        {
            requests.emplace_back(target, bookmark ? GuidText(*bookmark) : "");
            return 1;
        });
    window.openBookmarkAtIndex(0);
    EXPECT_FALSE(window.table()->isEnabled());
    PumpEventsUntil([&] { return !requests.empty(); }, 15000);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].first, QStringLiteral("777888"));
    EXPECT_EQ(requests[0].second, GuidText(ids[0]));
    EXPECT_TRUE(window.table()->isEnabled());

    OruKiln_SetUrl(kiln, "wss://other.test");
    window.openBookmarkAtIndex(0);
    PumpEventsUntil([&] { return requests.size() > 1; }, 15000);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].first, QStringLiteral("111222"));
    OruKiln_Release(kiln);
}

// The session window's Add Bookmark item opens the editor for a new
// bookmark as a window-modal sheet of that window.
TEST_F(BookmarksTest, SessionWindowAddBookmarkOpensEditor)
{
    quor::app::OruSessionEntry entry;
    quor::app::OruSessionWindowController window(nullptr, &entry);
    QAction* item = nullptr;
    for (QAction* action : window.findChildren<QAction*>())
    {
        if (action->text() == QStringLiteral("Add Bookmark..."))
            item = action;
    }
    ASSERT_NE(item, nullptr);
    EXPECT_TRUE(item->isEnabled());
    item->trigger();
    auto* editor = window.findChild<OruAddEditBookmarkWindowController*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->model().create());
    EXPECT_EQ(editor->windowModality(), Qt::WindowModal);
    editor->onCancel();
}

} // namespace
