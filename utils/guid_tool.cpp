/*
 * guid_tool: command-line access to the GUID text conversions, so that an
 * independent implementation (the Python peer test in tests/) can check them
 * byte for byte. Single-threaded.
 *
 *   guid_tool tostr [--upper] <32 hex digits>...  prints the text form of
 *                                                 each value's 16 memory bytes
 *   guid_tool tobin <text>...                     prints each value's 16
 *                                                 memory bytes as 32 lower-case
 *                                                 hex digits, or "invalid"
 *
 * One output line per value, in order; several values per run keep a large
 * check from paying the process start-up once per value. Exit status: 0
 * success, 1 when tobin refused a text, 2 usage error (nothing printed).
 */
#include "utils/guid.h"
#include "utils/string.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{

int Usage()
{
    fprintf(stderr, "usage: guid_tool tostr [--upper] <32 hex digits>...\n"
                    "       guid_tool tobin <text>...\n");
    return 2;
}

bool IsHexDigits(const char* text, size_t count)
{
    if (strlen(text) != count)
        return false;
    for (size_t i = 0; i < count; i++)
    {
        if (OruString_HexDigitValue(text[i]) < 0)
            return false;
    }
    return true;
}

int ToString(int argc, char** argv)
{
    uint32_t flags = 0;
    std::vector<const char*> values;
    for (int i = 2; i < argc; i++)
    {
        if (strcmp(argv[i], "--upper") == 0)
            flags |= ORU_GUID_UPPER;
        else if (IsHexDigits(argv[i], 2 * sizeof(GUID)))
            values.push_back(argv[i]);
        else
            return Usage();
    }
    if (values.empty())
        return Usage();

    for (const char* hex : values)
    {
        /* The bytes go into the GUID exactly as they would lie in memory. */
        GUID guid;
        char text[ORU_GUID_STRING_SIZE];
        if (!OruString_HexToBin(hex, reinterpret_cast<uint8_t*>(&guid), sizeof(GUID)) ||
            !OruGuid_BinToStr(&guid, text, flags))
            return Usage();
        printf("%s\n", text);
    }
    return 0;
}

int ToBinary(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    int status = 0;
    for (int i = 2; i < argc; i++)
    {
        GUID guid;
        if (!OruGuid_StrToBin(argv[i], &guid))
        {
            printf("invalid\n");
            status = 1;
            continue;
        }
        char hex[2 * sizeof(GUID) + 1];
        if (!OruString_BinToHex(reinterpret_cast<const uint8_t*>(&guid), hex, sizeof(GUID), 0))
            return 1;
        printf("%s\n", hex);
    }
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return Usage();
    if (strcmp(argv[1], "tostr") == 0)
        return ToString(argc, argv);
    if (strcmp(argv[1], "tobin") == 0)
        return ToBinary(argc, argv);
    return Usage();
}
