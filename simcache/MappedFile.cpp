#include "MappedFile.h"

#include "fileSystem.h"

#include <algorithm>
#include <exception>

namespace {

[[noreturn]] void failMapping() { throw std::exception(); }

} // namespace

MappedFile::MappedFile(uint64_t readWriteDefaultLength, uint64_t readOnlyDefaultLength)
    : readWriteDefaultLength_(readWriteDefaultLength), readOnlyDefaultLength_(readOnlyDefaultLength) {}

MappedFile::~MappedFile() { close(); }

void MappedFile::open(const std::wstring& path, int mode) {
    if (file_.isOpen() || mode < 0 || mode > 2) failMapping();
    if (!file_.open(wideToUtf8(path), static_cast<FileOpenMode>(mode))) failMapping();
}

uint64_t MappedFile::fileSize() {
    if (!file_.isOpen()) failMapping();
    if (mapping_.isMapped()) return mapping_.fileSize();
    uint64_t size = 0;
    if (!file_.size(&size)) failMapping();
    return size;
}

void MappedFile::map() {
    if (!file_.isOpen() || mapping_.isMapped() || readWrite_.isMapped() || readOnly_.isMapped()) failMapping();
    if (!mapping_.create(file_)) failMapping();
}

void MappedFile::unmap() {
    const bool unmappedWrite = readWrite_.unmap();
    const bool unmappedRead = readOnly_.unmap();
    mapping_.close();
    if (!unmappedWrite || !unmappedRead) failMapping();
}

void* MappedFile::viewReadWrite(uint64_t offset, uint64_t length) {
    return view(readWrite_, readWriteDefaultLength_, false, offset, length);
}

const void* MappedFile::viewReadOnly(uint64_t offset, uint64_t length) {
    return view(readOnly_, readOnlyDefaultLength_, true, offset, length);
}

void* MappedFile::view(FileMappedView& chosen, uint64_t defaultLength, bool readOnlyView, uint64_t offset,
                       uint64_t length) {
    if (!mapping_.isMapped()) failMapping();
    const uint64_t size = mapping_.fileSize();
    // Written so that offsets read from a damaged file cannot wrap around.
    if (length > size || offset > size - length) failMapping();
    if (chosen.isMapped() && chosen.offset() <= offset && offset - chosen.offset() <= chosen.length() &&
        length <= chosen.length() - (offset - chosen.offset()))
        return chosen.base() + (offset - chosen.offset());

    if (chosen.isMapped() && !chosen.unmap()) failMapping();
    const uint64_t mappedLength = std::min(std::max(length, defaultLength), size - offset);
    if (mappedLength > kMaxViewLength) failMapping();
    const bool readOnlyAccess = readOnlyView || file_.isReadOnly();
    if (!mapping_.mapView(offset, mappedLength, readOnlyAccess, chosen)) failMapping();
    return chosen.base() + (offset - chosen.offset());
}

void MappedFile::requireUnmappedOpen() const {
    if (!file_.isOpen() || mapping_.isMapped()) failMapping();
}

void MappedFile::write(const void* buffer, uint32_t bytes) {
    requireUnmappedOpen();
    if (!file_.writeExact(buffer, bytes)) failMapping();
}

void MappedFile::read(void* buffer, uint32_t bytes) {
    requireUnmappedOpen();
    if (!file_.readExact(buffer, bytes)) failMapping();
}

void MappedFile::truncate() {
    requireUnmappedOpen();
    if (!file_.truncateAtPointer()) failMapping();
}

void MappedFile::sync() {
    requireUnmappedOpen();
    if (!file_.sync()) failMapping();
}

void MappedFile::seek(uint64_t position) {
    requireUnmappedOpen();
    if (!file_.seek(position)) failMapping();
}

void MappedFile::rewind() { seek(0); }

void MappedFile::close() {
    readWrite_.unmap();
    readOnly_.unmap();
    mapping_.close();
    file_.close();
}
