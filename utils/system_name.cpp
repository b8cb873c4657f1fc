/*
 * User and computer names through the portability layer. Any thread.
 *
 * The platform layer does not report the needed size for every name kind, so
 * each name is fetched into a local buffer first and then handed over with
 * the size rules of the header.
 */
#include "utils/system_name.h"

#include <cstring>

#include <winpr/error.h>
#include <winpr/sspicli.h>
#include <winpr/sysinfo.h>

namespace
{

constexpr uint32_t kNameMax = 1024;

/* Copies name to the caller's buffer; on success *size is the length without
 * the NUL, on a short buffer it is the needed size with the NUL. */
BOOL HandOver(const char* name, char* buffer, uint32_t* size)
{
    const size_t length = strnlen(name, kNameMax - 1);
    if (!buffer || *size < length + 1)
    {
        *size = static_cast<uint32_t>(length + 1);
        SetLastError(ERROR_MORE_DATA);
        return FALSE;
    }
    memcpy(buffer, name, length);
    buffer[length] = '\0';
    *size = static_cast<uint32_t>(length);
    return TRUE;
}

} // namespace

BOOL GetUserNameExX(int nameFormat, char* buffer, uint32_t* size)
{
    if (!size)
        return FALSE;
    char name[kNameMax] = {};
    ULONG length = kNameMax;
    if (!GetUserNameExA(static_cast<EXTENDED_NAME_FORMAT>(nameFormat), name, &length))
        return FALSE;
    return HandOver(name, buffer, size);
}

BOOL GetComputerNameExX(int nameKind, char* buffer, uint32_t* size)
{
    if (!size)
        return FALSE;
    char name[kNameMax] = {};
    DWORD length = kNameMax;
    if (!GetComputerNameExA(static_cast<COMPUTER_NAME_FORMAT>(nameKind), name, &length))
        return FALSE;
    return HandOver(name, buffer, size);
}
