/*
 * Password generator and user-name helpers; see credentials.h.
 */
#include "auth/credentials.h"

#include <cstdlib>
#include <cstring>

#include "core/settings_accessors.h"
#include "utils/random.h"
#include "utils/secret.h"
#include "utils/string.h"

namespace
{

constexpr char kAlphabet[] = ORU_CREDENTIALS_ALPHABET;
static_assert(sizeof(kAlphabet) == 33, "the letters alphabet has 32 characters");

/* Bytes at or above this are drawn again for a digit, so that each digit
 * comes from exactly 25 byte values. */
constexpr unsigned kDigitLimit = 250;

/* Refills of the random pool a password may take; the chance of reaching
 * it with a working source is nil, so reaching it means the source is
 * broken. */
constexpr int kMaxRefills = 16;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

/* Fills out[0..length) with random characters of the set. */
bool DrawCharacters(char* out, size_t length, bool letters)
{
    unsigned char pool[64];
    size_t next = sizeof(pool);
    int refills = 0;
    bool ok = true;
    for (size_t i = 0; i < length && ok; i++)
    {
        for (;;)
        {
            if (next == sizeof(pool))
            {
                if (refills++ == kMaxRefills || !OruRandom_Bytes(pool, sizeof(pool)))
                {
                    ok = false;
                    break;
                }
                next = 0;
            }
            const unsigned byte = pool[next++];
            if (letters)
            {
                out[i] = kAlphabet[byte & 31u];
                break;
            }
            if (byte < kDigitLimit)
            {
                out[i] = static_cast<char>('0' + byte % 10u);
                break;
            }
        }
    }
    OruSecret_Wipe(pool, sizeof(pool));
    return ok;
}

/* Whether password fits the character set: letters need 1 to 32 characters
 * with one that is not a digit, digits 1 to 32 digits only. */
bool FitsCharSet(const char* password, size_t length, bool letters)
{
    if (length < 1 || length > ORU_CREDENTIALS_MAX_LENGTH)
        return false;
    const bool numeric = OruCredentials_IsNumeric(password, length) == 1;
    return letters ? !numeric : numeric;
}

} // namespace

int OruCredentials_GeneratePassword(char* buffer, size_t length, BOOL letters)
{
    if (!buffer || length < 1 || length > ORU_CREDENTIALS_MAX_LENGTH)
        return 0;
    char drawn[ORU_CREDENTIALS_MAX_LENGTH];
    const bool ok = DrawCharacters(drawn, length, letters != FALSE);
    if (ok)
    {
        memcpy(buffer, drawn, length);
        buffer[length] = '\0';
    }
    OruSecret_Wipe(drawn, sizeof(drawn));
    return ok ? 1 : 0;
}

int OruCredentials_IsNumeric(const char* text, size_t length)
{
    if (!text || length < 1 || length > ORU_CREDENTIALS_MAX_LENGTH)
        return 0;
    for (size_t i = 0; i < length; i++)
    {
        if (!IsDigit(text[i]))
            return 0;
    }
    return 1;
}

int OruCredentials_UpdatePassword(OruSettings* settings, BOOL force)
{
    if (!settings)
        return 0;
    if (OruSettings_GetPersonalPasswordType(settings) != 0)
        return 1;

    const char* current = OruSettings_GetPersonalPassword(settings);
    const size_t currentLength = current ? strlen(current) : 0;
    int32_t configured = OruSettings_GetGeneratedPasswordLength(settings);
    if (configured < 1 || configured > ORU_CREDENTIALS_MAX_LENGTH)
        configured = ORU_CREDENTIALS_DEFAULT_LENGTH;
    const size_t length = static_cast<size_t>(configured);
    const bool letters = OruSettings_GetGeneratedPasswordCharSet(settings) != 0;

    if (currentLength == length && !force && OruSettings_GetGeneratedPasswordReuse(settings) &&
        FitsCharSet(current, currentLength, letters))
        return 1;

    char password[ORU_CREDENTIALS_MAX_LENGTH + 1];
    int result = 0;
    if (OruCredentials_GeneratePassword(password, length, letters ? TRUE : FALSE) == 1)
        result = OruSettings_SetPersonalPassword(settings, password) == 0 ? 1 : 0;
    OruSecret_Wipe(password, sizeof(password));
    return result;
}

int OruCredentials_QualifyUsername(const char* user, const char* domain, char** out)
{
    if (!user || !*user || !out)
        return 0;
    char* text = nullptr;
    if (domain && *domain)
    {
        const char* parts[] = {domain, user};
        text = OruString_Join(parts, 2, '\\');
    }
    else
    {
        text = strdup(user);
    }
    if (!text)
        return 0;
    *out = text;
    return 1;
}

int OruCredentials_ParseUsername(const char* text, char** user, char** domain)
{
    if (user)
        *user = nullptr;
    if (domain)
        *domain = nullptr;
    if (!text || !user || !domain)
        return 0;

    const char* backslash = strchr(text, '\\');
    char* newUser = strdup(backslash ? backslash + 1 : text);
    char* newDomain =
        backslash ? OruString_Strndup(text, static_cast<size_t>(backslash - text)) : strdup("");
    if (!newUser || !newDomain)
    {
        free(newUser);
        free(newDomain);
        return 0;
    }
    *user = newUser;
    *domain = newDomain;
    return 1;
}
