// How the cache's file layers (MappedFile, CacheFile) fail: a CacheFailure, which is a
// std::exception whose what() says in a few words what went wrong ("the index chunk runs past
// the end of the file", "cannot write: No space left on device"). Callers catch std::exception,
// add what they were doing and the file's path, and show the whole.
// Threads: any; it touches no state.
#pragma once

#include <cerrno>
#include <cstring>
#include <exception>
#include <new>
#include <string>

class CacheFailure : public std::exception {
public:
    explicit CacheFailure(std::string cause) : cause_(std::move(cause)) {}
    const char* what() const noexcept override { return cause_.c_str(); }

private:
    std::string cause_;
};

[[noreturn]] inline void failCacheOperation(const char* cause) { throw CacheFailure(cause); }

// A failed system call: the cause is doing followed by the system's text for errno (read
// before anything else can change it); an errno of 0 (a short transfer) says so.
[[noreturn]] inline void failCacheSystemCall(const char* doing) {
    const int error = errno;
    throw CacheFailure(std::string(doing) + ": " + (error ? std::strerror(error) : "short transfer"));
}

// The cause of the exception being handled, for a message: what() of a std::exception, else a
// fixed text. Call only inside a catch block.
inline std::string currentFailureCause() {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& e) {
        return *e.what() ? e.what() : "unknown failure";
    } catch (...) {
        return "unknown failure";
    }
}
