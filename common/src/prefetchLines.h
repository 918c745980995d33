// Cache-line fetch hints for records a walk will read soon.
//
// No ownership: the functions only hint; nothing is read, and a hint on an address that is not
// mapped is dropped by the processor, not faulted. Threads: any.
#pragma once

#include <cstddef>

// Opens every function made only of fetch hints and the loads that find their addresses. GCC
// counts __builtin_prefetch as having no effect, so such a function passes for pure and each call
// of it that is not inlined is deleted with its hints: the record fetches of the contact update,
// the fills, the corrections and the linking never ran. The empty volatile statement is an effect
// the compiler must keep; it emits no instruction and orders no memory access.
inline void keepFetchHints() { asm volatile(""); }

// Starts fetching every 64-byte cache line that holds a byte of [first, first + bytes). A
// record that does not start on a line boundary spans one line more than its size suggests, so
// the last byte is fetched as well; one hint per field read would leave out the lines between.
// kForWrite: the caller is about to write the lines.
template <int kForWrite = 0>
inline void prefetchLines(const void* first, size_t bytes) {
    keepFetchHints();
    if (bytes == 0) return;
    const char* begin = static_cast<const char*>(first);
    const char* last = begin + bytes - 1;
    for (const char* p = begin; p < last; p += 64) __builtin_prefetch(p, kForWrite);
    __builtin_prefetch(last, kForWrite);
}
