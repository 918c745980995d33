// Test stand-ins for the host's worker pool, with the orders a real pool may show: tasks run
// inline inside runTask, only after the caller waits for the group (on the caller's thread or
// on threads started then), or at once on threads of their own.
//
// Threads: the callbacks are plain functions, so the pool state is global; one test at a time.
#pragma once

#include <thread>
#include <vector>

#include "zel.h"

namespace taskPools {

enum class Mode { Inline, LateOnCaller, LateThreads, Threads };

struct Pending {
    TaskFunction fn;
    void* data;
    int32_t arg;
};

inline Mode& mode() {
    static Mode m = Mode::Inline;
    return m;
}
inline std::vector<Pending>& pending() {
    static std::vector<Pending> p;
    return p;
}
inline std::vector<std::thread>& running() {
    static std::vector<std::thread> t;
    return t;
}

inline int32_t newGroup() { return 1; }

inline int32_t runTask(TaskFunction fn, void* data, int32_t arg) {
    switch (mode()) {
    case Mode::Inline:
        fn(data, arg);
        break;
    case Mode::LateOnCaller:
    case Mode::LateThreads:
        pending().push_back({fn, data, arg});
        break;
    case Mode::Threads:
        running().emplace_back(fn, data, arg);
        break;
    }
    return arg + 1;
}

inline void waitGroup(int32_t) {
    if (mode() == Mode::LateOnCaller) {
        for (const Pending& p : pending()) p.fn(p.data, p.arg);
    } else if (mode() == Mode::LateThreads) {
        for (const Pending& p : pending()) running().emplace_back(p.fn, p.data, p.arg);
    }
    pending().clear();
    for (std::thread& t : running()) t.join();
    running().clear();
}

inline const char* name(Mode m) {
    switch (m) {
    case Mode::Inline:
        return "inline";
    case Mode::LateOnCaller:
        return "late on caller";
    case Mode::LateThreads:
        return "late threads";
    case Mode::Threads:
        return "threads";
    }
    return "?";
}

} // namespace taskPools
