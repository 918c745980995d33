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
