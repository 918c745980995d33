// The platform layer's report hook: how a platform routine that cannot do its job (a timer
// whose frequency query failed) says so. The layer knows no reporter of its own; the program
// that links it installs one (the engine routes these reports into its assertion path, so a
// host's assertion handler sees them). Without a hook, reports are dropped.
//
// Ownership: the hook is a plain function; nothing is owned.
// Threads: platformReport may run on any thread; the hook it calls must cope. Install the hook
// before the platform routines run (the engine does so during static initialisation).
#pragma once

#include <atomic>
#include <cstdint>

// file: the short name of the reporting unit; line: where in it; message: the text.
using PlatformReportHook = void (*)(const char* file, int32_t line, const char* message);

namespace platformReportDetail {
inline std::atomic<PlatformReportHook> hook{nullptr};
}

// Installs the hook (null: reports are dropped) and gives the one it replaces.
inline PlatformReportHook setPlatformReportHook(PlatformReportHook hook) {
    return platformReportDetail::hook.exchange(hook);
}

inline void platformReport(const char* file, int32_t line, const char* message) {
    if (PlatformReportHook hook = platformReportDetail::hook.load()) hook(file, line, message);
}
