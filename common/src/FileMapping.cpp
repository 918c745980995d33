/*
 * Maps ranges of an open file as shared memory. create() borrows the file's descriptor and records
 * its size and access mode, and mapView() checks each request against them before handing the
 * pages to a view. A view unmaps with its own base and length alone, so it stays valid after
 * close() on the mapping.
 */
#include "FileMapping.h"

#include "PlatformFile.h"

#include <sys/mman.h>
#include <utility>

uint64_t allocationGranularity() { return 65536; }

FileMappedView::FileMappedView(FileMappedView&& other) noexcept
    : base_(std::exchange(other.base_, nullptr)), offset_(std::exchange(other.offset_, 0)),
      length_(std::exchange(other.length_, 0)) {}

FileMappedView& FileMappedView::operator=(FileMappedView&& other) noexcept {
    if (this != &other) {
        unmap();
        base_ = std::exchange(other.base_, nullptr);
        offset_ = std::exchange(other.offset_, 0);
        length_ = std::exchange(other.length_, 0);
    }
    return *this;
}

bool FileMappedView::unmap() {
    bool ok = true;
    if (base_) ok = munmap(base_, length_) == 0;
    base_ = nullptr;
    offset_ = 0;
    length_ = 0;
    return ok;
}

bool FileMapping::create(const PlatformFile& file) {
    if (fd_ >= 0 || !file.isOpen()) return false;
    uint64_t size;
    if (!file.size(&size) || size == 0) return false;
    fd_ = file.descriptor();
    readOnly_ = file.isReadOnly();
    fileSize_ = size;
    return true;
}

void FileMapping::close() {
    fd_ = -1;
    readOnly_ = false;
    fileSize_ = 0;
}

bool FileMapping::mapView(uint64_t offset, uint64_t length, bool readOnly, FileMappedView& view) const {
    // Comparing length with fileSize_ - offset, once offset is known to be in range, avoids the
    // overflow that offset + length could cause.
    if (fd_ < 0 || length == 0 || offset > fileSize_ || length > fileSize_ - offset) return false;
    if (!readOnly && readOnly_) return false;
    const uint64_t g = allocationGranularity();
    // Offset 70000 with length 100 gives start 65536 and span 4564, so the requested bytes begin
    // 4464 past base().
    const uint64_t start = offset - offset % g;
    const uint64_t span = length + offset % g;
    void* p = mmap(nullptr, span, readOnly ? PROT_READ : (PROT_READ | PROT_WRITE), MAP_SHARED, fd_,
                   static_cast<off_t>(start));
    if (p == MAP_FAILED) return false;
    // The old pages go only after mmap has succeeded; a failed call leaves the view as it was.
    view.unmap();
    view.base_ = static_cast<uint8_t*>(p);
    view.offset_ = start;
    view.length_ = span;
    return true;
}
