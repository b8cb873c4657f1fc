/*
 * The product version, from the project version that the build passes in
 * (ORU_VERSION_MAJOR, ORU_VERSION_MINOR, ORU_VERSION_PATCH and
 * ORU_VERSION_STRING). Any thread.
 */
#include "core/version.h"

#if !defined(ORU_VERSION_MAJOR) || !defined(ORU_VERSION_MINOR) || !defined(ORU_VERSION_PATCH) ||   \
    !defined(ORU_VERSION_STRING)
#error "the build passes the project version to this file"
#endif

/* The short form's major part is the year within its century. */
static_assert(ORU_VERSION_MAJOR >= 2000 && ORU_VERSION_MAJOR < 2100, "major is a year");
static_assert(ORU_VERSION_MINOR < 100 && ORU_VERSION_PATCH < 100, "minor and patch fit two digits");

uint8_t OruVersion_GetMajor(void) { return uint8_t(ORU_VERSION_MAJOR % 100); }

uint8_t OruVersion_GetMinor(void) { return uint8_t(ORU_VERSION_MINOR); }

uint8_t OruVersion_GetPatch(void) { return uint8_t(ORU_VERSION_PATCH); }

uint32_t OruVersion_Get(uint8_t* major, uint8_t* minor, uint8_t* patch)
{
    if (major)
        *major = OruVersion_GetMajor();
    if (minor)
        *minor = OruVersion_GetMinor();
    if (patch)
        *patch = OruVersion_GetPatch();
    return OruVersion_Make(OruVersion_GetMajor(), OruVersion_GetMinor(), OruVersion_GetPatch());
}

uint64_t OruVersion_Get64(uint16_t* major, uint16_t* minor, uint16_t* patch)
{
    if (major)
        *major = ORU_VERSION_MAJOR;
    if (minor)
        *minor = ORU_VERSION_MINOR;
    if (patch)
        *patch = ORU_VERSION_PATCH;
    return OruVersion_Make64(ORU_VERSION_MAJOR, ORU_VERSION_MINOR, ORU_VERSION_PATCH);
}

const char* OruVersion_GetString(void) { return ORU_VERSION_STRING; }

uint16_t OruVersion_LongMajor(uint8_t major)
{
    return uint16_t(ORU_VERSION_MAJOR / 100 * 100 + major);
}

uint32_t OruVersion_Make(uint32_t major, uint32_t minor, uint32_t patch)
{
    return major * 10000u + minor * 100u + patch;
}

uint64_t OruVersion_Make64(uint64_t major, uint64_t minor, uint64_t patch)
{
    return major * 10000u + minor * 100u + patch;
}

void OruVersion_Split(uint32_t number, uint8_t* major, uint8_t* minor, uint8_t* patch)
{
    if (major)
        *major = uint8_t(number / 10000u);
    if (minor)
        *minor = uint8_t((number % 10000u) / 100u);
    if (patch)
        *patch = uint8_t(number % 100u);
}

BOOL OruVersion_CheckCompatibility(uint32_t peerVersion, uint32_t ownVersion, BOOL unattended)
{
    (void)ownVersion;
    return (peerVersion > 20299u || !unattended) ? TRUE : FALSE;
}
