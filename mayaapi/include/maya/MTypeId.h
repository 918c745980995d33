// Numeric id of a node type, unique among all registered types.
#pragma once
#include <maya/MTypes.h>

class OPENMAYA_EXPORT MTypeId {
public:
    MTypeId() = default;
    MTypeId(unsigned int id) : fId(id) {}
    MTypeId(unsigned int prefix, unsigned int id) : fId((prefix << 8) | (id & 0xff)) {}
    unsigned int id() const { return fId; }
    bool operator==(const MTypeId& o) const { return fId == o.fId; }
    bool operator!=(const MTypeId& o) const { return fId != o.fId; }

private:
    unsigned int fId = 0; // 0 = no type
};
