/*
 * Wraps POSIX file calls for paths held as UTF-8 strings and converts between that form and wide
 * text. Failures come back as false or an empty string, and nothing here throws on a failed system
 * call. Helpers that look at a path use stat, so they judge the target of a symbolic link, not the
 * link. The functions share no state; what they guarantee against other processes comes from the
 * kernel, through exclusive creation and flock.
 */
#include "fileSystem.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

std::string tempFolder() {
    const char* env = std::getenv("TMPDIR");
    std::string folder = (env && *env) ? env : "";
    struct stat st {};
    // An unset or empty TMPDIR, or one that names no folder, falls back to /tmp, so folder is
    // never empty when back() reads it below.
    if (folder.empty() || stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) folder = "/tmp";
    if (folder.back() != '/') folder += '/';
    return folder;
}

std::string makeTempFileName(const std::string& folder, const std::string& prefix) {
    std::string base = folder;
    if (!base.empty() && base.back() != '/') base += '/';
    base += prefix.substr(0, 3);
    // Like the Windows call, a 16-bit counter seeded from the process id; O_EXCL makes the
    // first free name ours.
    unsigned start = static_cast<unsigned>(getpid()) & 0xFFFF;
    for (unsigned i = 0; i < 0x10000; ++i) {
        // The counter wraps within 16 bits, so each number is tried once. Process id 70000 starts
        // at 4464, giving the suffix 1170.tmp, then 1171.tmp if that name is taken.
        unsigned n = (start + i) & 0xFFFF;
        if (n == 0) continue;
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%04X.tmp", n);
        std::string path = base + suffix;
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        // Only a taken name is worth another try; a missing folder or denied access would fail for
        // the next number too.
        if (errno != EEXIST) return "";
    }
    return "";
}

bool copyFile(const std::string& from, const std::string& to, bool failIfExists) {
    int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC), 0644);
    if (out < 0) {
        ::close(in);
        return false;
    }
    char buffer[65536];
    bool ok = true;
    for (;;) {
        ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ok = false;
            break;
        }
        if (n == 0) break;
        // A write may take fewer bytes than offered, so the rest of the block is offered again
        // from done.
        ssize_t done = 0;
        while (done < n) {
            ssize_t w = ::write(out, buffer + done, static_cast<size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok) break;
    }
    // The close comes first in the expression so that it runs even after a failed copy; an error
    // it reports, such as a delayed write failure, fails the copy too.
    ok = (::close(out) == 0) && ok;
    ::close(in);
    return ok;
}

bool deleteFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool renameFile(const std::string& from, const std::string& to) { return std::rename(from.c_str(), to.c_str()) == 0; }

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

bool fileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::string wideToUtf8(const std::wstring& wide) {
    std::string out;
    out.reserve(wide.size());
    for (wchar_t wc : wide) {
        auto c = static_cast<uint32_t>(wc);
        // Surrogates and values past the Unicode range have no UTF-8 form. A negative wchar_t
        // turns into a huge unsigned value here and is replaced as well.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            // Three bytes carry 4, 6 and 6 bits: U+20AC becomes E2 82 AC.
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string wideToUtf8(const wchar_t* wide) { return wide ? wideToUtf8(std::wstring(wide)) : std::string(); }

std::wstring utf8ToWide(const std::string& text) {
    std::wstring out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto b = static_cast<unsigned char>(text[i]);
        // The high bits of the lead byte give the sequence length; 0 marks a continuation byte or
        // another byte that cannot lead.
        const int length = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        uint32_t c = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
        // The length is checked against the end of the text first, so the loop below never reads
        // past it.
        bool valid = length != 0 && i + size_t(length) <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + size_t(k)]);
            valid = (next & 0xC0) == 0x80;
            // Each continuation byte adds 6 bits: C3 A9 starts as 3 and becomes 3 * 64 + 0x29 =
            // 0xE9.
            c = (c << 6) | (next & 0x3F);
        }
        if (!valid) {
            out += wchar_t(0xFFFD);
            // Only the lead byte is skipped, so a valid character right after a broken sequence
            // survives: C3 41 gives U+FFFD and then A.
            ++i;
            continue;
        }
        out += static_cast<wchar_t>(c);
        i += size_t(length);
    }
    return out;
}

bool makeDirectory(const std::string& path) {
    if (::mkdir(path.c_str(), 0777) == 0) return true;
    struct stat info;
    // EEXIST also comes back for a plain file of that name, hence the stat; errno is tested first
    // because stat may overwrite it.
    return errno == EEXIST && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool makeDirectories(const std::string& path) {
    if (path.empty()) return false;
    // The search starts at 1 to pass over a leading slash. For a/b/c the loop makes a and a/b, and
    // the return line makes a/b/c; with a trailing slash the loop has already made the last
    // folder.
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (part.empty() || part == "." || part == "..") continue;
        if (!makeDirectory(part)) return false;
    }
    return path.back() == '/' || makeDirectory(path);
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool fileLockedElsewhere(const std::string& path) {
    // O_NONBLOCK: opening a FIFO for reading would wait for a writer. Only a regular file can
    // hold a cache's lock.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    int locked;
    do {
        // An exclusive request conflicts with shared holders as well as exclusive ones, and
        // LOCK_NB makes it fail instead of waiting for them.
        locked = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    // Other flock errors do not count as held. The result is taken before close, which may change
    // errno.
    const bool held = locked != 0 && errno == EWOULDBLOCK;
    ::close(fd); // also drops the lock, if this call took it
    return held;
}
