// The one array template behind the API's array classes (MIntArray, MPointArray, ...).
//
// Ownership: elements are held by value; operator[] references stay valid until the length
// changes.
// Threads: any thread may use its own instances.
#pragma once

#include <maya/MStatus.h>

#include <vector>

// Wraps a std::vector so that typed arrays share one set of bounds rules and status results. The
// named setters and removers check their index and return kFailure with the array untouched, while
// operator[] checks nothing and needs an index below length(). Named classes come from the macro
// at the end, which inherits the constructors and adds no state.
template <typename T>
class MApiArray {
public:
    MApiArray() = default;
    MApiArray(unsigned int n, const T& init = T()) : fItems(n, init) {}
    MApiArray(const T* src, unsigned int n) : fItems(src, src + n) {}

    unsigned int length() const { return static_cast<unsigned int>(fItems.size()); }
    T& operator[](unsigned int i) { return fItems[i]; }
    const T& operator[](unsigned int i) const { return fItems[i]; }
    MStatus set(const T& v, unsigned int i) {
        if (i >= fItems.size()) return MStatus::kFailure;
        fItems[i] = v;
        return MStatus::kSuccess;
    }
    // Growing keeps the existing elements and value-initialises the new ones, so numbers start at
    // 0; shrinking drops the tail.
    MStatus setLength(unsigned int n) {
        fItems.resize(n);
        return MStatus::kSuccess;
    }
    MStatus append(const T& v) {
        fItems.push_back(v);
        return MStatus::kSuccess;
    }
    MStatus insert(const T& v, unsigned int i) {
        // An index equal to the length is accepted and appends: with 3 elements, 3 works and 4
        // fails.
        if (i > fItems.size()) return MStatus::kFailure;
        fItems.insert(fItems.begin() + i, v);
        return MStatus::kSuccess;
    }
    MStatus remove(unsigned int i) {
        if (i >= fItems.size()) return MStatus::kFailure;
        fItems.erase(fItems.begin() + i);
        return MStatus::kSuccess;
    }
    MStatus clear() {
        fItems.clear();
        return MStatus::kSuccess;
    }
    MStatus copy(const MApiArray& o) {
        fItems = o.fItems;
        return MStatus::kSuccess;
    }
    MStatus get(T* dst) const {
        // The caller must provide room for length() elements, as no size is passed to check
        // against.
        for (size_t i = 0; i < fItems.size(); ++i) dst[i] = fItems[i];
        return MStatus::kSuccess;
    }
    void setSizeIncrement(unsigned int) {}

    std::vector<T>& items() { return fItems; }
    const std::vector<T>& items() const { return fItems; }
    bool operator==(const MApiArray& o) const { return fItems == o.fItems; }

private:
    std::vector<T> fItems;
};

#define MAYAAPI_ARRAY_CLASS(Name, T)   \
    class Name : public MApiArray<T> { \
    public:                            \
        using MApiArray<T>::MApiArray; \
        Name() = default;              \
    }
