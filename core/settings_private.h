/*
 * The layout of the settings object, shared by the two files that
 * implement it (settings.cpp, settings_accessors.cpp). Nothing else includes
 * this header: everyone else goes through the functions of settings.h and
 * settings_accessors.h.
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/json.h"

struct oru_settings
{
    char* path;                 /* file last loaded or written; NULL before either */
    OruJsonValue* document;     /* the parsed document, never NULL */
    OruJsonValue* root;         /* the document when it is an object, else NULL */
    char* invitationLink;       /* next connection only, never stored */
    char* uniqueLink;           /* next connection only, never stored */
    char* targetPassword;       /* next connection only, never stored */
    int32_t authenticationType; /* 0 none chosen, 1 PFP, 2 SRP, 8 SRD */
    GUID bookmark;              /* nil for none */
    BOOL automatedMode;
    BOOL restartNeeded;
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
