// Text value of the API, held as UTF-8.
//
// Ownership: a plain value; asChar()/asUTF8() point into the object and stay valid until it
// changes; asWChar() points into a wide copy made on demand with the same lifetime rule.
// Threads: any thread may use its own instances.
// Numbers appended with + and += are written as text (integers in decimal, doubles with up to
// six significant digits, like the "%g" form).
#pragma once

#include <maya/MTypes.h>

#include <cstdio>
#include <ostream>
#include <string>

class MStringArray;

class OPENMAYA_EXPORT MString {
public:
    MString() = default;
    MString(const char* s) : fText(s ? s : "") {}
    MString(const char* s, int length) : fText(s ? std::string(s, static_cast<size_t>(length)) : std::string()) {}
    MString(const wchar_t* s);
    MString(const std::string& s) : fText(s) {}
    MString(const MString&) = default;
    MString& operator=(const MString&) = default;
    MString& operator=(const char* s) {
        fText = s ? s : "";
        return *this;
    }

    const char* asChar() const { return fText.c_str(); }
    const char* asUTF8() const { return fText.c_str(); }
    const wchar_t* asWChar() const;
    unsigned int length() const { return static_cast<unsigned int>(fText.size()); }
    unsigned int numChars() const;
    bool isEmpty() const { return fText.empty(); }

    MString& operator+=(const MString& o) {
        fText += o.fText;
        return *this;
    }
    MString& operator+=(const char* s) {
        if (s) fText += s;
        return *this;
    }
    MString& operator+=(char c) {
        fText += c;
        return *this;
    }
    MString& operator+=(int v) {
        fText += std::to_string(v);
        return *this;
    }
    MString& operator+=(unsigned int v) {
        fText += std::to_string(v);
        return *this;
    }
    MString& operator+=(long v) {
        fText += std::to_string(v);
        return *this;
    }
    MString& operator+=(unsigned long v) {
        fText += std::to_string(v);
        return *this;
    }
    MString& operator+=(long long v) {
        fText += std::to_string(v);
        return *this;
    }
    MString& operator+=(unsigned long long v) {
        fText += std::to_string(v);
        return *this;
    }
    MString& operator+=(short v) { return *this += static_cast<int>(v); }
    MString& operator+=(double v) {
        char b[40];
        std::snprintf(b, sizeof b, "%g", v);
        fText += b;
        return *this;
    }
    MString& operator+=(float v) { return *this += static_cast<double>(v); }

    template <typename T>
    MString operator+(const T& v) const {
        MString r(*this);
        r += v;
        return r;
    }

    bool operator==(const MString& o) const { return fText == o.fText; }
    bool operator==(const char* s) const { return fText == (s ? s : ""); }
    bool operator!=(const MString& o) const { return fText != o.fText; }
    bool operator!=(const char* s) const { return !(*this == s); }
    bool operator<(const MString& o) const { return fText < o.fText; }

    // Characters from start to end inclusive (byte positions), like the host's own substring.
    MString substring(int start, int end) const;
    MString substringW(int start, int end) const { return substring(start, end); }
    int index(char c) const {
        auto p = fText.find(c);
        return p == std::string::npos ? -1 : static_cast<int>(p);
    }
    int rindex(char c) const {
        auto p = fText.rfind(c);
        return p == std::string::npos ? -1 : static_cast<int>(p);
    }
    int indexW(char c) const { return index(c); }
    int rindexW(char c) const { return rindex(c); }
    MString toLowerCase() const;
    MString toUpperCase() const;
    void split(char separator, MStringArray& parts) const;
    bool isInt() const;
    bool isDouble() const;
    int asInt() const;
    double asDouble() const;
    void clear() { fText.clear(); }

    const std::string& str() const { return fText; }

private:
    std::string fText;
    mutable std::wstring fWide;
};

inline MString operator+(const char* a, const MString& b) {
    MString r(a);
    r += b;
    return r;
}
inline bool operator==(const char* a, const MString& b) { return b == a; }
inline std::ostream& operator<<(std::ostream& os, const MString& s) { return os << s.asChar(); }
