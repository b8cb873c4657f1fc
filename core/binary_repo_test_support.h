/*
 * Test hook of the package repository (core/binary_repo.h): gives a
 * repository another operating system and architecture, so that tests can
 * reach the rows of other platforms and the cases without a row. Tests
 * only; the product never calls it.
 */
#pragma once

#include <cstdint>

#include "core/binary_repo.h"

/* Sets the ids that OruBinaryRepo_GetPackage looks rows up with. Packages
 * made before keep their own. NULL does nothing. */
void OruBinaryRepo_SetPlatformForTesting(OruBinaryRepo* repo, uint8_t osId, uint8_t archId);
