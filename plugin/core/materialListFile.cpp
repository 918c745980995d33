/*
 * Writes a material list in which each distinct name appears once. The table decides whether a
 * name is new, and only then is a line written, so line order follows table indices as long as one
 * table is used with one file.
 */
#include "materialListFile.h"

size_t MaterialNameTable::findOrAdd(const std::string& name, bool& added) {
    // Cut before comparing, so names that agree in their first 255 bytes share one entry.
    const std::string cut = name.size() > kMaterialNameLimit ? name.substr(0, kMaterialNameLimit) : name;
    for (size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == cut) {
            added = false;
            return i;
        }
    names_.push_back(cut);
    added = true;
    return names_.size() - 1;
}

void writeMaterialListHeader(std::FILE* file, const std::string& sceneNodeName) {
    std::fprintf(file, "#\n# ZEL Materials file exported from Maya node \"%s\"\n#\n", sceneNodeName.c_str());
}

void writeMaterialLine(std::FILE* file, const std::string& name, const MaterialRecord& r) {
    // The column of zeros and the fixed 2.0 are fields the reading side expects at those places.
    std::fprintf(file, "%s, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, %g, 2.0, %g, %g, dummy\n", name.c_str(),
                 r.youngs, r.poissons, r.density, r.toughness, r.youngsDamp, 0.0, r.yield, r.maxYield, r.creep,
                 r.minIter, r.maxIter, r.relError, r.splitLimit, r.wakeUpRadius, r.friction);
}

long registerObjectMaterials(std::FILE* file, MaterialNameTable& table, const std::vector<MaterialRecord>& records) {
    long first = -1;
    for (size_t k = 0; k < records.size(); ++k) {
        bool added = false;
        const size_t index = table.findOrAdd(records[k].name, added);
        // A record whose name is already in the table writes nothing, even if its parameters
        // differ from those of the first use.
        if (added) writeMaterialLine(file, table.name(index), records[k]);
        if (k == 0) first = static_cast<long>(index);
    }
    return first;
}
