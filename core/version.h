/*
 * The product version in its two forms and the peer-version check. The long
 * form (2020.1.7) is shown to users and logged at start-up; the short form
 * (20.1.7, packed 200107) is the one peers exchange in their handshake.
 * Packing: major * 10000 + minor * 100 + patch. The numbers come from the
 * project version of the build. Any thread; nothing here keeps state.
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

/* Short form parts: 20, 1 and 7. */
uint8_t OruVersion_GetMajor(void);
uint8_t OruVersion_GetMinor(void);
uint8_t OruVersion_GetPatch(void);

/* Stores the short form's parts through the pointers that are not NULL and
 * returns the packed short form (200107). */
uint32_t OruVersion_Get(uint8_t* major, uint8_t* minor, uint8_t* patch);

/* Stores the long form's parts (2020, 1, 7) through the pointers that are
 * not NULL and returns the packed long form (20200107). */
uint64_t OruVersion_Get64(uint16_t* major, uint16_t* minor, uint16_t* patch);

/* The long form as text: "2020.1.7". */
const char* OruVersion_GetString(void);

/* The long form's major part of a short form's one (a peer's, from its
 * handshake): the year within this build's century, 20 giving 2020. Users
 * see every version in the long form. */
uint16_t OruVersion_LongMajor(uint8_t major);

/* major * 10000 + minor * 100 + patch, in 32 and in 64 bits. */
uint32_t OruVersion_Make(uint32_t major, uint32_t minor, uint32_t patch);
uint64_t OruVersion_Make64(uint64_t major, uint64_t minor, uint64_t patch);

/* Splits a packed number into number / 10000, (number % 10000) / 100 and
 * number % 100, each cut to a byte, through the pointers that are not
 * NULL. */
void OruVersion_Split(uint32_t number, uint8_t* major, uint8_t* minor, uint8_t* patch);

/* TRUE when the peer's packed short version is above 20299 (compared
 * unsigned) or the unattended flag is FALSE: unattended sharing refuses
 * older peers. The own version is not consulted. */
ORU_MUST_CHECK BOOL OruVersion_CheckCompatibility(uint32_t peerVersion, uint32_t ownVersion,
                                                  BOOL unattended);
