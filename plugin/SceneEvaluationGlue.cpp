// Glue between objects: every overlapping pair of tetrahedra of two objects becomes a glue
// spring, once, in the evaluation that created the object.
#include "SceneEvaluation.h"

#include "zelOverlaps.h"
#include "EngineBuffer.h"

#include <algorithm>
#include <bit>
#include <cstdint>

namespace {

// Glue values used where a region gives 0: a spring holding 500 kg against gravity, damped
// at half of that.
constexpr double kDefaultSpringConstant = 9.81 * 500.0;
constexpr double kDefaultDampeningCoeff = kDefaultSpringConstant / 2.0;

bool enabled(Object* object) { return object && !(object->GetFlags() & OBJECT_DISABLED); }

} // namespace

int glueObjects(const std::vector<Object*>& objects, const GlueRegion& region) {
    size_t total = 0;
    for (Object* object : objects)
        if (object) total += static_cast<size_t>(object->GetNumTets());
    if (total == 0) return 0;

    // Every glue region lists at least the object being glued; the glue-all region none.
    const bool restricted = !region.members.empty();
    std::vector<TetCorners> corners;
    std::vector<int32_t> groups;
    std::vector<Tet*> tets;
    const size_t reserve = restricted ? total / 50 : total;
    corners.reserve(reserve);
    groups.reserve(reserve);
    tets.reserve(reserve);

    for (Object* object : objects) {
        if (!object) continue;
        const int32_t id = object->GetId();
        Tet** begin = object->TetsBegin();
        Tet** end = object->TetsEnd();
        if (!restricted) {
            const size_t first = corners.size();
            corners.resize(first + static_cast<size_t>(end - begin));
            object->GetTetCornerPositions(begin, end, corners.data() + first);
            for (Tet** t = begin; t != end; ++t) {
                groups.push_back(id);
                tets.push_back(*t);
            }
            continue;
        }
        for (Tet** t = begin; t != end; ++t) {
            TetCorners c;
            object->GetTetCornerPositions(t, t + 1, &c);
            bool inside = false;
            for (const Vec3& p : c.corner) inside = inside || regionContains(region, p.x, p.y, p.z);
            if (!inside) continue;
            corners.push_back(c);
            groups.push_back(id);
            tets.push_back(*t);
        }
    }
    if (tets.empty()) return 0;

    const uint32_t count = static_cast<uint32_t>(tets.size());
    EngineBuffer<TetBox> boxes(computeTetBoxes(corners.data(), count));
    const int32_t axis = largestVarianceAxis(boxes.array.data, boxes.array.count);
    EngineBuffer<TetPair> pairs(findOverlappingBoxPairs(boxes.array.data, boxes.array.count, axis, groups.data()));
    boxes.release();
    EngineBuffer<TetOverlap> overlaps(computeTetOverlaps(corners.data(), count, pairs.array.data, pairs.array.count));
    pairs.release();

    Scene* scene = objects.front() ? objects.front()->GetScene() : nullptr;
    const double k = region.springConstant != 0.0 ? region.springConstant : kDefaultSpringConstant;
    const double c = region.dampeningCoeff != 0.0 ? region.dampeningCoeff : kDefaultDampeningCoeff;
    // The engine keeps the glue's strength in its 64-bit host slot; its bits travel unchanged.
    const uint64_t strength = std::bit_cast<uint64_t>(region.strength);
    const int glued = static_cast<int>(overlaps.array.count);
    for (uint32_t o = 0; scene && o < overlaps.array.count; ++o) {
        const TetOverlap& overlap = overlaps.array.data[o];
        if (overlap.first >= count || overlap.second >= count) continue;
        scene->GlueTets(tets[overlap.first], tets[overlap.second], k, c, strength);
    }
    return glued;
}

void SceneEvaluation::applyGlue(bool glueAll, double strength, double springConstant, double dampeningCoeff) {
    for (size_t n = 0; n < newObjects.size(); ++n) {
        Object* a = newObjects[n];
        if (!enabled(a)) continue;
        if (!glueAll && glueRegions.empty()) continue;
        if (glueAll) {
            GlueRegion everywhere;
            everywhere.strength = strength;
            everywhere.springConstant = springConstant;
            everywhere.dampeningCoeff = dampeningCoeff;
            // Objects from position n + 1 of the table on: on the first simulated evaluation every
            // object is new and made in element order, so each pair is glued exactly once.
            for (size_t b = n + 1; b < engineObjects.size(); ++b)
                if (enabled(engineObjects[b])) glueObjects({a, engineObjects[b]}, everywhere);
        }
        for (const GlueRegion& region : glueRegions) {
            if (std::find(region.members.begin(), region.members.end(), a) == region.members.end()) continue;
            for (Object* b : region.members)
                if (b != a && enabled(b)) glueObjects({a, b}, region);
        }
    }
    newObjects.clear();
}
