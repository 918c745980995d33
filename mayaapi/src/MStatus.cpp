// Status texts (this host's own wording) and perror.
#include "apiInternal.h"

#include <cstdio>

// Turns a status code into a fixed text, with a general text for codes that have no case, and
// writes it to the scene log on request.
MString MStatus::errorString() const {
    switch (fCode) {
    case kSuccess:
        return "(kSuccess): No error";
    case kFailure:
        return "(kFailure): Unexpected Internal Failure";
    case kInsufficientMemory:
        return "(kInsufficientMemory): Insufficient Memory";
    case kInvalidParameter:
        return "(kInvalidParameter): Object is incompatible with this method";
    case kLicenseFailure:
        return "(kLicenseFailure): License failure";
    case kUnknownParameter:
        return "(kUnknownParameter): Unknown parameter";
    case kNotImplemented:
        return "(kNotImplemented): Not implemented";
    case kNotFound:
        return "(kNotFound): Not found";
    case kEndOfFile:
        return "(kEndOfFile): End of file";
    }
    return "(unknown status)";
}

// A null text counts as empty. The text "load" with kNotFound logs "load: (kNotFound): Not found"
// under the tag "perror".
void MStatus::perror(const char* text) const {
    const std::string line = std::string(text ? text : "") + ": " + errorString().asChar();
    mayaapi::scene().log("perror", line);
}

void MStatus::perror(const MString& text) const { perror(text.asChar()); }
