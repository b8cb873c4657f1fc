/*
 * Launch at login through the XDG autostart folder: the file
 * $XDG_CONFIG_HOME/autostart/quor-oru.desktop (~/.config when the variable
 * is unset or not absolute) whose Exec line runs this binary. The binary's
 * path is quoted by the Desktop Entry rules (double quotation marks,
 * backslash before '"', '`', '$' and '\', "%%" for '%', then the string
 * escapes of the file format), so any path survives.
 *
 * launchAtLogin is true when the file exists, its Exec names this binary
 * exactly and it does not say Hidden=true. Enabling writes the file
 * atomically (twice gives one file); disabling removes it, or does nothing
 * when there is none.
 *
 * Threads: any; one controller per thread.
 */
#pragma once

#include <string>

#define ORU_AUTOSTART_FILE_NAME "quor-oru.desktop"

class OruLaunchAtLoginController
{
public:
    /* binaryPath: the program the entry runs (default: this executable). */
    OruLaunchAtLoginController();
    explicit OruLaunchAtLoginController(std::string binaryPath);

    const std::string& binaryPath() const { return binaryPath_; }
    /* The autostart file's path, from the environment now. */
    static std::string autostartFile();

    bool launchAtLogin() const;
    /* True when the file now says what was asked. */
    bool setLaunchAtLogin(bool enable);

    /* The file's text for binaryPath. */
    std::string entryText() const;

    /* One Exec argument quoted by the Desktop Entry rules (both layers). */
    static std::string quoteExecArgument(const std::string& argument);
    /* The program (first argument) of an Exec value as written in the file;
     * false when it cannot be read. */
    static bool execProgram(const std::string& value, std::string* program);

private:
    std::string binaryPath_;
};
