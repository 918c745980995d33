/*
 * Formats diagnostic text for stdout and numbers for dumps. Number strings are packed one after
 * another into a static ring, so several results can be used together.
 */
#include "core/engineLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

void engineLog(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::fputs(text, stdout);
}

const char* formatNumber(double value) {
    static char ring[4096];
    static size_t next = 0;
    // Restarting above 3840 keeps each string contiguous, as it never runs past the ring's end.
    if (next > 3840) next = 0;
    char plain[64];
    std::snprintf(plain, sizeof plain, "%0.16g", value);
    // Each e becomes four characters, so the worst case is well under the 256 bytes left.
    char* out = ring + next;
    size_t n = 0;
    for (const char* p = plain; *p; ++p) {
        if (*p == 'e' || *p == 'E') {
            std::memcpy(out + n, " 10^", 4);
            n += 4;
        } else {
            out[n++] = *p;
        }
    }
    out[n] = '\0';
    next += n + 1;
    return out;
}
