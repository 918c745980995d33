// A file opened in one of the cache's three modes, with exact reads and writes at a file pointer.
// An open file holds an advisory lock (flock) until it is closed: exclusive in the writing
// modes, shared read-only; an open that meets a conflicting lock fails (lockRefused()).
//
// Ownership: the object owns its descriptor and closes it on close() or destruction.
// Threads: one thread at a time.
// Every operation reports failure through its result and leaves the object usable; a read or
// write that transfers fewer bytes than asked is a failure (the pointer has still advanced by
// what was transferred).
#pragma once

#include <cstdint>
#include <string>

enum class FileOpenMode : int32_t {
    CreateReadWrite = 0,   // create, replacing an existing file; read and write
    ExistingReadWrite = 1, // the file must exist; read and write
    ExistingReadOnly = 2,  // the file must exist; read only
};

class PlatformFile {
public:
    PlatformFile() = default;
    ~PlatformFile() { close(); }
    PlatformFile(const PlatformFile&) = delete;
    PlatformFile& operator=(const PlatformFile&) = delete;
    PlatformFile(PlatformFile&& other) noexcept;
    PlatformFile& operator=(PlatformFile&& other) noexcept;

    // Fails when a file is already open, the path (UTF-8) cannot be opened in that mode, the
    // path names no regular file, or another open file holds a conflicting lock on it.
    // CreateReadWrite empties an existing file only after taking its lock.
    bool open(const std::string& path, FileOpenMode mode);
    // The last open failed because another holder had the file locked.
    bool lockRefused() const { return lockRefused_; }
    // The last open failed because the path names no regular file (a folder, a FIFO, a device);
    // such a file is never read, so a FIFO cannot block the caller.
    bool notRegularFile() const { return notRegular_; }
    void close();
    bool isOpen() const { return fd_ >= 0; }
    bool isReadOnly() const { return readOnly_; }

    bool readExact(void* buffer, uint32_t bytes);
    bool writeExact(const void* buffer, uint32_t bytes);
    bool seek(uint64_t position); // absolute position from the start
    bool tell(uint64_t* position) const;
    bool truncateAtPointer(); // the file ends at the current pointer
    bool sync();              // written data reaches the disk before this returns
    bool size(uint64_t* bytes) const;
    // False when the open file no longer lies at path (UTF-8): deleted, or the path now names
    // another file. Writes to a deleted file succeed and vanish with its last descriptor, so a
    // writer asks before it counts its data as kept. A path it cannot look up for another
    // reason (no permission) counts as still there.
    bool isAt(const std::string& path) const;

    int descriptor() const { return fd_; } // for FileMapping

private:
    int fd_ = -1;              // -1 while closed
    bool readOnly_ = false;    // opened with ExistingReadOnly
    bool lockRefused_ = false; // the last open met a conflicting lock
    bool notRegular_ = false;  // the last open met no regular file
};
