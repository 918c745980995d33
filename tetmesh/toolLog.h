// Optional log files of the mesh tools: error texts appended with a line end and flushed.
//
// Internal to the tetmesh library; the FILE belongs to the tool object that holds it.
// Threads: the tool's caller thread.
#pragma once

#include <cstdio>

namespace tetmesh {

// Opens path for writing, then replaces an open log; 1 (the old log stays) for a null path or
// a file that cannot be opened, else 0.
inline int replaceLogFile(FILE*& log, const char* path) {
    if (!path) return 1;
    FILE* f = std::fopen(path, "w");
    if (!f) return 1;
    if (log) std::fclose(log);
    log = f;
    return 0;
}

inline void appendToLog(FILE* log, const char* text) {
    if (!log) return;
    std::fprintf(log, "%s\n", text);
    std::fflush(log);
}

} // namespace tetmesh
