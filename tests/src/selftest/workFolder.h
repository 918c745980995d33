// Test helper: runs a test inside a fresh private folder (the self-tests read their files from
// the working folder) and removes it afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

class WorkFolder {
public:
    WorkFolder() : previous_(std::filesystem::current_path()) {
        char pattern[] = "/tmp/zelselftestXXXXXX";
        path_ = mkdtemp(pattern);
        std::filesystem::current_path(path_);
    }
    ~WorkFolder() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
        std::filesystem::remove_all(path_, ignored);
    }
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;

private:
    std::filesystem::path previous_;
    std::filesystem::path path_;
};
