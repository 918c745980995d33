// Whole-file memory mapping of an open PlatformFile, with views at granularity offsets.
//
// Ownership: the mapping does not own the file; the file must stay open while the mapping
// exists. Each view owns its pages until unmapView() or until the FileMappedView is destroyed.
// Threads: one thread at a time per mapping.
// Views start at multiples of allocationGranularity() (64 KiB, as on Windows) and must lie
// inside the size the file had when the mapping was created: pages past the end would fault.
// A file of size 0 cannot be mapped.
#pragma once

#include <cstdint>

class PlatformFile;

// 65536 bytes: view offsets are multiples of it.
uint64_t allocationGranularity();

class FileMappedView {
public:
    FileMappedView() = default;
    ~FileMappedView() { unmap(); }
    FileMappedView(const FileMappedView&) = delete;
    FileMappedView& operator=(const FileMappedView&) = delete;
    FileMappedView(FileMappedView&& other) noexcept;
    FileMappedView& operator=(FileMappedView&& other) noexcept;

    bool isMapped() const { return base_ != nullptr; }
    uint8_t* base() const { return base_; }     // first mapped byte, at offset()
    uint64_t offset() const { return offset_; } // a multiple of allocationGranularity()
    uint64_t length() const { return length_; } // mapped bytes from offset()
    bool unmap();                               // false when the system refuses

private:
    friend class FileMapping;
    uint8_t* base_ = nullptr;
    uint64_t offset_ = 0;
    uint64_t length_ = 0;
};

class FileMapping {
public:
    FileMapping() = default;
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    // Maps the whole file as it is now; fails for a closed or empty file or when already mapped.
    // Read-only files give read-only mappings.
    bool create(const PlatformFile& file);
    void close();
    bool isMapped() const { return fd_ >= 0; }
    uint64_t fileSize() const { return fileSize_; } // size when create() ran

    // Maps bytes [offset, offset + length) rounded down to the granularity: on success the
    // view starts at offset - offset % granularity and spans length + offset % granularity
    // bytes. Fails for an empty range, a range past fileSize() or write access to a read-only
    // mapping. The view replaces whatever `view` held.
    bool mapView(uint64_t offset, uint64_t length, bool readOnly, FileMappedView& view) const;

private:
    int fd_ = -1; // descriptor of the mapped file, -1 while not mapped
    bool readOnly_ = false;
    uint64_t fileSize_ = 0;
};
