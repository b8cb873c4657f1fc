/*
 * The layout of the settings object, shared by the two files that
 * implement it (settings.cpp, settings_accessors.cpp). Nothing else includes
 * this header: everyone else goes through the functions of settings.h and
 * settings_accessors.h.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <winpr/wtypes.h>

#include "utils/json.h"

struct oru_settings
{
    char* path = nullptr;             /* file last loaded or written; NULL before either */
    OruJsonValue* document = nullptr; /* the parsed document, never NULL */
    OruJsonValue* root = nullptr;     /* the document when it is an object, else NULL */
    char* invitationLink = nullptr;   /* next connection only, never stored */
    char* uniqueLink = nullptr;       /* next connection only, never stored */
    char* targetPassword = nullptr;   /* next connection only, never stored */
    int32_t authenticationType = 0;   /* 0 none chosen, 1 PFP, 2 SRP, 8 SRD */
    GUID bookmark{};                  /* nil for none */
    BOOL automatedMode = FALSE;
    BOOL restartNeeded = FALSE;
    /* The application's settings are read on the GUI thread and written by
     * the directory client's thread too: the path and the document are
     * read and changed only under this lock. */
    mutable std::recursive_mutex lock;
    /* Every text option value handed out, kept until the object is freed:
     * a caller's pointer stays valid when another thread changes the
     * option meanwhile. */
    mutable std::set<std::string, std::less<>> texts;
    /* Options the command line set for this run, each with the value the
     * document had before (a copy, or NULL when it had none): writing the
     * file puts those back. A later store of another value makes the option
     * the user's again. */
    std::map<std::string, OruJsonValue*> runOnly;
    bool runOnlyMode = false; /* the command line is being applied */
    /* The document as it was last read from or written to the file (the
     * file's values of run-only options), never NULL after creation:
     * writing compares the document with it and changes in the file as it
     * is now only what differs, so what another writer stored meanwhile
     * stays. */
    OruJsonValue* synced = nullptr;
};

/* Overwrites a secret text with zero bytes before it is freed or replaced;
 * the volatile writes keep the compiler from dropping them. NULL does
 * nothing. */
inline void OruSettings_WipeText(char* text)
{
    if (!text)
        return;
    for (volatile char* p = text; *p; p++)
        *p = '\0';
}
