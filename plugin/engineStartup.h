// The plug-in's one engine root and its start-up: obtained from the factory at the start of a
// scene evaluation, handed the host's worker pool once, and the handler that reports engine
// assertions on the standard error stream.
// Ownership: the root belongs to the engine (one per process); these are plain process-wide
// globals. Threads: initEngineRoot on the evaluation thread; the handler on any thread.
#pragma once

#include "zel.h"

#include <cstdint>

extern ZEL* engineRoot;       // null until obtained, and again after a fatal simulation error
extern int workerThreadCount; // threads of the worker pool; 0 until a root was obtained

// Obtains the root when there is none: on failure shows "ZEL: Couldn't get ZEL - probably wrong
// version number" and leaves it null (the next call asks again); on success starts the pool and,
// with more than one thread, hands the engine the count and the six task callbacks. True when a
// root is present afterwards.
bool initEngineRoot();

// "ZEL ERROR!", then " file(line)" when there is a file text, then " message" (or, without
// one, " expression"), a line end, flushed. The engine carries on afterwards.
void engineAssertHandler(const char* file, int32_t line, const char* expression, const char* message, void* userData);
