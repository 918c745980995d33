#include "PlatformFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

PlatformFile::PlatformFile(PlatformFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), readOnly_(std::exchange(other.readOnly_, false)),
      lockRefused_(std::exchange(other.lockRefused_, false)), notRegular_(std::exchange(other.notRegular_, false)) {}

PlatformFile& PlatformFile::operator=(PlatformFile&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
        readOnly_ = std::exchange(other.readOnly_, false);
        lockRefused_ = std::exchange(other.lockRefused_, false);
        notRegular_ = std::exchange(other.notRegular_, false);
    }
    return *this;
}

bool PlatformFile::open(const std::string& path, FileOpenMode mode) {
    if (fd_ >= 0) return false;
    lockRefused_ = false;
    notRegular_ = false;
    int flags;
    switch (mode) {
    case FileOpenMode::CreateReadWrite:
        // Not O_TRUNC: the file is emptied only once its lock is held, never under another
        // process that has it open (and perhaps mapped: its pages past the new end would fault).
        flags = O_RDWR | O_CREAT;
        break;
    case FileOpenMode::ExistingReadWrite:
        flags = O_RDWR;
        break;
    case FileOpenMode::ExistingReadOnly:
        flags = O_RDONLY;
        break;
    default:
        return false;
    }
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer, for good. Only
    // a regular file is kept, and it is put back to blocking transfers.
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0644);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        notRegular_ = errno == EISDIR; // a folder opened for writing
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        ::close(fd);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        notRegular_ = true;
        ::close(fd);
        return false;
    }
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return false;
    }
    // Advisory lock for as long as the file stays open: exclusive for the writing modes, shared
    // for reading, so a second opener (another process, or another handle in this one) is
    // refused instead of cutting or rewriting a file somebody has mapped.
    const int lock = (mode == FileOpenMode::ExistingReadOnly ? LOCK_SH : LOCK_EX) | LOCK_NB;
    int locked;
    do {
        locked = ::flock(fd, lock);
    } while (locked != 0 && errno == EINTR);
    // chosen: a file system without locks (some network mounts answer ENOLCK or EOPNOTSUPP)
    // opens the file unlocked rather than not at all, as it did before locks were taken.
    if (locked != 0 && errno == EWOULDBLOCK) {
        lockRefused_ = true;
        ::close(fd);
        return false;
    }
    if (mode == FileOpenMode::CreateReadWrite && ::ftruncate(fd, 0) != 0) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    readOnly_ = mode == FileOpenMode::ExistingReadOnly;
    return true;
}

void PlatformFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    readOnly_ = false;
}

bool PlatformFile::readExact(void* buffer, uint32_t bytes) {
    if (fd_ < 0) return false;
    auto* out = static_cast<char*>(buffer);
    uint32_t done = 0;
    while (done < bytes) {
        ssize_t n = ::read(fd_, out + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<uint32_t>(n);
    }
    return true;
}

bool PlatformFile::writeExact(const void* buffer, uint32_t bytes) {
    if (fd_ < 0 || readOnly_) return false;
    const auto* in = static_cast<const char*>(buffer);
    uint32_t done = 0;
    while (done < bytes) {
        ssize_t n = ::write(fd_, in + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<uint32_t>(n);
    }
    return true;
}

bool PlatformFile::seek(uint64_t position) {
    if (fd_ < 0 || position > static_cast<uint64_t>(INT64_MAX)) return false;
    return ::lseek(fd_, static_cast<off_t>(position), SEEK_SET) == static_cast<off_t>(position);
}

bool PlatformFile::tell(uint64_t* position) const {
    if (fd_ < 0) return false;
    off_t at = ::lseek(fd_, 0, SEEK_CUR);
    if (at < 0) return false;
    *position = static_cast<uint64_t>(at);
    return true;
}

bool PlatformFile::truncateAtPointer() {
    uint64_t at;
    if (readOnly_ || !tell(&at)) return false;
    return ::ftruncate(fd_, static_cast<off_t>(at)) == 0;
}

bool PlatformFile::sync() {
    if (fd_ < 0) return false;
    while (::fdatasync(fd_) != 0)
        if (errno != EINTR) return false;
    return true;
}

bool PlatformFile::isAt(const std::string& path) const {
    if (fd_ < 0) return false;
    struct stat own {};
    if (fstat(fd_, &own) != 0) return true;
    if (own.st_nlink == 0) return false;
    struct stat named {};
    if (::stat(path.c_str(), &named) != 0) return !(errno == ENOENT || errno == ENOTDIR);
    return own.st_dev == named.st_dev && own.st_ino == named.st_ino;
}

bool PlatformFile::size(uint64_t* bytes) const {
    if (fd_ < 0) return false;
    struct stat st {};
    if (fstat(fd_, &st) != 0) return false;
    *bytes = static_cast<uint64_t>(st.st_size);
    return true;
}
