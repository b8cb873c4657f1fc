/*
 * The application's command-line options: WinPR's command-line parser over
 * our option table, then each option found applied to the settings. Called
 * on the application's main thread; every parse uses its own copy of the
 * table, so parses never share state.
 */
#include "core/command_line.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <strings.h>
#include <iterator>
#include <string>

#include <winpr/cmdline.h>
#include <winpr/wlog.h>

#include "core/settings_accessors.h"
#include "core/version.h"
#include "utils/decimal.h"
#include "utils/log_macros.h"

#define TAG "OruSettings"

namespace
{

/* Kinds of rows. */
constexpr DWORD kFlag = COMMAND_LINE_VALUE_FLAG;
constexpr DWORD kValue = COMMAND_LINE_VALUE_REQUIRED;
constexpr DWORD kBoolean = COMMAND_LINE_VALUE_BOOL;
constexpr DWORD kPrintVersion = COMMAND_LINE_PRINT_VERSION | COMMAND_LINE_VALUE_FLAG;
constexpr DWORD kPrintHelp = COMMAND_LINE_PRINT_HELP | COMMAND_LINE_VALUE_FLAG;
constexpr DWORD kAdvancedBoolean = COMMAND_LINE_ADVANCED | COMMAND_LINE_VALUE_BOOL;

/* Keywords with no sigil, "-" or "--"; booleans also with "enable-" and
 * "disable-"; a value is the next argument; unknown keywords are skipped. */
constexpr DWORD kParseFlags = COMMAND_LINE_SIGIL_NONE | COMMAND_LINE_SIGIL_DASH |
                              COMMAND_LINE_SIGIL_DOUBLE_DASH | COMMAND_LINE_SIGIL_ENABLE_DISABLE |
                              COMMAND_LINE_SEPARATOR_SPACE | COMMAND_LINE_IGN_UNKNOWN_KEYWORD;
static_assert(kParseFlags == 0x142D, "parser flags");

/* The table's true default, the parser's true value. */
const LPCSTR kTrue = BoolValueTrue;

const COMMAND_LINE_ARGUMENT_A kOptionTemplate[] = {
    {"auto", kFlag, nullptr, nullptr, nullptr, -1, nullptr, "automated mode"},
    {"target-id", kValue, "<target-id>", nullptr, nullptr, -1, nullptr, "target id"},
    {"target-host", kValue, "<hostname>[:port]", nullptr, nullptr, -1, nullptr, "target hostname"},
    {"target-port", kValue, "<port>", nullptr, nullptr, -1, nullptr, "target port"},
    {"target-user", kValue, "<username>", nullptr, nullptr, -1, nullptr, "target username"},
    {"target-pass", kValue, "<password>", nullptr, nullptr, -1, nullptr, "target password"},
    {"invitation", kValue, "<id>|<url>", nullptr, nullptr, -1, nullptr, "invitation id or url"},
    {"control-mode", kValue, "<both|client|server>", nullptr, nullptr, -1, nullptr,
     "remote control mode"},
    {"quality-mode", kValue, "<low|medium|high>", nullptr, nullptr, -1, nullptr, "quality mode"},
    {"authentication-type", kValue, "<pfp|srp|srd>", nullptr, nullptr, -1, nullptr,
     "authentication type"},
    {"kiln-url", kValue, "[scheme://]<hostname>[:port]", nullptr, nullptr, -1, nullptr, "kiln url"},
    {"source-host", kValue, "<hostname>[:port]", nullptr, nullptr, -1, nullptr, "source hostname"},
    {"source-port", kValue, "<port>", nullptr, nullptr, -1, nullptr, "source port"},
    {"source-user", kValue, "<username>", nullptr, nullptr, -1, nullptr, "source username"},
    {"source-pass", kValue, "<password>", nullptr, nullptr, -1, nullptr, "source password"},
    {"lang", kValue, "<language code>", nullptr, nullptr, -1, nullptr,
     "interface language (ISO 639 code)"},
    {"udp", kBoolean, nullptr, nullptr, nullptr, -1, nullptr, "enable udp transport"},
    {"encryption", kBoolean, nullptr, kTrue, nullptr, -1, nullptr, "enable encryption"},
    {"elevation", kBoolean, nullptr, kTrue, nullptr, -1, nullptr, "enable elevation"},
    {"version", kPrintVersion, nullptr, nullptr, nullptr, -1, nullptr, "print version"},
    {"help", kPrintHelp, nullptr, nullptr, nullptr, -1, "?", "print help"},
    {"version-check", kAdvancedBoolean, nullptr, kTrue, nullptr, -1, nullptr, "version check"},
    {"disablewallpaper", kFlag, nullptr, nullptr, nullptr, -1, nullptr, "disable wallpaper"},
    {"disablefullwindowdrag", kFlag, nullptr, nullptr, nullptr, -1, nullptr,
     "disable full window drag"},
    {"disablemenuanimation", kFlag, nullptr, nullptr, nullptr, -1, nullptr,
     "disable menu animation"},
    {"login-session", kValue, "<automatic|physical|virtual>", nullptr, nullptr, -1, nullptr,
     "preferred login session type"},
    {nullptr, 0, nullptr, nullptr, nullptr, -1, nullptr, nullptr},
};

using OptionTable = std::array<COMMAND_LINE_ARGUMENT_A, std::size(kOptionTemplate)>;

/* A copy of the option table with nothing parsed yet: the parser marks the
 * entries it fills in. */
OptionTable FreshTable()
{
    OptionTable table;
    std::copy(std::begin(kOptionTemplate), std::end(kOptionTemplate), table.begin());
    CommandLineClearArgumentsA(table.data());
    return table;
}

struct Choice
{
    const char* text;
    int32_t value;
};

/* The value of the choice whose text equals text exactly, else fallback. */
template <size_t N> int32_t Choose(const char* text, const Choice (&choices)[N], int32_t fallback)
{
    for (const Choice& choice : choices)
    {
        if (strcmp(text, choice.text) == 0)
            return choice.value;
    }
    return fallback;
}

constexpr Choice kControlModes[] = {{"both", 0}, {"client", 1}, {"server", 2}};
constexpr Choice kQualityModes[] = {{"low", 1}, {"medium", 2}, {"high", 3}};
constexpr Choice kAuthenticationTypes[] = {{"pfp", 1}, {"srp", 2}, {"srd", 8}};
constexpr Choice kLoginSessions[] = {{"physical", 1}, {"virtual", 2}};

bool Is(const COMMAND_LINE_ARGUMENT_A& row, const char* name)
{
    return strcmp(row.Name, name) == 0;
}

BOOL BooleanOf(const COMMAND_LINE_ARGUMENT_A& row)
{
    return row.Value == BoolValueTrue ? TRUE : FALSE;
}

/* A value the settings refuse (a negative result) keeps the old one; the
 * parse goes on, and the refusal is logged. */
void Stored(int result, const COMMAND_LINE_ARGUMENT_A& row)
{
    if (result < 0)
        ORU_WLOG_WARN(TAG, "option %s: value not stored", row.Name);
}

/* Applies one option found by the parser. The ports are handled apart. */
void Apply(OruSettings* settings, const COMMAND_LINE_ARGUMENT_A& row)
{
    const char* value = row.Value;
    if (Is(row, "auto"))
        OruSettings_SetAutomatedMode(settings, TRUE);
    else if (Is(row, "target-id") || Is(row, "target-host"))
        OruSettings_SetTargetHostname(settings, value);
    else if (Is(row, "target-user"))
        Stored(OruSettings_SetTargetUsername(settings, value), row);
    else if (Is(row, "target-pass"))
        Stored(OruSettings_SetTargetPassword(settings, value) ? 0 : -1, row);
    else if (Is(row, "invitation"))
    {
        Stored(OruSettings_SetInvitationLink(settings, value) ? 0 : -1, row);
        OruSettings_SetAutomatedMode(settings, TRUE);
    }
    else if (Is(row, "control-mode"))
        OruSettings_SetControlMode(settings, Choose(value, kControlModes, 0));
    else if (Is(row, "quality-mode"))
        Stored(OruSettings_SetQualityMode(settings, Choose(value, kQualityModes, 2)), row);
    else if (Is(row, "authentication-type"))
        OruSettings_SetAuthenticationType(settings, Choose(value, kAuthenticationTypes, 0));
    else if (Is(row, "kiln-url"))
        Stored(OruSettings_SetKilnUrl(settings, value), row);
    else if (Is(row, "source-host"))
        OruSettings_SetSourceHostname(settings, value);
    else if (Is(row, "source-user"))
        Stored(OruSettings_SetSourceUsername(settings, value), row);
    else if (Is(row, "source-pass"))
    {
        Stored(OruSettings_SetSourcePassword(settings, value), row);
        Stored(OruSettings_SetPersonalPassword(settings, value), row);
        Stored(OruSettings_SetPersonalPasswordType(settings, 1), row);
    }
    else if (Is(row, "lang"))
        Stored(OruSettings_SetLanguage(settings, value), row);
    else if (Is(row, "udp"))
        Stored(OruSettings_SetUdpTransport(settings, BooleanOf(row)), row);
    else if (Is(row, "encryption"))
        Stored(OruSettings_SetEncryptionEnabled(settings, BooleanOf(row)), row);
    else if (Is(row, "elevation"))
        Stored(OruSettings_SetElevationPrompt(settings, BooleanOf(row)), row);
    else if (Is(row, "version-check"))
        Stored(OruSettings_SetVersionCheck(settings, BooleanOf(row)), row);
    else if (Is(row, "disablewallpaper"))
        Stored(OruSettings_SetDisableWallpaper(settings, TRUE), row);
    else if (Is(row, "disablefullwindowdrag"))
        Stored(OruSettings_SetDisableFullWindowDrag(settings, TRUE), row);
    else if (Is(row, "disablemenuanimation"))
        Stored(OruSettings_SetDisableMenuAnimations(settings, TRUE), row);
    else if (Is(row, "login-session"))
        Stored(OruSettings_SetPreferredLoginSessionType(settings, Choose(value, kLoginSessions, 0)),
               row);
}

const COMMAND_LINE_ARGUMENT_A* Found(const OptionTable& table, const char* name)
{
    for (const COMMAND_LINE_ARGUMENT_A& row : table)
    {
        if (row.Name && Is(row, name))
            return (row.Flags & COMMAND_LINE_ARGUMENT_PRESENT) ? &row : nullptr;
    }
    return nullptr;
}

} // namespace

int OruSettings_ParseCommandLineArguments(OruSettings* settings, int argc, char** argv)
{
    if (!settings)
        return -1;
    OptionTable table = FreshTable();
    const int status = CommandLineParseArgumentsA(argc, argv, table.data(), kParseFlags, nullptr,
                                                  nullptr, nullptr);
    if (status < 0)
        return status;

    /* Options given here hold for this run: the settings file keeps its
     * own values. */
    OruSettings_SetRunOnly(settings, TRUE);
    for (const COMMAND_LINE_ARGUMENT_A& row : table)
    {
        if (!row.Name || !(row.Flags & COMMAND_LINE_ARGUMENT_PRESENT))
            continue;
        if (Is(row, "source-port") || Is(row, "target-port"))
            continue;
        Apply(settings, row);
    }
    /* Last, so that they win over the port of a host option. */
    if (const COMMAND_LINE_ARGUMENT_A* row = Found(table, "source-port"))
        Stored(OruSettings_SetSourcePort(settings, OruDecimal_Atoi(row->Value)), *row);
    if (const COMMAND_LINE_ARGUMENT_A* row = Found(table, "target-port"))
        OruSettings_SetTargetPort(settings, OruDecimal_Atoi(row->Value));
    OruSettings_SetRunOnly(settings, FALSE);
    return status;
}

namespace
{

bool IsShortForm(const char* argument, char letter)
{
    return argument && argument[0] == '-' && argument[1] == letter && argument[2] == '\0';
}

void PrintOptions(const OptionTable& table, FILE* out, bool advanced)
{
    for (const COMMAND_LINE_ARGUMENT_A& row : table)
    {
        if (!row.Name || ((row.Flags & COMMAND_LINE_ADVANCED) != 0) != advanced)
            continue;
        std::string name = std::string("--") + row.Name;
        if (row.Format)
            name += std::string(" ") + row.Format;
        if (row.Alias)
            name += std::string(", -") + row.Alias;
        std::fprintf(out, "  %-42s %s\n", name.c_str(), row.Text ? row.Text : "");
    }
}

void PrintUsage(const OptionTable& table, FILE* out)
{
    std::fprintf(out, "Usage: quor-oru [options]\n"
                      "       quor-oru config [options] propertyName [propertyValue]\n"
                      "       quor-oru install\n"
                      "\n"
                      "Options may be written with \"-\", \"--\" or no dash; a value is the "
                      "next argument;\nswitches also take the prefixes \"enable-\" and "
                      "\"disable-\".\n\n");
    PrintOptions(table, out, false);
    std::fprintf(out, "\nAdvanced options:\n");
    PrintOptions(table, out, true);
    std::fprintf(out, "\n\"quor-oru config --help\" and \"quor-oru install --help\" "
                      "describe the tools.\n");
}

/* Arguments the application reads besides the option table: a launch URL
 * ("quor:...") and the window-system options the GUI toolkit takes itself
 * (with one or two dashes), those of the second group with a value. */
constexpr const char* kToolkitSwitches[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};
constexpr const char* kToolkitValueOptions[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "style",  "stylesheet",
    "display",     "geometry",           "name",          "title"};

struct CheckState
{
    /* The argument the parser looked at last: the one it failed on. */
    int index = 0;
};

int SkipOwnArguments(void* context, int index, int argc, LPSTR* argv)
{
    static_cast<CheckState*>(context)->index = index;
    const char* argument = argv[index];
    if (!argument)
        return 0;
    if (strncasecmp(argument, "quor:", 5) == 0)
        return 1;
    if (argument[0] != '-')
        return 0;
    const char* name = argument + (argument[1] == '-' ? 2 : 1);
    for (const char* option : kToolkitSwitches)
    {
        if (strcmp(name, option) == 0)
            return 1;
    }
    for (const char* option : kToolkitValueOptions)
    {
        if (strcmp(name, option) == 0)
            return index + 1 < argc ? 2 : 0;
    }
    return 0;
}

} // namespace

int OruCommandLine_CheckArguments(int argc, char** argv, FILE* out)
{
    if (!out || argc < 2 || !argv)
        return 0;
    OptionTable table = FreshTable();
    CheckState state;
    /* The parser logs its own refusal; the user reads ours instead. */
    wLog* parserLog = OruWLog_Get("com.winpr.commandline");
    const DWORD parserLevel = parserLog ? WLog_GetLogLevel(parserLog) : WLOG_OFF;
    if (parserLog)
        (void)WLog_SetLogLevel(parserLog, WLOG_OFF);
    const int status = CommandLineParseArgumentsA(
        argc, argv, table.data(), kParseFlags & ~DWORD(COMMAND_LINE_IGN_UNKNOWN_KEYWORD), &state,
        SkipOwnArguments, nullptr);
    if (parserLog)
        (void)WLog_SetLogLevel(parserLog, parserLevel);
    if (status > COMMAND_LINE_ERROR || status <= COMMAND_LINE_ERROR_LAST)
        return 0;
    const char* argument = state.index > 0 && state.index < argc ? argv[state.index] : "";
    if (status == COMMAND_LINE_ERROR_NO_KEYWORD)
        std::fprintf(out, "quor-oru: unknown option \"%s\"\n\n", argument);
    else if (status == COMMAND_LINE_ERROR || status == COMMAND_LINE_ERROR_MISSING_VALUE ||
             status == COMMAND_LINE_ERROR_MISSING_ARGUMENT)
        std::fprintf(out, "quor-oru: the option \"%s\" needs a value\n\n", argument);
    else
        std::fprintf(out, "quor-oru: the option \"%s\" is not understood\n\n", argument);
    PrintUsage(table, out);
    return 2;
}

int OruCommandLine_PrintRequested(int argc, char** argv, FILE* out)
{
    if (!out || argc < 2 || !argv)
        return 0;
    OptionTable table = FreshTable();
    const int status = CommandLineParseArgumentsA(argc, argv, table.data(), kParseFlags, nullptr,
                                                  nullptr, nullptr);
    bool help = status == COMMAND_LINE_STATUS_PRINT_HELP;
    bool version = status == COMMAND_LINE_STATUS_PRINT_VERSION;
    for (int i = 1; i < argc; i++)
    {
        help = help || IsShortForm(argv[i], 'h');
        version = version || IsShortForm(argv[i], 'v');
    }
    if (help)
    {
        PrintUsage(table, out);
        return 1;
    }
    if (version)
    {
        std::fprintf(out, "quor-oru %s\n", OruVersion_GetString());
        return 1;
    }
    return 0;
}
