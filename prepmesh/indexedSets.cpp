/*
 * Keeps growing tables of UV and colour sets, each record holding its own copies of values and
 * indices. Both append functions take the same path: checkSet() refuses bad input, growTable()
 * adds a zeroed slot, copySet() fills its two arrays, and the count goes up last. Until then the
 * slot does not belong to the table, so the free functions, which walk up to count, do not look at
 * it.
 */
#include "indexedSets.h"

#include "clipAlloc.h"

#include <cstdio>
#include <cstring>

namespace {

// Copies count × perItem values and the indices after checking every index.
int copySet(const char* fn, const char* what, int count, const double* values, int perItem, int indexCount,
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
    // The valid range ends at count - 1: with 4 values, index 4 is refused. readFaces() relies on
    // this and uses the stored indices without a range check.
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

// Enlarges the table by one record on each call and returns the new slot. After a failed append
// the count is unchanged, so the next call asks for the same size and clears the same slot again.
template <class Record>
Record* growTable(Record*& table, int count, const char* fn, char* text, size_t textSize) {
    const size_t bytes = sizeof(Record) * (size_t)(count + 1);
    void* p = clipRealloc(table, bytes);
    if (!p) {
        snprintf(text, textSize, "ERROR: %s(): realloc(%p, %lu) failed", fn, (void*)table, (unsigned long)bytes);
        return nullptr;
    }
    // The table pointer is replaced only after the null test, so on failure the caller still holds
    // the old one.
    table = static_cast<Record*>(p);
    std::memset(static_cast<void*>(&table[count]), 0, sizeof(Record));
    return &table[count];
}

// Checks shared by both kinds; 0 when the set may be appended.
int checkSet(const char* fn, const char* kind, int count, int limit, int firstIndices, int numValues,
             const double* values, int numIndices, const int* indices, char* text, size_t textSize) {
    if (count >= limit) {
        snprintf(text, textSize, "ERROR: Attempt to register more than %d %s sets", limit, kind);
        return -1;
    }
    // The first set fixes the index count for its kind; UV and colour tables are compared
    // separately, each with its own first record.
    if (count > 0 && numIndices != firstIndices) {
        snprintf(text, textSize, "ERROR: numIndices (%d) doesn't equal numIndices (%d) from prior registrations",
                 numIndices, firstIndices);
        return -1;
    }
    if (numValues < 0 || numIndices < 0 || (numValues > 0 && !values) || (numIndices > 0 && !indices)) {
        snprintf(text, textSize, "ERROR: %s(): bad arguments (%d values, %d indices)", fn, numValues, numIndices);
        return -1;
    }
    return 0;
}

} // namespace

int appendUVSet(UVSetRecord*& table, int& count, int limit, int numUVs, const double* uvs, int numIndices,
                const int* indices, double uvScale, char* text, size_t textSize) {
    // table[0] is read only when a set exists. For an empty table 0 is passed instead, and
    // checkSet() does not compare it.
    if (checkSet("registerUVSet", "UV", count, limit, count ? table[0].numIndices : 0, numUVs, uvs, numIndices, indices,
                 text, textSize) != 0)
        return -1;
    UVSetRecord* rec = growTable(table, count, "registerUVSet", text, textSize);
    // copySet() writes rec->uvs and rec->indices only on success, so a refused set leaves the slot
    // zeroed with nothing to free.
    if (!rec || copySet("registerUVSet", "UV", numUVs, uvs, 2, numIndices, indices, &rec->uvs, &rec->indices, text,
                        textSize) != 0)
        return -1;
    rec->numUVs = numUVs;
    rec->numIndices = numIndices;
    rec->uvScale = uvScale;
    ++count;
    return 0;
}

int appendColorSet(ColorSetRecord*& table, int& count, int limit, int numColors, const double* colors, int numIndices,
                   const int* indices, const double newFaceColor[4], char* text, size_t textSize) {
    if (checkSet("registerColorSet", "color", count, limit, count ? table[0].numIndices : 0, numColors, colors,
                 numIndices, indices, text, textSize) != 0)
        return -1;
    ColorSetRecord* rec = growTable(table, count, "registerColorSet", text, textSize);
    if (!rec || copySet("registerColorSet", "color", numColors, colors, 4, numIndices, indices, &rec->colors,
                        &rec->indices, text, textSize) != 0)
        return -1;
    rec->numColors = numColors;
    rec->numIndices = numIndices;
    std::memcpy(rec->newFaceColor, newFaceColor, sizeof rec->newFaceColor);
    ++count;
    return 0;
}

// The null table and zero count at the end leave the caller ready to register sets again from the
// start.
void freeUVSets(UVSetRecord*& table, int& count) {
    for (int k = 0; k < count; ++k) {
        clipFree(table[k].uvs);
        clipFree(table[k].indices);
    }
    clipFree(table);
    table = nullptr;
    count = 0;
}

void freeColorSets(ColorSetRecord*& table, int& count) {
    for (int k = 0; k < count; ++k) {
        clipFree(table[k].colors);
        clipFree(table[k].indices);
    }
    clipFree(table);
    table = nullptr;
    count = 0;
}
