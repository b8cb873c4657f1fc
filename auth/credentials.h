/*
 * Passwords and user names: the generator of the sharer's personal password
 * (the password a viewer proves with SRP unless the user chose their own),
 * of invitation passwords and of the OAuth code verifier, and the two
 * helpers that qualify a user name with a domain ("DOMAIN\user") and split
 * a qualified name again. The main window calls OruCredentials_UpdatePassword
 * when it shows the password and, forced, when the generated password is
 * reset after use.
 *
 * Random characters come from the program's one secure source
 * (utils/random.h): the letters set draws from the 32 characters of
 * ORU_CREDENTIALS_ALPHABET, one byte each (byte AND 31); the digits set draws
 * "0" to "9" without bias (bytes of 250 and above are drawn again).
 *
 * Settings read (the user's settings): PersonalPasswordType (0: generated),
 * PersonalPassword, GeneratedPasswordLength, GeneratedPasswordReuse,
 * GeneratedPasswordCharSet (1 letters and digits, 0 digits only).
 *
 * Threads: any thread; the settings object under its own one-thread rule.
 * Nothing here logs; temporary random bytes are wiped.
 *
 * Results: 1 or 0.
 */
#pragma once

#include <cstddef>

#include <winpr/wtypes.h>

#include "core/settings.h"
#include "utils/attributes.h"

/* The letters-and-digits alphabet, in draw order (no l, no o). */
#define ORU_CREDENTIALS_ALPHABET "23456789abcdefghjkimnpqrstuvwxyz"

/* Longest password the generator makes. */
#define ORU_CREDENTIALS_MAX_LENGTH 32

/* Length used when GeneratedPasswordLength lies outside 1 to 32. */
#define ORU_CREDENTIALS_DEFAULT_LENGTH 6

/* Writes length random characters and a NUL into buffer (length + 1 bytes);
 * letters TRUE draws from ORU_CREDENTIALS_ALPHABET, FALSE from the digits.
 * 0 without writing anything for a NULL buffer, a length outside 1 to 32 or
 * a failure of the random source. */
ORU_MUST_CHECK int OruCredentials_GeneratePassword(char* buffer, size_t length, BOOL letters);

/* 1 when length is 1 to 32 and the first length characters of text are all
 * ASCII digits (a shorter text fails at its NUL); 0 otherwise and for NULL. */
ORU_MUST_CHECK int OruCredentials_IsNumeric(const char* text, size_t length);

/* Makes a new personal password when one is due: never when
 * PersonalPasswordType is not 0; otherwise unless the current one has the
 * configured length, reuse is on, force is FALSE and it fits the character
 * set (letters: 1 to 32 characters, at least one not a digit; digits: 1 to
 * 32 digits). A configured length outside 1 to 32 counts as 6. 1 when
 * nothing was due or the new password is stored; 0 when the settings are
 * NULL or a due password could not be generated or stored (the old one
 * stays). */
ORU_MUST_CHECK int OruCredentials_UpdatePassword(OruSettings* settings, BOOL force);

/* *out receives a new text: "domain\user" for a non-empty domain, a copy of
 * user for a NULL or empty one (free() it). 0 for a NULL or empty user, a
 * NULL out or a failed allocation; *out is then untouched. */
ORU_MUST_CHECK int OruCredentials_QualifyUsername(const char* user, const char* domain, char** out);

/* Sets *user and *domain to NULL, then splits text at its first backslash:
 * *domain a new copy of what precedes it, *user of what follows (empty
 * when the backslash ends the text). Without a backslash *user is a copy of
 * text and *domain a new empty text. Free both with free(). 0 for a NULL
 * argument or a failed allocation (both outs then NULL). */
ORU_MUST_CHECK int OruCredentials_ParseUsername(const char* text, char** user, char** domain);
