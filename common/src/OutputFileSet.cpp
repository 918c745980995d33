/*
 * Stages output files under temporary names and moves them into place together. open() records
 * each stream with its two names, closeStaged() gathers write errors, and commit() renames only
 * when no entry has failed.
 */
#include "OutputFileSet.h"

#include "fileSystem.h"

OutputFileSet::~OutputFileSet() {
    for (Staged& staged : files_) {
        closeStaged(staged);
        // commit() clears the name of each file it renames, so only files that were never moved
        // are deleted here.
        if (!staged.temporary.empty()) deleteFile(staged.temporary);
    }
}

std::FILE* OutputFileSet::open(const std::string& path) {
    const std::string folder = folderOf(path);
    // The temporary file lies beside the final one, so the rename stays inside one file system.
    const std::string temporary = makeTempFileName(folder.empty() ? std::string("./") : folder, "zel");
    if (temporary.empty()) return nullptr;
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (!file) {
        deleteFile(temporary);
        return nullptr;
    }
    files_.push_back({file, temporary, path, false});
    return file;
}

void OutputFileSet::closeStaged(Staged& staged) {
    if (!staged.file) return;
    // The error flag must be read before fclose ends the stream; fclose flushes buffered text, so
    // a full disk may show up only there.
    if (std::ferror(staged.file)) staged.failed = true;
    if (std::fclose(staged.file) != 0) staged.failed = true;
    staged.file = nullptr;
}

void OutputFileSet::close(std::FILE* file) {
    for (Staged& staged : files_)
        if (staged.file == file) closeStaged(staged);
}

bool OutputFileSet::commit(std::string* failedPath) {
    for (Staged& staged : files_) closeStaged(staged);
    // Every entry is checked before the first rename, so one failed write leaves all final paths
    // untouched.
    for (Staged& staged : files_) {
        if (!staged.failed) continue;
        if (failedPath) *failedPath = staged.path;
        return false;
    }
    for (Staged& staged : files_) {
        if (!renameFile(staged.temporary, staged.path)) {
            if (failedPath) *failedPath = staged.path;
            return false;
        }
        staged.temporary.clear();
    }
    return true;
}
