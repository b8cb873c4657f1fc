/*
 * The executable that carries the precompiled headers of the test
 * executables; it holds no test of its own.
 */
#include <gtest/gtest.h>
