/*
 * Result and assert conventions of the whole code base, for every library's
 * public headers. ORU_MUST_CHECK goes before a function whose result the
 * caller must look at: a status, a success flag or a new object; ignoring it
 * is then a compiler warning, and a caller that really means to ignore it
 * says so with a (void) cast and a reason. ORU_ASSERT checks what a
 * programmer promised (an argument the caller controls, an internal state
 * the code keeps), never what a peer, a file or a user sends; it stays on in
 * every build, unlike the portability layer's assert, which compiles to
 * nothing in the version linked here. Usable from any thread.
 */
#pragma once

#define ORU_MUST_CHECK [[nodiscard]]

/* Writes "<file>:<line>: assertion failed: <condition>" to standard error
 * and aborts. Called by ORU_ASSERT only. */
[[noreturn]] void OruAssert_Fail(const char* file, int line, const char* condition);

/* Evaluates cond once; when it is false, reports it and aborts. */
#define ORU_ASSERT(cond)                                                                           \
    (__builtin_expect(static_cast<bool>(cond), 1) ? static_cast<void>(0)                           \
                                                  : OruAssert_Fail(__FILE__, __LINE__, #cond))
