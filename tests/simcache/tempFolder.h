// A fresh folder under /tmp for one test, removed with everything in it afterwards.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Declare it before objects that hold files in the folder open, so that they are destroyed first.
struct TempFolder {
    std::string path;
    TempFolder() {
        // mkdtemp overwrites the X characters in place, so this must be a writable array.
        char name[] = "/tmp/simcacheXXXXXX";
        path = mkdtemp(name);
    }
    ~TempFolder() { std::filesystem::remove_all(path); }
    std::string file(const std::string& name) const { return path + "/" + name; }
};

// Widens byte by byte without decoding, so it suits ASCII only.
inline std::wstring widePath(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// A file that can't be opened gives an empty vector.
inline std::vector<uint8_t> readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The stream closes on return, so callers can reopen the file at once.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
