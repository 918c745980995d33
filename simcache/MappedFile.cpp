#include "MappedFile.h"

#include "cacheFailure.h"
#include "fileSystem.h"

#include <algorithm>

MappedFile::MappedFile(uint64_t readWriteDefaultLength, uint64_t readOnlyDefaultLength)
    : readWriteDefaultLength_(readWriteDefaultLength), readOnlyDefaultLength_(readOnlyDefaultLength) {}

MappedFile::~MappedFile() { close(); }

void MappedFile::open(const std::wstring& path, int mode) {
    if (file_.isOpen() || mode < 0 || mode > 2) failCacheOperation();
    if (!file_.open(wideToUtf8(path), static_cast<FileOpenMode>(mode))) failCacheOperation();
}

uint64_t MappedFile::fileSize() {
    if (!file_.isOpen()) failCacheOperation();
    if (mapping_.isMapped()) return mapping_.fileSize();
    uint64_t size = 0;
    if (!file_.size(&size)) failCacheOperation();
    return size;
}

void MappedFile::map() {
    if (!file_.isOpen() || mapping_.isMapped() || readWrite_.isMapped() || readOnly_.isMapped()) failCacheOperation();
    if (!mapping_.create(file_)) failCacheOperation();
}

void MappedFile::unmap() {
    const bool unmappedWrite = readWrite_.unmap();
    const bool unmappedRead = readOnly_.unmap();
    mapping_.close();
    if (!unmappedWrite || !unmappedRead) failCacheOperation();
}

void* MappedFile::viewReadWrite(uint64_t offset, uint64_t length) {
    return view(readWrite_, readWriteDefaultLength_, false, offset, length);
}

const void* MappedFile::viewReadOnly(uint64_t offset, uint64_t length) {
    return view(readOnly_, readOnlyDefaultLength_, true, offset, length);
}

void* MappedFile::view(FileMappedView& chosen, uint64_t defaultLength, bool readOnlyView, uint64_t offset,
                       uint64_t length) {
    if (!mapping_.isMapped()) failCacheOperation();
    const uint64_t size = mapping_.fileSize();
    // Written so that offsets read from a damaged file cannot wrap around.
    if (length > size || offset > size - length) failCacheOperation();
    if (chosen.isMapped() && chosen.offset() <= offset && offset - chosen.offset() <= chosen.length() &&
        length <= chosen.length() - (offset - chosen.offset()))
        return chosen.base() + (offset - chosen.offset());

    if (chosen.isMapped() && !chosen.unmap()) failCacheOperation();
    const uint64_t mappedLength = std::min(std::max(length, defaultLength), size - offset);
    if (mappedLength > kMaxViewLength) failCacheOperation();
    const bool readOnlyAccess = readOnlyView || file_.isReadOnly();
    if (!mapping_.mapView(offset, mappedLength, readOnlyAccess, chosen)) failCacheOperation();
    return chosen.base() + (offset - chosen.offset());
}

void MappedFile::requireUnmappedOpen() const {
    if (!file_.isOpen() || mapping_.isMapped()) failCacheOperation();
}

void MappedFile::write(const void* buffer, uint32_t bytes) {
    requireUnmappedOpen();
    if (!file_.writeExact(buffer, bytes)) failCacheOperation();
}

void MappedFile::read(void* buffer, uint32_t bytes) {
    requireUnmappedOpen();
    if (!file_.readExact(buffer, bytes)) failCacheOperation();
}

void MappedFile::truncate() {
    requireUnmappedOpen();
    if (!file_.truncateAtPointer()) failCacheOperation();
}

void MappedFile::sync() {
    requireUnmappedOpen();
    if (!file_.sync()) failCacheOperation();
}

void MappedFile::seek(uint64_t position) {
    requireUnmappedOpen();
    if (!file_.seek(position)) failCacheOperation();
}

void MappedFile::rewind() { seek(0); }

void MappedFile::close() {
    readWrite_.unmap();
    readOnly_.unmap();
    mapping_.close();
    file_.close();
}
