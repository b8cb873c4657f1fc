/*
 * Launch at login; see launch_at_login.h.
 */
#include "platform/linux/app/launch_at_login.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/linux/app/config_helper.h"
#include "utils/file.h"

OruLaunchAtLoginController::OruLaunchAtLoginController()
    : OruLaunchAtLoginController(OruConfigHelper::selfPath())
{
}

OruLaunchAtLoginController::OruLaunchAtLoginController(std::string binaryPath)
    : binaryPath_(std::move(binaryPath))
{
}

std::string OruLaunchAtLoginController::autostartFile()
{
    const char* config = getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config && config[0] == '/')
        base = config;
    else
    {
        const char* home = getenv("HOME");
        base = std::string(home ? home : "") + "/.config";
    }
    return base + "/autostart/" ORU_AUTOSTART_FILE_NAME;
}

std::string OruLaunchAtLoginController::quoteExecArgument(const std::string& argument)
{
    /* The Exec layer: quoted, with its four escaped characters; '%' is a
     * field code unless doubled. */
    std::string quoted = "\"";
    for (char c : argument)
    {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    quoted += '"';
    /* The string layer of the file: backslashes and control characters. */
    std::string value;
    for (char c : quoted)
    {
        switch (c)
        {
        case '\\':
            value += "\\\\";
            break;
        case '\n':
            value += "\\n";
            break;
        case '\t':
            value += "\\t";
            break;
        case '\r':
            value += "\\r";
            break;
        default:
            value += c;
        }
    }
    return value;
}

bool OruLaunchAtLoginController::execProgram(const std::string& value, std::string* program)
{
    /* Undo the string layer. */
    std::string exec;
    for (size_t i = 0; i < value.size(); i++)
    {
        if (value[i] != '\\' || i + 1 == value.size())
        {
            exec += value[i];
            continue;
        }
        const char next = value[++i];
        exec += next == 's'   ? ' '
                : next == 'n' ? '\n'
                : next == 't' ? '\t'
                : next == 'r' ? '\r'
                              : next;
    }
    /* The first argument of the Exec layer. */
    std::string first;
    size_t i = 0;
    if (!exec.empty() && exec[0] == '"')
    {
        bool closed = false;
        for (i = 1; i < exec.size(); i++)
        {
            if (exec[i] == '\\' && i + 1 < exec.size())
                first += exec[++i];
            else if (exec[i] == '"')
            {
                closed = true;
                break;
            }
            else
                first += exec[i];
        }
        if (!closed)
            return false;
    }
    else
        first = exec.substr(0, exec.find_first_of(" \t"));
    /* "%%" is a literal '%'. */
    std::string unescaped;
    for (size_t j = 0; j < first.size(); j++)
    {
        unescaped += first[j];
        if (first[j] == '%' && j + 1 < first.size() && first[j + 1] == '%')
            j++;
    }
    *program = unescaped;
    return !unescaped.empty();
}

std::string OruLaunchAtLoginController::entryText() const
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quor Oru\n"
           "Comment=Remote assistance\n"
           "Exec=" +
           quoteExecArgument(binaryPath_) +
           "\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

bool OruLaunchAtLoginController::launchAtLogin() const
{
    std::ifstream in(autostartFile());
    if (!in || binaryPath_.empty())
        return false;
    bool inEntry = false;
    bool names = false;
    bool hidden = false;
    std::string line;
    while (std::getline(in, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '[')
        {
            inEntry = line == "[Desktop Entry]";
            continue;
        }
        if (!inEntry)
            continue;
        if (line.rfind("Exec=", 0) == 0)
        {
            std::string program;
            names = execProgram(line.substr(5), &program) && program == binaryPath_;
        }
        else if (line.rfind("Hidden=", 0) == 0)
            hidden = line.substr(7) == "true";
    }
    return names && !hidden;
}

bool OruLaunchAtLoginController::setLaunchAtLogin(bool enable)
{
    const std::string file = autostartFile();
    if (!enable)
    {
        if (OruFile_Exists(file.c_str()) && !OruFile_Delete(file.c_str()))
            return false;
        return true;
    }
    if (binaryPath_.empty())
        return false;
    char* folder = OruFile_Dir(file.c_str());
    const bool made = folder && OruFile_MakePath(folder, nullptr, TRUE);
    free(folder);
    const std::string text = entryText();
    return made && OruFile_Save(file.c_str(), text.data(), text.size());
}
