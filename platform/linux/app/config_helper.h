/*
 * The installer of the command-line link: links this executable as
 * <link folder>/quor-oru so that "quor-oru config ..." works from a
 * terminal. The link folder is /usr/local/bin, or QUOR_CLI_LINK_DIR when it
 * holds an absolute path (tests).
 *
 * Two roads, both running exactly "/bin/ln" "-sf" <binaryPath> <link> as a
 * child process with a fixed argument vector and no shell:
 *   install             ("quor-oru install") with the caller's own rights;
 *                       its outcome is one line on standard error and in
 *                       the system log.
 *   installInteractive  (the application menu) through "pkexec", which asks
 *                       for administrator rights; the outcome in a message
 *                       box.
 * binaryPath is realpath("/proc/self/exe"); commandLine is only shown to the
 * user (the command to type instead), never run.
 *
 * pkexec's exit status: 0 installed (1), 126 the user dismissed the
 * authentication (0, no message), any other status its negative; without
 * pkexec on PATH -70001 ("authorization function does not exist").
 *
 * Log tag "OruConfigHelper". Threads: any; the interactive road shows its
 * box through OruMessageWindow_MessageBox.
 *
 * Results: install/installInteractive/installWith 1 installed, 0 cancelled,
 * negative failed.
 */
#pragma once

#include <string>
#include <vector>

#define ORU_CLI_LINK_DIR_ENV "QUOR_CLI_LINK_DIR"
#define ORU_CLI_LINK_DIR "/usr/local/bin"
#define ORU_CLI_LINK_NAME "quor-oru"
#define ORU_CLI_LN "/bin/ln"
#define ORU_CLI_PKEXEC "pkexec"
#define ORU_CLI_NO_AUTHORIZATION (-70001)
/* pkexec's status when the user dismissed the authentication dialog. */
#define ORU_CLI_PKEXEC_DISMISSED 126

class OruConfigHelper
{
public:
    static OruConfigHelper& sharedInstance();

    /* Paths taken from this process and the environment now. */
    OruConfigHelper();
    /* Fixed paths (tests). */
    OruConfigHelper(std::string binaryPath, std::string linkPath);

    const std::string& binaryPath() const { return binaryPath_; }
    const std::string& linkPath() const { return linkPath_; }
    /* "-sf", binaryPath, link. */
    const std::vector<std::string>& args() const { return args_; }

    /* Runs one road and reports its outcome (see above). */
    int install(bool interactive);
    int install();
    int installInteractive();

    /* "/bin/ln" and each argument quoted by quotedString, blank-separated. */
    std::string commandLine() const;
    /* Trimmed; in double quotation marks when it still holds white space. */
    static std::string quotedString(const std::string& text);

    /* The link path from the environment: $QUOR_CLI_LINK_DIR/quor-oru when
     * that is absolute, else /usr/local/bin/quor-oru. */
    static std::string defaultLinkPath();
    /* realpath of /proc/self/exe, or "" when it cannot be read. */
    static std::string selfPath();

private:
    std::string binaryPath_;
    std::string linkPath_;
    std::vector<std::string> args_;
};
