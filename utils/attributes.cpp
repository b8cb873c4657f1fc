/*
 * The failure path of ORU_ASSERT. It writes straight to standard error rather
 * than through the logging facility, so that an assertion that fails inside
 * logging, or before logging is set up, is still reported. Any thread.
 */
#include "utils/attributes.h"

#include <cstdio>
#include <cstdlib>

void OruAssert_Fail(const char* file, int line, const char* condition)
{
    fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, condition);
    fflush(stderr);
    abort();
}
