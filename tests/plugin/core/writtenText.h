// What a writer puts into a stream, as a string (through a temporary file).
#pragma once

#include <cstdio>
#include <string>

template <typename Write>
std::string writtenText(Write write) {
    std::FILE* f = std::tmpfile();
    if (!f) return "<no temporary file>";
    write(f);
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}
