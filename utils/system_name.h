/*
 * The user and computer names as the core asks for them: the caller passes a
 * buffer and the address of its size in characters; when the buffer is too
 * small the size receives the needed size and the last error is 234 (more
 * data). Any thread.
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

/* Computer-name kinds the core uses. */
#define ORU_COMPUTER_NAME_NETBIOS 0
#define ORU_COMPUTER_NAME_PHYSICAL_NETBIOS 4
#define ORU_COMPUTER_NAME_PHYSICAL_DNS_FULLY_QUALIFIED 7

/* User-name format the core uses (the login name). */
#define ORU_USER_NAME_SAM_COMPATIBLE 2

/* TRUE when the user name in the given format was written to buffer. */
ORU_MUST_CHECK BOOL GetUserNameExX(int nameFormat, char* buffer, uint32_t* size);

/* TRUE when the computer name of the given kind was written to buffer. */
ORU_MUST_CHECK BOOL GetComputerNameExX(int nameKind, char* buffer, uint32_t* size);
