// Engine assertions: a replaceable process-wide handler, message formatting and the
// ZEL_ASSERT macro. An engine assertion reports and carries on; it never stops the engine.
//
// Threads: ZEL_ASSERT and reportAssert may run on worker threads at once; the installed
// handler must cope. setAssertHandler is meant for the host's thread between steps.
// formatAssertMessage hands out a block from the C runtime (not the engine allocator, so that
// assertions keep working while the engine's allocator is being swapped); reportAssert frees it.
#pragma once

#include "zel.h"

// Null when condition holds; otherwise the printf-style text (cut at 255 characters; "" when
// format is null) as a heap copy that reportAssert releases.
char* formatAssertMessage(bool condition, const char* format = nullptr, ...) __attribute__((format(printf, 2, 3)));

// expression is the macro's parenthesised argument list, as "( cond, fmt, args )": the text
// from its second character up to the first comma (or without its last character when there
// is no comma) goes to the handler. A null message means the assertion held.
void reportAssert(const char* file, int32_t line, const char* expression, char* message);

// Prints "ASSERT %s:%d (%s) %s\n" to stdout and flushes.
void defaultAssertHandler(const char* file, int32_t line, const char* expression, const char* message, void* userData);

// ZEL_ASSERT(condition) or ZEL_ASSERT(condition, "format", args...).
#define ZEL_ASSERT(...) reportAssert(__FILE_NAME__, __LINE__, "( " #__VA_ARGS__ " )", formatAssertMessage(__VA_ARGS__))
