/*
 * Keeps one file open in one of two states: unmapped, where read, write, seek, truncate and sync
 * work at the file pointer, and mapped, where the two view calls hand out pointers into it. map()
 * and unmap() switch between the states, and a call made in the wrong one throws. Both view calls
 * share view(), which keeps one window per kind and replaces it when a request falls outside, so
 * earlier pointers of that kind then die.
 */
#include "MappedFile.h"

#include "cacheFailure.h"
#include "fileSystem.h"

#include <algorithm>
#include <cerrno>
#include <string>

MappedFile::MappedFile(uint64_t readWriteDefaultLength, uint64_t readOnlyDefaultLength)
    : readWriteDefaultLength_(readWriteDefaultLength), readOnlyDefaultLength_(readOnlyDefaultLength) {}

MappedFile::~MappedFile() { close(); }

void MappedFile::open(const std::wstring& path, int mode) {
    if (file_.isOpen()) failCacheOperation("a file is already open");
    if (mode < 0 || mode > 2) failCacheOperation("unknown open mode");
    // The cast relies on FileOpenMode numbering its modes 0 to 2 like the callers; the range check
    // above keeps other values out.
    if (!file_.open(wideToUtf8(path), static_cast<FileOpenMode>(mode))) {
        if (file_.lockRefused()) failCacheOperation("another open cache (in this or another process) holds the file");
        if (file_.notRegularFile()) failCacheOperation("not a regular file");
        failCacheSystemCall("cannot open");
    }
}

uint64_t MappedFile::fileSize() {
    if (!file_.isOpen()) failCacheOperation("the file is not open");
    // While mapped, this is the size view() checks its bounds against.
    if (mapping_.isMapped()) return mapping_.fileSize();
    uint64_t size = 0;
    if (!file_.size(&size)) failCacheSystemCall("cannot read the file's size");
    return size;
}

bool MappedFile::isAt(const std::wstring& path) const { return file_.isAt(wideToUtf8(path)); }

void MappedFile::map() {
    if (!file_.isOpen()) failCacheOperation("the file is not open");
    if (mapping_.isMapped() || readWrite_.isMapped() || readOnly_.isMapped())
        failCacheOperation("the file is already mapped");
    if (!mapping_.create(file_)) failCacheSystemCall("cannot map the file");
}

void MappedFile::unmap() {
    // Both views and the mapping are released before either result is tested, so one failed unmap
    // does not keep the rest in place.
    const bool unmappedWrite = readWrite_.unmap();
    const bool unmappedRead = readOnly_.unmap();
    mapping_.close();
    if (!unmappedWrite || !unmappedRead) failCacheSystemCall("cannot unmap the file");
}

void* MappedFile::viewReadWrite(uint64_t offset, uint64_t length) {
    return view(readWrite_, readWriteDefaultLength_, false, offset, length);
}

const void* MappedFile::viewReadOnly(uint64_t offset, uint64_t length) {
    return view(readOnly_, readOnlyDefaultLength_, true, offset, length);
}

void* MappedFile::view(FileMappedView& chosen, uint64_t defaultLength, bool readOnlyView, uint64_t offset,
                       uint64_t length) {
    if (!mapping_.isMapped()) failCacheOperation("the file is not mapped");
    const uint64_t size = mapping_.fileSize();
    // Written so that offsets read from a damaged file cannot wrap around.
    if (length > size || offset > size - length) failCacheOperation("a record lies past the end of the file");
    // The lock is advisory: another program may still cut or rewrite the file. Touching a
    // mapped page past the file's new end would kill the process (SIGBUS), so a file that is
    // shorter now than when it was mapped is refused. (A cut between this check and the read
    // is not caught; the cache must not be changed while it is open.)
    uint64_t now = 0;
    if (!file_.size(&now)) failCacheSystemCall("cannot read the file's size");
    if (now < size) {
        throw CacheFailure("the file was cut from " + std::to_string(size) + " to " + std::to_string(now) +
                           " bytes while open (changed by another program)");
    }
    // Subtracting avoids overflow. With a window at 4096 of 1000 bytes, a request at 4500 starts
    // 404 in and has 596 left: 500 bytes reuse the window, 600 need a new one.
    if (chosen.isMapped() && chosen.offset() <= offset && offset - chosen.offset() <= chosen.length() &&
        length <= chosen.length() - (offset - chosen.offset()))
        return chosen.base() + (offset - chosen.offset());

    if (chosen.isMapped() && !chosen.unmap()) failCacheSystemCall("cannot unmap a view");
    // Maps at least the default length so that nearby requests hit the window, but stops at the
    // file end: default 65536, size 70000 and offset 60000 give 10000. The bounds check above
    // ensures that this still covers length.
    const uint64_t mappedLength = std::min(std::max(length, defaultLength), size - offset);
    if (mappedLength > kMaxViewLength) failCacheOperation("a record is larger than 1 GiB");
    // On a file opened read-only even viewReadWrite gets read-only pages, so its pointer must not
    // be written through.
    const bool readOnlyAccess = readOnlyView || file_.isReadOnly();
    if (!mapping_.mapView(offset, mappedLength, readOnlyAccess, chosen)) failCacheSystemCall("cannot map a view");
    // A mapping starts on a page boundary, so the window may begin before offset; the difference
    // leads to the requested byte.
    return chosen.base() + (offset - chosen.offset());
}

void MappedFile::requireUnmappedOpen() const {
    if (!file_.isOpen()) failCacheOperation("the file is not open");
    if (mapping_.isMapped()) failCacheOperation("the file is mapped");
}

void MappedFile::write(const void* buffer, uint32_t bytes) {
    requireUnmappedOpen();
    // Cleared so that a failure that sets no errno is not reported with a stale one.
    errno = 0;
    if (!file_.writeExact(buffer, bytes)) failCacheSystemCall("cannot write");
}

void MappedFile::read(void* buffer, uint32_t bytes) {
    requireUnmappedOpen();
    errno = 0;
    if (file_.readExact(buffer, bytes)) return;
    // Relies on the reset above: errno still 0 means the data ran out, not that a system call
    // failed.
    if (errno == 0) failCacheOperation("the file ends before the record being read");
    failCacheSystemCall("cannot read");
}

// Cuts at the current file pointer, so seek to the wanted end first.
void MappedFile::truncate() {
    requireUnmappedOpen();
    if (!file_.truncateAtPointer()) failCacheSystemCall("cannot cut the file");
}

void MappedFile::sync() {
    requireUnmappedOpen();
    if (!file_.sync()) failCacheSystemCall("cannot sync the file to the disk");
}

void MappedFile::seek(uint64_t position) {
    requireUnmappedOpen();
    if (!file_.seek(position)) failCacheSystemCall("cannot seek");
}

void MappedFile::rewind() { seek(0); }

// Ignores unmap failures instead of throwing, because the destructor runs it. Views go first, then
// the mapping, then the file they depend on.
void MappedFile::close() {
    readWrite_.unmap();
    readOnly_.unmap();
    mapping_.close();
    file_.close();
}
