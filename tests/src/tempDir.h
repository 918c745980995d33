// Test helper: a private temporary folder per test, listed and removed afterwards.
#pragma once

#include <cstdlib>
#include <dirent.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "fileSystem.h"

// The constructor makes the folder with mkdtemp; the destructor deletes what files() lists and
// then calls rmdir, which removes only an empty directory. Copying is deleted, so one object owns
// the folder.
struct TempDir {
    std::string path; // with a trailing '/'
    TempDir() {
        char tmpl[] = "/tmp/zeltestXXXXXX";
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // array.
        path = mkdtemp(tmpl);
        path += "/";
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        if (DIR* d = opendir(path.c_str())) {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.') names.push_back(path + e->d_name);
            closedir(d);
        }
        return names;
    }
    ~TempDir() {
        for (const auto& f : files()) deleteFile(f);
        rmdir(path.c_str());
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
};
