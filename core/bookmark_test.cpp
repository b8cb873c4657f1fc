/*
 * Tests of bookmarks: load order by index then label, a missing id that
 * moves the file when saved by id, a label holding a dot that loads again,
 * moving files on save, list editing at its edges and a stable sort.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <gtest/gtest.h>

#include "core/bookmark.h"
#include "tests/support/temp_folder.h"
#include "utils/guid.h"

namespace
{

std::vector<std::string> Labels(OruBookmarkList list)
{
    std::vector<std::string> labels;
    for (OruBookmark* b = list; b; b = OruBookmark_Next(b))
        labels.push_back(OruBookmark_GetLabel(b) ? OruBookmark_GetLabel(b) : "<none>");
    return labels;
}

std::vector<std::string> Files(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    while (dir)
    {
        const dirent* entry = readdir(dir);
        if (!entry)
            break;
        if (entry->d_name[0] != '.')
            names.push_back(entry->d_name);
    }
    if (dir)
        closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> Sorted(std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

struct ListGuard
{
    OruBookmarkList list = nullptr;
    ~ListGuard() { OruBookmarkList_Free(&list); }
};

} // namespace

/* Indexes 1, 0, 1 with labels b, z, a: z first, then a and b; a file
 * without "index" sorts with 0, and files that are not bookmarks are left
 * out. */
TEST(BookmarkTest, LoadOrder)
{
    quor::test::TempFolder folder;
    quor::test::WriteText(folder.Path("1.quor"), R"({"index": 1, "label": "b"})");
    quor::test::WriteText(folder.Path("2.quor"), R"({"index": 0, "label": "z"})");
    quor::test::WriteText(folder.Path("3.quor"), "// a comment\n{\"index\": 1, \"label\": \"a\"}");
    quor::test::WriteText(folder.Path("4.quor"), R"({"label": "y"})");
    quor::test::WriteText(folder.Path("5.quor"), "[1]");
    quor::test::WriteText(folder.Path("6.quor"), "{broken");
    quor::test::WriteText(folder.Path("7.txt"), R"({"index": 0, "label": "c"})");
    ListGuard guard;
    guard.list = OruBookmarkList_Load(folder.Path().c_str());
    EXPECT_EQ(Labels(guard.list), (std::vector<std::string>{"y", "z", "a", "b"}));
    EXPECT_EQ(OruBookmarkList_Load(folder.Path("none").c_str()), nullptr);
}

/* A missing id: a fresh one, not written to the document at load; saving by
 * id moves the old file to the id's name (one file remains) and writes the
 * id, so the next load finds the same one. */
TEST(BookmarkTest, MissingIdMovesFile)
{
    quor::test::TempFolder folder;
    quor::test::WriteText(folder.Path("old.quor"), R"({"label": "x", "extra": {"keep": true}})");
    ListGuard guard;
    guard.list = OruBookmarkList_Load(folder.Path().c_str());
    ASSERT_EQ(OruBookmarkList_Count(guard.list), 1u);
    OruBookmark* b = OruBookmarkList_Head(guard.list);
    EXPECT_EQ(OruBookmark_GetStrValue(b, "id", nullptr), nullptr);
    const std::string id = OruBookmark_GetId(b, nullptr);
    ASSERT_TRUE(OruBookmarkList_Save(guard.list, folder.Path().c_str(), ORU_BOOKMARK_SAVE_BY_ID));
    EXPECT_EQ(Files(folder.Path()), (std::vector<std::string>{id + ".quor"}));
    const std::string saved = quor::test::ReadText(folder.Path(id + ".quor"));
    EXPECT_NE(saved.find("\"keep\": true"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"index\": 0"), std::string::npos) << saved;

    /* Loading it again takes the id from the file, in lower case. */
    OruBookmark* again = OruBookmark_New();
    ASSERT_NE(again, nullptr);
    ASSERT_TRUE(OruBookmark_Load(again, folder.Path(id + ".quor").c_str()));
    EXPECT_EQ(std::string(OruBookmark_GetId(again, nullptr)), id);
    OruBookmark_Free(again);
}

/* Saved by label, "Lab 2.0" gets its ".quor" and loads again; renaming moves
 * the file; a label that sanitises to nothing falls back to the id. */
TEST(BookmarkTest, LabelNamesRoundTrip)
{
    quor::test::TempFolder folder;
    ListGuard guard;
    for (const char* label : {"Lab 2.0", "a/b:c", "..."})
    {
        OruBookmark* b = OruBookmark_New();
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(OruBookmark_SetLabel(b, label));
        ASSERT_TRUE(OruBookmark_SetTargetId(b, "123456789"));
        ASSERT_TRUE(OruBookmarkList_Append(&guard.list, b));
    }
    const std::string idName =
        std::string(OruBookmark_GetId(OruBookmarkList_Tail(guard.list), nullptr)) + ".quor";
    ASSERT_TRUE(OruBookmarkList_Save(guard.list, folder.Path().c_str(), 0));
    EXPECT_EQ(Files(folder.Path()), Sorted({idName, "Lab 2.0.quor", "a_b_c.quor"}));
    OruBookmarkList_Free(&guard.list);

    guard.list = OruBookmarkList_Load(folder.Path().c_str());
    EXPECT_EQ(Labels(guard.list), (std::vector<std::string>{"Lab 2.0", "a/b:c", "..."}));
    OruBookmark* lab = OruBookmarkList_Head(guard.list);
    EXPECT_STREQ(OruBookmark_GetTargetId(lab), "123456789");
    GUID unique;
    EXPECT_FALSE(OruBookmark_GetUniqueId(lab, &unique)); /* null */
    ASSERT_TRUE(OruGuid_Generate(&unique));
    ASSERT_TRUE(OruBookmark_SetUniqueId(lab, &unique));
    GUID read;
    ASSERT_TRUE(OruBookmark_GetUniqueId(lab, &read));
    EXPECT_TRUE(OruGuid_IsEqual(&read, &unique));

    ASSERT_TRUE(OruBookmark_SetLabel(lab, "Lab 3"));
    ASSERT_TRUE(OruBookmarkList_Save(guard.list, folder.Path().c_str(), 0));
    EXPECT_EQ(Files(folder.Path()), Sorted({idName, "Lab 3.quor", "a_b_c.quor"}));

    /* Bookmarks are the user's alone: every file, also one that was open
     * to others before, and a folder made for one. */
    ASSERT_EQ(chmod(folder.Path("Lab 3.quor").c_str(), 0644), 0);
    ASSERT_TRUE(OruBookmarkList_Save(guard.list, folder.Path().c_str(), 0));
    const std::string nested = folder.Path("made/here");
    OruBookmark* single = OruBookmark_New();
    ASSERT_NE(single, nullptr);
    EXPECT_TRUE(OruBookmark_Save(single, (nested + "/one.quor").c_str()));
    OruBookmark_Free(single);
    const auto mode = [](const std::string& path)
    {
        struct stat info = {};
        return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
    };
    for (const std::string& name : {idName, std::string("Lab 3.quor"), std::string("a_b_c.quor"),
                                    std::string("made/here/one.quor")})
        EXPECT_EQ(mode(folder.Path(name)), 0600u) << name;
    EXPECT_EQ(mode(folder.Path("made")), 0700u);
    EXPECT_EQ(mode(nested), 0700u);
}

/* Typed values by dot path, and what an absent or mistyped one reads as. */
TEST(BookmarkTest, Values)
{
    OruBookmark* b = OruBookmark_New();
    ASSERT_NE(b, nullptr);
    BOOL found = TRUE;
    EXPECT_EQ(OruBookmark_GetIntValue(b, "index", &found), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(OruBookmark_GetTargetId(b), nullptr);
    EXPECT_FALSE(OruBookmark_SetTargetId(b, nullptr));
    ASSERT_TRUE(OruBookmark_SetIntValue(b, "Options.Quality", 3));
    ASSERT_TRUE(OruBookmark_SetBoolValue(b, "Options.Relay", TRUE));
    EXPECT_EQ(OruBookmark_GetIntValue(b, "Options.Quality", &found), 3);
    EXPECT_TRUE(OruBookmark_GetBoolValue(b, "Options.Relay", &found));
    EXPECT_EQ(OruBookmark_GetStrValue(b, "Options.Relay", &found), nullptr);
    EXPECT_FALSE(found);
    EXPECT_FALSE(OruBookmark_SetId(b, nullptr, "not a guid"));
    ASSERT_TRUE(OruBookmark_SetId(b, nullptr, "0123ABCD-0000-0000-0000-00000000000F"));
    EXPECT_STREQ(OruBookmark_GetStrValue(b, "id", nullptr), "0123abcd-0000-0000-0000-00000000000f");
    OruBookmark_Free(b);
}

/* Insert at the edges, swap neighbours, remove, find, and a stable sort of
 * labels that differ only in letter case. */
TEST(BookmarkTest, ListEditing)
{
    ListGuard guard;
    OruBookmark* items[4];
    const char* labels[] = {"B", "a", "b", "C"};
    for (int i = 0; i < 4; i++)
    {
        items[i] = OruBookmark_New();
        ASSERT_NE(items[i], nullptr);
        ASSERT_TRUE(OruBookmark_SetLabel(items[i], labels[i]));
    }
    ASSERT_TRUE(OruBookmarkList_InsertAt(&guard.list, items[0], 0));
    ASSERT_TRUE(OruBookmarkList_InsertAt(&guard.list, items[1], 1)); /* count: appends */
    EXPECT_FALSE(OruBookmarkList_InsertAt(&guard.list, items[2], 3));
    ASSERT_TRUE(OruBookmarkList_Prepend(&guard.list, items[2]));
    ASSERT_TRUE(OruBookmarkList_Append(&guard.list, items[3]));
    EXPECT_EQ(Labels(guard.list), (std::vector<std::string>{"b", "B", "a", "C"}));
    ASSERT_TRUE(OruBookmarkList_Swap(&guard.list, items[0], items[1]));
    EXPECT_EQ(Labels(guard.list), (std::vector<std::string>{"b", "a", "B", "C"}));
    ASSERT_TRUE(OruBookmarkList_Swap(&guard.list, items[3], items[2]));
    EXPECT_EQ(Labels(guard.list), (std::vector<std::string>{"C", "a", "B", "b"}));
    EXPECT_EQ(OruBookmarkList_Prev(guard.list, items[1]), items[3]);
    EXPECT_EQ(OruBookmarkList_Prev(guard.list, items[3]), nullptr);
    EXPECT_EQ(OruBookmarkList_GetIndex(guard.list, items[2]), 3);
    GUID id;
    OruBookmark_GetId(items[0], &id);
    EXPECT_EQ(OruBookmarkList_FindById(guard.list, &id), items[0]);
    ASSERT_TRUE(OruBookmarkList_SortByAlpha(&guard.list));
    EXPECT_EQ(Labels(guard.list), (std::vector<std::string>{"a", "B", "b", "C"}));
    ASSERT_TRUE(OruBookmarkList_Remove(&guard.list, items[3]));
    EXPECT_FALSE(OruBookmarkList_Remove(&guard.list, items[3]));
    OruBookmark_Free(items[3]);
    EXPECT_EQ(OruBookmarkList_Tail(guard.list), items[2]);
    ASSERT_TRUE(OruBookmarkList_SetIndices(guard.list));
    EXPECT_EQ(OruBookmark_GetIntValue(items[2], "index", nullptr), 2);
}
