// Engine diagnostics to the standard output and the number formatter of debug dumps.
//
// Threads: engineLog may be called from any thread. formatNumber uses one process-wide ring
// buffer and is for single-threaded debug output only; a result stays valid until the ring
// (4096 bytes) wraps over it.
#pragma once

// Formats printf-style into 1024 bytes (cut at 1023 characters) and writes the text to stdout.
void engineLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// "%0.16g" with every e or E replaced by " 10^", so 1e20 reads "1 10^+20".
const char* formatNumber(double value);
