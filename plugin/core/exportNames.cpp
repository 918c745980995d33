/*
 * Turns scene paths and node names into texts usable as file names and ids. For an object,
 * objectPathText trims the full path and exportObjectName then replaces characters and resolves
 * clashes against the names passed in. No names are remembered here, so the caller has to add each
 * result to the earlier list itself.
 */
#include "exportNames.h"

#include <array>
#include <cctype>

namespace {

bool isAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool equalIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    // The casts matter: tolower is undefined for negative values, which a plain char may hold for
    // non-ASCII bytes.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool taken(const std::string& name, const std::vector<std::string>& earlier) {
    for (const std::string& e : earlier)
        if (!e.empty() && equalIgnoringCase(e, name)) return true;
    return false;
}

// Device names that Windows opens instead of a file, whatever the extension.
const std::array<const char*, 24> kReservedDeviceNames = {
    "CON",  "PRN",  "AUX",  "NUL",  "COM0", "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
    "COM8", "COM9", "LPT0", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};

} // namespace

std::string folderSeparator(const std::string& folder) {
    if (folder.empty()) return "";
    const char last = folder.back();
    return last == '/' || last == '\\' ? "" : "/";
}

std::string fileStem(const std::string& nodeName) {
    std::string out = nodeName;
    for (char& c : out)
        if (c == '/' || c == '\\') c = '_';
    return out;
}

std::string objectPathText(const std::string& fullPathName) {
    std::string text = fullPathName.size() > 1 && fullPathName[0] == '|' ? fullPathName.substr(1) : fullPathName;
    if (text.size() > 1023) text.resize(1023);
    return text;
}

std::string exportObjectName(const std::string& pathText, const std::vector<std::string>& earlier) {
    std::string name = pathText;
    for (char& c : name)
        if (!isAsciiAlnum(static_cast<unsigned char>(c))) c = '_';
    // Done before the uniqueness test, so that the name with its added '_' is also checked against
    // the earlier ones.
    for (const char* reserved : kReservedDeviceNames)
        if (name == reserved) {
            name += '_';
            break;
        }
    if (!taken(name, earlier)) return name;
    // "a|b" becomes "a_b"; if "A_B" is already there the result is "a_b0", then "a_b1". The list
    // is finite, so a free number is found.
    for (unsigned long number = 0;; ++number) {
        std::string numbered = name + std::to_string(number);
        if (!taken(numbered, earlier)) return numbered;
    }
}

std::string fileBaseName(const std::string& path) {
    // A '/' anywhere takes precedence, so "a/b\c" gives "b\c". A path ending in the separator
    // gives an empty name.
    size_t cut = path.rfind('/');
    if (cut == std::string::npos) cut = path.rfind('\\');
    return cut == std::string::npos ? path : path.substr(cut + 1);
}
