/*
 * The table of fuzz targets that the replay driver (fuzz/replay_main.cpp)
 * runs; fuzz/CMakeLists.txt generates it from the targets it builds.
 */
#pragma once

#include <cstddef>
#include <cstdint>

struct OruFuzzTarget
{
    const char* name;
    int (*run)(const uint8_t* data, size_t size);
};

/* Ends with a record whose name is NULL. */
extern const OruFuzzTarget kOruFuzzTargets[];
