/*
 * Prints what the "quor" URL functions make of each line of standard
 * input, for the independent check in tests/url_protocol_peer_test.py. One
 * output line per input line, fields separated by tabs:
 *   created URL, key URL of the created URL, kind, target id, password, link
 * with "-" for a NULL result and kind 0 when the line is not a "quor" URL.
 */
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "core/url_protocol.h"

namespace
{

const char* OrDash(const char* text) { return text ? text : "-"; }

} // namespace

int main()
{
    std::string line;
    while (std::getline(std::cin, line))
    {
        char* created = OruUrlProtocol_CreateUrl(line.c_str());
        char* key = created ? OruUrlProtocol_CreateKeyUrl(created) : nullptr;
        OruUrlProtocol* record = nullptr;
        const bool parsed = OruUrlProtocol_Parse(&record, line.c_str()) == TRUE;
        printf("%s\t%s\t%d\t%s\t%s\t%s\n", OrDash(created), OrDash(key),
               parsed ? static_cast<int>(record->kind) : 0,
               OrDash(OruUrlProtocol_GetTargetId(record)),
               OrDash(OruUrlProtocol_GetPassword(record)), OrDash(OruUrlProtocol_GetLink(record)));
        OruUrlProtocol_Free(record);
        free(key);
        free(created);
    }
    return 0;
}
