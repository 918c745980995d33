/*
 * Copies the values first, then checks the indices against the count, and copies the indices last.
 * Both output pointers are written only after all of that has succeeded, so a failed call leaves
 * them as they were.
 */
#include "copyIndexedSet.h"

#include "clipAlloc.h"

#include <cstdio>
#include <cstring>

int copyIndexedSet(const char* fn, const char* what, int count, const double* values, int perItem, int indexCount,
                   const int* indices, double** valuesOut, int** indicesOut, char* text, size_t textSize) {
    double* valueCopy = nullptr;
    if (count > 0) {
        const size_t bytes = (size_t)count * perItem * sizeof(double);
        valueCopy = static_cast<double*>(clipMalloc(bytes));
        if (!valueCopy) {
            snprintf(text, textSize, "ERROR: %s(): malloc(%lu) failed", fn, (unsigned long)bytes);
            return -1;
        }
        std::memcpy(valueCopy, values, bytes);
    }
    // With count 0 no index can pass, so a set without values is accepted only when it has no
    // indices. A bad index gives the value copy back before returning.
    for (int i = 0; i < indexCount; ++i)
        if (indices[i] < 0 || indices[i] >= count) {
            clipFree(valueCopy);
            snprintf(text, textSize, "ERROR: %s index #%d is bad (%d)", what, i, indices[i]);
            return -1;
        }
    const size_t ibytes = (size_t)indexCount * 4;
    int* idxCopy = static_cast<int*>(clipMalloc(ibytes));
    if (!idxCopy) {
        clipFree(valueCopy);
        snprintf(text, textSize, "ERROR: %s(): malloc(%lu) failed", fn, (unsigned long)ibytes);
        return -1;
    }
    if (indexCount > 0) std::memcpy(idxCopy, indices, ibytes);
    *valuesOut = valueCopy;
    *indicesOut = idxCopy;
    return 0;
}
