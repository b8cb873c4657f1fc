/*
 * The configuration tool; see config.h.
 */
#include "core/config.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "core/app.h"
#include "core/settings.h"
#include "utils/file.h"
#include "utils/guid.h"
#include "utils/json.h"
#include "utils/log_macros.h"
#include "utils/string.h"

#define TAG "OruConfig"

struct oru_config
{
    BOOL verbose = FALSE;
    char error[1024] = {};
    int operation = ORU_CONFIG_OP_NONE;
    std::string name;
    bool hasName = false;
    std::string value;
    bool hasValue = false;
    int type = ORU_CONFIG_TYPE_UNKNOWN;
    BOOL global = FALSE;
    GUID pipe = {};
    BOOL ownsDocuments = TRUE;
    /* A request of a listen session, not the tool's own command line. */
    bool request = false;
    /* The command line was refused in a way the usage explains. */
    bool showUsage = false;
    std::string userPath;
    OruJsonValue* userDocument = nullptr;
    std::string globalPath;
    OruJsonValue* globalDocument = nullptr;
};

namespace
{

std::atomic<OruConfigListenFn> g_listen{nullptr};

void SetError(OruConfig* config, const char* format, ...) __attribute__((format(printf, 2, 3)));

void SetError(OruConfig* config, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vsnprintf(config->error, sizeof(config->error), format, args);
    va_end(args);
}

void PrintUsage();

void PrintError(const OruConfig* config)
{
    if (config->verbose && config->error[0])
        printf("%s\n", config->error);
    if (config->verbose && config->showUsage)
    {
        printf("\n");
        PrintUsage();
    }
}

void PrintUsage()
{
    printf("Usage: quor-oru config [options] propertyName [propertyValue]\n");
    printf("%-15s\t%s\n", "propertyName:", "Property name");
    printf("%-15s\t%s\n", "propertyValue:",
           "Property value. If a value is specified, the property will be set to that value "
           "(SET). If no value is specified, the current value will be printed (GET). Can't be "
           "used with --unset");
    printf("options:\n");
    printf("\t%-15s\t%s\n", "--global", "Use global config file rather than user config file.");
    printf("\t%-15s\t%s\n", "--type <TYPE>",
           "Property value type : int, bool or str are supported.");
    printf("\t%-15s\t%s\n", "--unset", "Remove the property name from the config file.");
    printf("\t%-15s\t%s\n", "--listen <NAMED_PIPE_NAME>", "Open the named pipe and read on it.");
    printf("\t%-15s\t%s\n", "--help", "Print help.");
    printf("\n");
}

bool StartsWithDashes(const char* text) { return strncmp(text, "--", 2) == 0; }

bool IsHelp(const char* text)
{
    return strcmp(text, "--help") == 0 || strcmp(text, "--?") == 0 || strcmp(text, "-h") == 0 ||
           strcmp(text, "-?") == 0;
}

/* Parses into config; false with the error text set. */
bool Parse(OruConfig* config, int argc, char** argv, int first)
{
    /* A help option anywhere asks for the usage and nothing else (after a
     * name it would otherwise be taken for the value). */
    for (int i = first; i < argc && argv[i]; i++)
    {
        if (IsHelp(argv[i]))
        {
            config->operation = ORU_CONFIG_OP_HELP;
            return true;
        }
    }
    int at = first;
    for (; at < argc && argv[at] && StartsWithDashes(argv[at]); at++)
    {
        const char* option = argv[at];
        if (strcmp(option, "--global") == 0)
            config->global = TRUE;
        else if (strcmp(option, "--unset") == 0)
            config->operation = ORU_CONFIG_OP_UNSET;
        else if (strcmp(option, "--listen") == 0)
        {
            config->operation = ORU_CONFIG_OP_LISTEN;
            if (at + 1 >= argc || !argv[at + 1])
            {
                SetError(config, "Invalid command line. The pipe name is missing.");
                return false;
            }
            if (!OruGuid_StrToBin(argv[++at], &config->pipe))
            {
                SetError(config, "Invalid command line. Invalid pipe name.");
                return false;
            }
        }
        else if (strcmp(option, "--type") == 0)
        {
            if (at + 1 >= argc || !argv[at + 1])
            {
                SetError(config,
                         "Invalid command line. Type is missing. int, bool or str are supported.");
                return false;
            }
            const char* type = argv[++at];
            if (strcasecmp(type, "int") == 0)
                config->type = ORU_CONFIG_TYPE_INT;
            else if (strcasecmp(type, "bool") == 0)
                config->type = ORU_CONFIG_TYPE_BOOL;
            else if (strcasecmp(type, "str") == 0)
                config->type = ORU_CONFIG_TYPE_STR;
            else
            {
                SetError(config, "Invalid type: %s. Only int, bool and str are supported", type);
                return false;
            }
        }
        /* Other options beginning with "--" are skipped. */
    }
    if (config->operation == ORU_CONFIG_OP_LISTEN || config->operation == ORU_CONFIG_OP_HELP)
        return true;
    if (at < argc && argv[at])
    {
        const char* known = OruSettings_GetOptionNameSensitive(argv[at]);
        config->name = known ? known : argv[at];
        config->hasName = true;
        const int type = OruSettings_GetOptionType(argv[at]);
        if (type > 0)
            config->type = type;
        if (at + 1 < argc && argv[at + 1])
        {
            config->value = argv[at + 1];
            config->hasValue = true;
        }
    }
    if (config->operation == ORU_CONFIG_OP_UNSET && (!config->hasName || config->hasValue))
    {
        SetError(config, "Invalid command line. A property name has to be specified and the "
                         "property value can't be specified.");
        return false;
    }
    if (config->operation == ORU_CONFIG_OP_NONE)
    {
        if (!config->hasName)
        {
            SetError(config, "Invalid command line. No operation has to be processed.");
            config->showUsage = true;
            return false;
        }
        config->operation = config->hasValue ? ORU_CONFIG_OP_SET : ORU_CONFIG_OP_GET;
    }
    return true;
}

/* Loads the chosen document unless loaded; its root object or NULL. */
OruJsonValue* LoadDocument(OruConfig* config)
{
    std::string& path = config->global ? config->globalPath : config->userPath;
    OruJsonValue*& document = config->global ? config->globalDocument : config->userDocument;
    if (!document)
    {
        OruApp* app = OruApp_Get();
        const char* file = OruApp_GetConfigFileEx(app, config->global ? ORU_APP_SYSTEM : 0);
        path = file ? file : "";
        OruApp_Release();
        if (path.empty())
        {
            SetError(config, "Can't get the root object in the JSON file.");
            return nullptr;
        }
        if (OruFile_Exists(path.c_str()))
        {
            document = OruJson_ParseFile(path.c_str(), ORU_JSON_COMMENTS);
            if (!document)
            {
                SetError(config, "Json file \"%s\" can't be loaded", path.c_str());
                return nullptr;
            }
        }
        else
        {
            char* folder = OruFile_Dir(path.c_str());
            const bool made = folder && OruFile_MakePath(folder, nullptr, TRUE);
            if (!made)
                SetError(config, "The folder \"%s\" can't be created", folder ? folder : "");
            free(folder);
            if (!made)
                return nullptr;
            document = OruJson_NewObject();
        }
    }
    if (OruJson_Type(document) != ORU_JSON_OBJECT)
    {
        SetError(config, "Can't get the root object in the JSON file.");
        return nullptr;
    }
    return document;
}

bool SaveDocuments(OruConfig* config)
{
    struct
    {
        const std::string& path;
        OruJsonValue* document;
        uint32_t flags;
    } files[] = {{config->userPath, config->userDocument, ORU_FILE_PRIVATE},
                 {config->globalPath, config->globalDocument, 0}};
    for (const auto& file : files)
    {
        if (!file.document || file.path.empty())
            continue;
        if (!OruJson_SerializeToFile(file.document, file.path.c_str(), ORU_JSON_PRETTY, file.flags))
        {
            SetError(config, "The file \"%s\" can't be saved", file.path.c_str());
            return false;
        }
    }
    return true;
}

int Set(OruConfig* config, OruJsonValue* root)
{
    const char* name = config->name.c_str();
    const char* value = config->value.c_str();
    int stored = -1;
    if (config->type == ORU_CONFIG_TYPE_INT)
    {
        long number = 0;
        if (!OruString_ConvertToLong(value, &number))
        {
            SetError(config, "Invalid int value : %s", value);
            return -1;
        }
        stored = OruJson_ObjectDotSetInteger(root, name, number);
    }
    else if (config->type == ORU_CONFIG_TYPE_BOOL)
    {
        if (strcasecmp(value, "true") != 0 && strcasecmp(value, "false") != 0)
        {
            SetError(config, "Invalid bool value: %s. It has to be true or false", value);
            return -1;
        }
        stored = OruJson_ObjectDotSetBoolean(root, name, strcasecmp(value, "true") == 0);
    }
    else
        stored = OruJson_ObjectDotSetString(root, name, value);
    if (stored != 1)
    {
        SetError(config, "The set operation failed. (optionName = %s)", name);
        return -1;
    }
    return 0;
}

int Get(OruConfig* config, const OruJsonValue* root)
{
    const char* name = config->name.c_str();
    const OruJsonValue* value = OruJson_ObjectDotGet(root, name);
    /* On the command line a name that neither the option table nor the
     * file knows ("config list") is most likely not meant as a property:
     * say so and show what the tool does. */
    if (!value && !config->request && !OruSettings_GetOptionNameSensitive(name))
    {
        SetError(config, "Unknown property: %s. It is neither a known option nor set in the file.",
                 name);
        config->showUsage = true;
        return -1;
    }
    if (config->type == ORU_CONFIG_TYPE_INT)
    {
        int64_t number = 0;
        if (OruJson_Type(value) != ORU_JSON_NUMBER || !OruJson_GetInt64(value, &number))
            number = 0;
        if (config->verbose)
            printf("%d\n", static_cast<int>(number));
        return 0;
    }
    if (config->type == ORU_CONFIG_TYPE_BOOL)
    {
        const int flag = OruJson_GetBoolean(value);
        if (flag < 0)
        {
            SetError(config, "The get operation failed. (optionName=%s)", name);
            return -1;
        }
        if (config->verbose)
            printf("%s\n", flag ? "true" : "false");
        return 0;
    }
    const char* text = OruJson_Type(value) == ORU_JSON_STRING ? OruJson_GetString(value) : nullptr;
    if (text && config->verbose)
        printf("%s\n", text);
    return 0;
}

/* The words of a request: runs of spaces give no empty words, the text after
 * the last space is always a word. */
std::vector<std::string> SplitWords(const std::string& text)
{
    std::vector<std::string> words;
    size_t start = 0;
    for (;;)
    {
        const size_t space = text.find(' ', start);
        if (space == std::string::npos)
        {
            words.push_back(text.substr(start));
            return words;
        }
        if (space > start)
            words.push_back(text.substr(start, space - start));
        start = space + 1;
    }
}

/* The request's words with the value of a secret property masked. */
std::string Describe(const std::vector<std::string>& words)
{
    std::string out;
    bool named = false;
    bool secret = false;
    for (size_t i = 0; i < words.size(); i++)
    {
        const std::string& word = words[i];
        std::string shown = word;
        if (word.rfind("--", 0) == 0)
        {
            if ((word == "--type" || word == "--listen") && i + 1 < words.size())
                shown += " " + words[++i];
        }
        else if (!named)
        {
            named = true;
            secret = OruConfig_IsSecretName(word.c_str());
        }
        else if (secret)
            shown = "***";
        out += (out.empty() ? "" : " ") + shown;
    }
    return out;
}

} // namespace

void OruConfig_SetListen(OruConfigListenFn listen) { g_listen.store(listen); }

OruConfig* OruConfig_New(BOOL verbose, int argc, char** argv, int first)
{
    auto* config = new (std::nothrow) OruConfig();
    if (!config)
        return nullptr;
    config->verbose = verbose;
    if (!argv || first < 0 || !Parse(config, argc, argv, first))
    {
        PrintError(config);
        ORU_WLOG_DBG(TAG, "%s", config->error);
        OruConfig_Free(config);
        return nullptr;
    }
    return config;
}

int OruConfig_Process(OruConfig* config, BOOL save)
{
    if (!config)
        return -1;
    config->error[0] = '\0';
    int result = -1;
    if (config->operation == ORU_CONFIG_OP_HELP)
    {
        if (config->verbose)
            PrintUsage();
        return 1;
    }
    if (config->operation == ORU_CONFIG_OP_LISTEN)
    {
        const OruConfigListenFn listen = g_listen.load();
        if (listen)
            result = listen(config, &config->pipe);
        else
            SetError(config, "The named pipe can't be opened.");
        if (result < 0)
            PrintError(config);
        return result;
    }
    OruJsonValue* root = LoadDocument(config);
    if (root)
    {
        switch (config->operation)
        {
        case ORU_CONFIG_OP_SET:
            result = Set(config, root);
            break;
        case ORU_CONFIG_OP_UNSET:
            result = OruJson_ObjectDotRemove(root, config->name.c_str()) == 1 ? 0 : -1;
            if (result < 0)
                SetError(config, "The unset operation failed. (optionName=%s).",
                         config->name.c_str());
            break;
        case ORU_CONFIG_OP_GET:
            result = Get(config, root);
            break;
        default:
            SetError(config, "Invalid command line. No operation has to be processed.");
            break;
        }
        if (result == 0 && save && config->operation != ORU_CONFIG_OP_GET)
            result = SaveDocuments(config) ? 1 : -1;
    }
    if (result < 0)
        PrintError(config);
    return result;
}

void OruConfig_Free(OruConfig* config)
{
    if (!config)
        return;
    if (config->ownsDocuments)
    {
        OruJson_Free(config->userDocument);
        OruJson_Free(config->globalDocument);
    }
    delete config;
}

int OruConfig_GetOperation(const OruConfig* config) { return config ? config->operation : 0; }
int OruConfig_GetValueType(const OruConfig* config) { return config ? config->type : 0; }
const char* OruConfig_GetName(const OruConfig* config)
{
    return config && config->hasName ? config->name.c_str() : nullptr;
}
const char* OruConfig_GetValue(const OruConfig* config)
{
    return config && config->hasValue ? config->value.c_str() : nullptr;
}
BOOL OruConfig_IsGlobal(const OruConfig* config) { return config && config->global; }
const char* OruConfig_GetError(const OruConfig* config) { return config ? config->error : nullptr; }
BOOL OruConfig_IsVerbose(const OruConfig* config) { return config && config->verbose; }

BOOL OruConfig_IsSecretName(const char* name)
{
    return name &&
           (strcasestr(name, "pass") || strcasestr(name, "token") || strcasestr(name, "key"));
}

BOOL OruConfig_HandleRequest(OruConfig* config, const uint8_t* data, size_t length)
{
    if (!config)
        return FALSE;
    if (length == 0)
        return SaveDocuments(config);
    /* The last byte is the request's end (its NUL). */
    std::string text(reinterpret_cast<const char*>(data), length - 1);
    text = text.substr(0, strnlen(text.c_str(), text.size()));
    const std::vector<std::string> words = SplitWords(text);
    if (config->verbose)
        printf("received: %s\n", Describe(words).c_str());
    if (words.size() > ORU_CONFIG_MAX_REQUEST_WORDS)
        return FALSE;
    std::vector<char*> argv;
    for (const std::string& word : words)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    OruConfig* request =
        OruConfig_New(config->verbose, static_cast<int>(words.size()), argv.data(), 0);
    if (!request)
        return FALSE;
    request->request = true;
    BOOL ok = FALSE;
    /* Listening or help inside a listen session is refused. */
    if (request->operation != ORU_CONFIG_OP_LISTEN && request->operation != ORU_CONFIG_OP_HELP)
    {
        request->ownsDocuments = FALSE;
        request->userPath = config->userPath;
        request->userDocument = config->userDocument;
        request->globalPath = config->globalPath;
        request->globalDocument = config->globalDocument;
        ok = OruConfig_Process(request, FALSE) >= 0;
        config->userPath = request->userPath;
        config->userDocument = request->userDocument;
        config->globalPath = request->globalPath;
        config->globalDocument = request->globalDocument;
    }
    OruConfig_Free(request);
    return ok;
}
