// How the cache's file layers (MappedFile, CacheFile) fail: a std::exception without text, so
// that every failure looks the same to the caller, which catches it and says what it was doing.
// Threads: any; it touches no state.
#pragma once

#include <exception>

[[noreturn]] inline void failCacheOperation() { throw std::exception(); }
