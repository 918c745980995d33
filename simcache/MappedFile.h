// The simulation cache's only door to the disk: one file, opened in one of three modes, read
// and written sequentially through its file pointer while unmapped, or reached by offset
// through two views of a whole-file mapping while mapped.
//
// Ownership: owns the file, the mapping and both views. A pointer from viewReadWrite() stays
// valid until the next viewReadWrite() that remaps or until unmap()/close(); likewise for
// viewReadOnly(). Threads: one thread at a time.
// Every failure throws a CacheFailure (cacheFailure.h) saying what went wrong; nothing is
// reported any other way. Only regular files are opened.
// Views start at multiples of the 64 KiB allocation granularity and never reach past the size
// the file had when map() ran (touching pages past it would fault); a new read-write view maps
// at least the read-write default length, so neighbouring records come along. Every view
// request first checks that the file has not become shorter since map() (another program
// cutting it), and refuses it if so.
#pragma once

#include "FileMapping.h"
#include "PlatformFile.h"

#include <cstdint>
#include <string>

class MappedFile {
public:
    // Largest length one view request may ask for (before alignment).
    static constexpr uint64_t kMaxViewLength = uint64_t(1) << 30;

    MappedFile(uint64_t readWriteDefaultLength, uint64_t readOnlyDefaultLength);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // mode 0: create or replace, read-write; 1: existing, read-write; 2: existing, read-only.
    // The file pointer starts at 0.
    void open(const std::wstring& path, int mode);
    bool isOpen() const { return file_.isOpen(); }
    bool isReadOnly() const { return file_.isReadOnly(); }
    bool isMapped() const { return mapping_.isMapped(); }

    // While mapped: the size taken by map(); otherwise the size on disk.
    uint64_t fileSize();
    // The open file still lies at path (not deleted or replaced by another program).
    bool isAt(const std::wstring& path) const;

    // Maps the whole file (refused for size 0, a closed file or one already mapped).
    void map();
    // Unmaps both views and the mapping; harmless when not mapped.
    void unmap();

    // Pointer to the byte at offset, valid for length bytes; [offset, offset + length) must lie
    // inside the mapped size. On a read-only file the read-write view maps with read access.
    void* viewReadWrite(uint64_t offset, uint64_t length);
    const void* viewReadOnly(uint64_t offset, uint64_t length);

    // File-pointer operations: need an open file and no mapping. Short transfers throw.
    void write(const void* buffer, uint32_t bytes);
    void read(void* buffer, uint32_t bytes);
    void truncate(); // the file ends at the file pointer
    void sync();     // everything written so far is on the disk (ordering point for crash safety)
    void seek(uint64_t position);
    void rewind();

    // Unmaps and closes; harmless when closed.
    void close();

private:
    void* view(FileMappedView& chosen, uint64_t defaultLength, bool readOnlyView, uint64_t offset, uint64_t length);
    void requireUnmappedOpen() const;

    PlatformFile file_;
    FileMapping mapping_;
    FileMappedView readWrite_;
    FileMappedView readOnly_;
    uint64_t readWriteDefaultLength_; // smallest length of a new read-write view, bytes
    uint64_t readOnlyDefaultLength_;  // smallest length of a new read-only view, bytes (0: exact)
};
