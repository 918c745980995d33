// The material list an export writes per scene node ("<node>.zel_material"): a three-line
// header, then one line per distinct material name with the parameters of its first use.
//
// Ownership: the table owns its names; the writers only write to the stream they are given,
// which the caller opens and closes. Threads: one caller at a time.
#pragma once

#include "xmlRecords.h"

#include <cstdio>
#include <string>
#include <vector>

inline constexpr size_t kMaterialNameLimit = 255; // longer names are cut to this many bytes

// Distinct material names of one scene node in order of first appearance, compared exactly.
class MaterialNameTable {
public:
    void clear() { names_.clear(); }
    // Index of the name (cut to kMaterialNameLimit); `added` says whether it was appended now.
    size_t findOrAdd(const std::string& name, bool& added);
    const std::string& name(size_t index) const { return names_[index]; }
    size_t size() const { return names_.size(); }

private:
    std::vector<std::string> names_;
};

void writeMaterialListHeader(std::FILE* file, const std::string& sceneNodeName);
// "name, 16 values, dummy": youngs, poissons, density, toughness, youngsDamp, 0, yield, maxYield,
// creep, minIter, maxIter, relError, splitLimit, 2.0, wakeUpRadius, friction ("%g" each).
void writeMaterialLine(std::FILE* file, const std::string& name, const MaterialRecord& record);

// Registers every record of one object in the table, writing a line for each new name; returns
// the table index of the object's first record, or -1 when it has none.
long registerObjectMaterials(std::FILE* file, MaterialNameTable& table, const std::vector<MaterialRecord>& records);
