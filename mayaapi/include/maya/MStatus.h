// Result of an API call: a status code plus the host's text for it.
//
// Ownership: a plain value.
// Threads: main thread only (perror writes into the host's message log).
// The numeric codes are part of the interface: plug-in code compares them (5 = "not handled").
#pragma once

#include <maya/MTypes.h>
#include <maya/MString.h>

class OPENMAYA_EXPORT MStatus {
public:
    enum MStatusCode {
        kSuccess = 0,
        kFailure = 1,
        kInsufficientMemory = 2,
        kInvalidParameter = 3,
        kLicenseFailure = 4,
        kUnknownParameter = 5,
        kNotImplemented = 6,
        kNotFound = 7,
        kEndOfFile = 8
    };

    MStatus() = default;
    MStatus(MStatusCode code) : fCode(code) {}
    MStatus(const MStatus&) = default;
    MStatus& operator=(const MStatus&) = default;

    bool operator==(const MStatus& o) const { return fCode == o.fCode; }
    bool operator==(MStatusCode c) const { return fCode == c; }
    bool operator!=(const MStatus& o) const { return fCode != o.fCode; }
    bool operator!=(MStatusCode c) const { return fCode != c; }
    explicit operator bool() const { return fCode == kSuccess; }
    bool error() const { return fCode != kSuccess; }

    MStatusCode statusCode() const { return fCode; }
    MString errorString() const;
    void perror(const char* text) const;
    void perror(const MString& text) const;
    void clear() { fCode = kSuccess; }

private:
    MStatusCode fCode = kSuccess;
};

using MS = MStatus;

// Status checks in the host's usual macro forms: report through perror with the file and line.
#define MAYAAPI_STR2(x) #x
#define MAYAAPI_STR(x) MAYAAPI_STR2(x)
#define CHECK_MSTATUS(_status)                                                      \
    do {                                                                            \
        MStatus _s = (_status);                                                     \
        if (_s != MStatus::kSuccess) _s.perror(__FILE__ ":" MAYAAPI_STR(__LINE__)); \
    } while (0)
#define CHECK_MSTATUS_AND_RETURN(_status, _retVal)         \
    do {                                                   \
        MStatus _s = (_status);                            \
        if (_s != MStatus::kSuccess) {                     \
            _s.perror(__FILE__ ":" MAYAAPI_STR(__LINE__)); \
            return (_retVal);                              \
        }                                                  \
    } while (0)
#define CHECK_MSTATUS_AND_RETURN_IT(_status)               \
    do {                                                   \
        MStatus _s = (_status);                            \
        if (_s != MStatus::kSuccess) {                     \
            _s.perror(__FILE__ ":" MAYAAPI_STR(__LINE__)); \
            return _s;                                     \
        }                                                  \
    } while (0)
