// The files one command writes, made visible together: each is written under a temporary name
// in its own folder and renamed onto its final path by commit() once every file was written
// whole. A command that fails part way leaves no partial or half-updated output behind: what
// was not committed is removed when the set is destroyed, and files already at the final
// paths stay as they were.
//
// Ownership: the set owns every FILE it hands out; close() or the set closes them.
// Threads: one thread at a time.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

class OutputFileSet {
public:
    OutputFileSet() = default;
    ~OutputFileSet();
    OutputFileSet(const OutputFileSet&) = delete;
    OutputFileSet& operator=(const OutputFileSet&) = delete;

    // A new file, open for writing as text, that becomes `path` at commit(); null when it
    // cannot be made (nothing is left behind then).
    std::FILE* open(const std::string& path);
    // Closes a file of the set before commit; its text stays staged.
    void close(std::FILE* file);
    // Closes every file and, when all were written without error, renames each onto its path
    // in the order opened. False, with `failedPath` naming the file, when a write or rename
    // failed; files not yet renamed are then removed.
    bool commit(std::string* failedPath = nullptr);

private:
    struct Staged {
        std::FILE* file = nullptr; // null once closed
        std::string temporary;     // the name written under
        std::string path;          // the final name
        bool failed = false;       // a write or the close reported an error
    };
    void closeStaged(Staged& staged);
    std::vector<Staged> files_;
};
