/*
 * The installer of the command-line link; see config_helper.h.
 */
#include "platform/linux/app/config_helper.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "platform/linux/lib/shared/i18n_helper.h"
#include "platform/linux/lib/shared/message_window.h"
#include "utils/i18n.h"
#include "utils/log_macros.h"

extern char** environ;

#define TAG "OruConfigHelper"

namespace
{

/* The exit status of program (a path, or a name looked up on PATH) run with
 * args and its output sent to the null device; -1 when it could not be run
 * or ended by a signal. */
int RunChild(const char* program, const std::vector<std::string>& args, bool searchPath)
{
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned = searchPath
                            ? posix_spawnp(&pid, program, &actions, nullptr, argv.data(), environ)
                            : posix_spawn(&pid, program, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
    {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

/* TRUE when name is an executable file in one of PATH's folders. */
bool OnPath(const char* name)
{
    const char* path = getenv("PATH");
    if (!path)
        return false;
    std::string folders = path;
    size_t start = 0;
    while (start <= folders.size())
    {
        const size_t end = std::min(folders.find(':', start), folders.size());
        const std::string folder = folders.substr(start, end - start);
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + name;
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

std::string FormatMessage(const char* format, const std::string& command)
{
    char* text = OruI18n_FormatNew(format, command.c_str());
    std::string out = text ? text : "";
    free(text);
    return out;
}

} // namespace

OruConfigHelper& OruConfigHelper::sharedInstance()
{
    static OruConfigHelper instance;
    return instance;
}

OruConfigHelper::OruConfigHelper() : OruConfigHelper(selfPath(), defaultLinkPath()) {}

OruConfigHelper::OruConfigHelper(std::string binaryPath, std::string linkPath)
    : binaryPath_(std::move(binaryPath)),
      linkPath_(std::move(linkPath)), args_{"-sf", binaryPath_, linkPath_}
{
}

std::string OruConfigHelper::defaultLinkPath()
{
    const char* folder = getenv(ORU_CLI_LINK_DIR_ENV);
    const std::string base = folder && folder[0] == '/' ? folder : ORU_CLI_LINK_DIR;
    return base + "/" ORU_CLI_LINK_NAME;
}

std::string OruConfigHelper::selfPath()
{
    char* resolved = realpath("/proc/self/exe", nullptr);
    std::string path = resolved ? resolved : "";
    free(resolved);
    return path;
}

std::string OruConfigHelper::quotedString(const std::string& text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isspace(static_cast<unsigned char>(text[begin])))
        begin++;
    while (end > begin && isspace(static_cast<unsigned char>(text[end - 1])))
        end--;
    const std::string trimmed = text.substr(begin, end - begin);
    for (char c : trimmed)
    {
        if (isspace(static_cast<unsigned char>(c)))
            return "\"" + trimmed + "\"";
    }
    return trimmed;
}

std::string OruConfigHelper::commandLine() const
{
    std::string line = ORU_CLI_LN;
    for (const std::string& arg : args_)
        line += " " + quotedString(arg);
    return line;
}

int OruConfigHelper::install()
{
    if (binaryPath_.empty())
        return -1;
    return RunChild(ORU_CLI_LN, args_, false) == 0 ? 1 : -1;
}

int OruConfigHelper::installInteractive()
{
    if (!OnPath(ORU_CLI_PKEXEC))
    {
        ORU_WLOG_WARN(TAG, "authorization function does not exist");
        return ORU_CLI_NO_AUTHORIZATION;
    }
    if (binaryPath_.empty())
        return -1;
    std::vector<std::string> argv = {ORU_CLI_LN};
    argv.insert(argv.end(), args_.begin(), args_.end());
    const int status = RunChild(ORU_CLI_PKEXEC, argv, true);
    if (status == 0)
        return 1;
    if (status == ORU_CLI_PKEXEC_DISMISSED)
        return 0;
    return status > 0 ? -status : -1;
}

int OruConfigHelper::install(bool interactive)
{
    const int result = interactive ? installInteractive() : install();
    if (result == 0)
        return result;
    std::string message;
    uint32_t type = 0;
    if (result < 0)
    {
        const std::string command = commandLine();
        message =
            interactive
                ? OruI18nHelper::stringWithFormat("wndMain.mgCliToolsError", command.c_str())
                      .toStdString()
                : FormatMessage("Failed to install command line tools. Try running: \n\n %s \n\n",
                                command);
        type = 0x30;
    }
    else
    {
        message = interactive
                      ? OruI18nHelper::localisedString("wndMain.msgCliToolsInstalled").toStdString()
                      : "Command line tools installed. Try 'quor-oru config --help'.";
        type = 0x40;
    }
    if (interactive)
        (void)OruMessageWindow_MessageBox(nullptr, message.c_str(), nullptr, type);
    else
    {
        fprintf(stderr, "%s\n", message.c_str());
        syslog(result < 0 ? LOG_WARNING : LOG_INFO, "%s", message.c_str());
    }
    return result;
}
