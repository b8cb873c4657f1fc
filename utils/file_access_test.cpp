/*
 * Tests of the owner and permission changes: a three-level tree checked
 * with stat(1), links left alone, a folder we cannot list, and a key file
 * with a POSIX ACL entry for another user. The cases that need a second
 * user run in a child process dropped to "nobody" and are skipped when the
 * tests do not run as root; the ACL case is skipped without setfacl or ACL
 * support on the temporary folder's file system.
 */
#include "utils/file_access.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "utils/cert_test_support.h"

namespace
{

/* "mode:user" of a path as stat(1) prints it, without following a link. */
std::string Stat(const std::string& path)
{
    std::string output;
    if (OruTestRun("stat -c %a:%U " + OruTestQuote(path), &output) != 0)
        return "stat failed: " + output;
    while (!output.empty() && output.back() == '\n')
        output.pop_back();
    return output;
}

std::string UserName()
{
    const struct passwd* entry = getpwuid(getuid());
    return entry ? entry->pw_name : std::to_string(getuid());
}

void MakeFile(const std::string& path, mode_t mode)
{
    OruTestWriteFile(path, "x");
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

void MakeFolder(const std::string& path, mode_t mode)
{
    ASSERT_EQ(mkdir(path.c_str(), mode), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
}

/* The uid and gid of "nobody", or false. */
bool Nobody(uid_t* uid, gid_t* gid)
{
    const struct passwd* entry = getpwnam("nobody");
    if (!entry)
        return false;
    *uid = entry->pw_uid;
    *gid = entry->pw_gid;
    return true;
}

/* Runs body in a child that has dropped to "nobody"; its exit status, or
 * -1 when it could not run. */
int RunAsNobody(const std::function<int()>& body)
{
    uid_t uid;
    gid_t gid;
    if (!Nobody(&uid, &gid))
        return -1;
    const pid_t child = fork();
    if (child < 0)
        return -1;
    if (child == 0)
    {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(100);
        _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

/* Every folder of a three-level tree becomes 0700 and every file 0600, the
 * top folder included, all owned by the process's user. */
TEST(FileAccess, ResetAccessGivesTheTreeToTheUser)
{
    OruTestFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string top = folder.Path("server");
    MakeFolder(top, 0755);
    MakeFile(top + "/.unique", 0644);
    MakeFolder(top + "/one", 0775);
    MakeFile(top + "/one/token", 0666);
    MakeFolder(top + "/one/two", 0555);
    MakeFile(top + "/one/two/key", 0444);
    MakeFolder(top + "/one/two/three", 0711);
    ASSERT_EQ(OruFile_ResetAccess(top.c_str()), 1);
    const std::string user = UserName();
    for (const char* name : {"", "/one", "/one/two", "/one/two/three"})
        EXPECT_EQ(Stat(top + name), "700:" + user) << name;
    for (const char* name : {"/.unique", "/one/token", "/one/two/key"})
        EXPECT_EQ(Stat(top + name), "600:" + user) << name;
}

/* A single file, a missing path and a NULL path. */
TEST(FileAccess, ResetAccessOnOneFile)
{
    OruTestFolder folder;
    const std::string file = folder.Path("settings");
    MakeFile(file, 0664);
    EXPECT_EQ(OruFile_ResetAccess(file.c_str()), 1);
    EXPECT_EQ(Stat(file), "600:" + UserName());
    EXPECT_EQ(OruFile_ResetAccess(folder.Path("missing").c_str()), 1);
    EXPECT_EQ(OruFile_ResetAccess(nullptr), -1);
}

/* Links to a file and a folder outside the tree are not followed. */
TEST(FileAccess, ResetAccessLeavesLinkTargetsAlone)
{
    OruTestFolder folder;
    const std::string outside = folder.Path("outside");
    MakeFolder(outside, 0755);
    MakeFile(outside + "/file", 0644);
    const std::string top = folder.Path("server");
    MakeFolder(top, 0755);
    ASSERT_EQ(symlink((outside + "/file").c_str(), (top + "/file-link").c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (top + "/folder-link").c_str()), 0);
    ASSERT_EQ(OruFile_ResetAccess(top.c_str()), 1);
    EXPECT_EQ(Stat(outside), "755:" + UserName());
    EXPECT_EQ(Stat(outside + "/file"), "644:" + UserName());
    EXPECT_EQ(Stat(top), "700:" + UserName());
    /* A link given as the path itself is not followed either. */
    EXPECT_EQ(OruFile_ResetAccess((top + "/folder-link").c_str()), 1);
    EXPECT_EQ(Stat(outside), "755:" + UserName());
}

/* A folder another user closed ends the walk with -1; what was changed
 * before keeps its new mode. Root lists every folder, so the walk runs in
 * a child dropped to "nobody", over a tree that is nobody's but for one
 * folder of root's. */
TEST(FileAccess, ResetAccessFailsOnAFolderItCannotList)
{
    uid_t uid;
    gid_t gid;
    if (geteuid() != 0 || !Nobody(&uid, &gid))
        GTEST_SKIP() << "needs root to make a second user's tree";
    OruTestFolder folder;
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
    const std::string top = folder.Path("server");
    MakeFolder(top, 0755);
    MakeFolder(top + "/closed", 0700);
    MakeFile(top + "/closed/key", 0644);
    ASSERT_EQ(chown(top.c_str(), uid, gid), 0);
    EXPECT_EQ(RunAsNobody([&] { return OruFile_ResetAccess(top.c_str()) == -1 ? 0 : 1; }), 0);
    EXPECT_EQ(Stat(top), "700:nobody");
    EXPECT_EQ(Stat(top + "/closed"), "700:root");
    EXPECT_EQ(Stat(top + "/closed/key"), "644:root");
}

/* A key file becomes owner-only; missing paths, links and NULL fail. */
TEST(FileAccess, RestrictAccess)
{
    OruTestFolder folder;
    const std::string key = folder.Path("QuorOru.key");
    MakeFile(key, 0664);
    EXPECT_EQ(OruFile_RestrictAccess(key.c_str()), 1);
    EXPECT_EQ(Stat(key), "600:" + UserName());
    const std::string link = folder.Path("link");
    ASSERT_EQ(symlink(key.c_str(), link.c_str()), 0);
    EXPECT_EQ(OruFile_RestrictAccess(link.c_str()), -1);
    EXPECT_EQ(OruFile_RestrictAccess(folder.Path("missing").c_str()), -1);
    EXPECT_EQ(OruFile_RestrictAccess(nullptr), -1);
}

/* A named ACL entry for another user grants nothing once the file is
 * restricted: chmod empties the ACL mask. */
TEST(FileAccess, RestrictAccessMasksAclEntries)
{
    uid_t uid;
    gid_t gid;
    if (geteuid() != 0 || !Nobody(&uid, &gid))
        GTEST_SKIP() << "needs root to read as a second user";
    OruTestFolder folder;
    ASSERT_EQ(chmod(folder.Path().c_str(), 0755), 0);
    const std::string key = folder.Path("QuorOru.key");
    MakeFile(key, 0600);
    std::string output;
    if (OruTestRun("setfacl -m u:nobody:r " + OruTestQuote(key), &output) != 0)
        GTEST_SKIP() << "no ACL support: " << output;
    auto readable = [&] { return open(key.c_str(), O_RDONLY | O_CLOEXEC) >= 0 ? 0 : 1; };
    ASSERT_EQ(RunAsNobody(readable), 0) << "the ACL entry should grant reading";
    ASSERT_EQ(OruFile_RestrictAccess(key.c_str()), 1);
    EXPECT_EQ(RunAsNobody(readable), 1);
}
