/*
 * Builds one table entry per distinct tetrahedron face, marks the faces whose centre a box
 * contains, and then flood-fills from tetrahedron to tetrahedron across marked faces to number the
 * groups. The first loop fills faceEntry and marked, four slots per tetrahedron in face order, and
 * the fill reads both. groupMap serves as the visited mark while the groups are being numbered.
 */
#include "groupTetsByBoxes.h"
#include "tetFaces.h"

#include <algorithm>
#include <array>
#include <map>

namespace {

// One face as the tetrahedra share it: the first and second tetrahedron using it.
struct SharedFace {
    int first;
    int second = -1;
    int uses = 1;
};

} // namespace

int groupTetsByBoxes(const UnbreakableBox* boxes, int numBoxes, const double* tetNodes, int numTets, const int* tets,
                     int* groupMap, std::vector<int>& markedFaces) {
    // Returning numTets fits the identity map: one group per tetrahedron.
    if (numBoxes <= 0 || !boxes || numTets <= 0) return numTets > 0 ? numTets : 0;
    const size_t count = static_cast<size_t>(numTets);

    // Shared faces, keyed by the sorted node triple (an ordered map keeps the walk independent
    // of any hashing).
    std::map<std::array<int, 3>, SharedFace> shared;
    // Pointers into the map stay valid because inserting into a std::map does not move existing
    // entries.
    std::vector<SharedFace*> faceEntry(4 * count);
    std::vector<char> marked(4 * count, 0);
    for (size_t t = 0; t < count; ++t) {
        const int* nodes = tets + 4 * t;
        for (int f = 0; f < 4; ++f) {
            std::array<int, 3> key = {nodes[kTetFaceCorners[f][0]], nodes[kTetFaceCorners[f][1]],
                                      nodes[kTetFaceCorners[f][2]]};
            double centre[3] = {0.0, 0.0, 0.0};
            for (int k = 0; k < 3; ++k)
                for (int a = 0; a < 3; ++a) centre[a] += tetNodes[3 * static_cast<size_t>(key[k]) + a];
            for (double& c : centre) c /= 3.0;
            std::sort(key.begin(), key.end());
            auto [it, isNew] = shared.try_emplace(key, SharedFace{static_cast<int>(t)});
            if (!isNew) {
                // A third tetrahedron on the same face only raises uses; first and second stay as
                // they were.
                if (it->second.uses < 2) it->second.second = static_cast<int>(t);
                ++it->second.uses;
            }
            faceEntry[4 * t + f] = &it->second;
            for (int b = 0; b < numBoxes && !marked[4 * t + f]; ++b) marked[4 * t + f] = boxContains(boxes[b], centre);
        }
    }
    // The face number takes bits 29 and 30, so tetrahedron numbers must stay below 2^29; face 3 of
    // tetrahedron 5 becomes 1610612741.
    for (size_t t = 0; t < count; ++t)
        for (int f = 0; f < 4; ++f)
            if (marked[4 * t + f]) markedFaces.push_back((f << 29) | static_cast<int>(t));

    std::fill(groupMap, groupMap + count, -1);
    int groups = 0;
    std::vector<int> stack;
    for (size_t start = 0; start < count; ++start) {
        if (groupMap[start] != -1) continue;
        const int group = groups++;
        groupMap[start] = group;
        stack.push_back(static_cast<int>(start));
        while (!stack.empty()) {
            const int t = stack.back();
            stack.pop_back();
            for (int f = 0; f < 4; ++f) {
                const size_t face = 4 * static_cast<size_t>(t) + f;
                const SharedFace& entry = *faceEntry[face];
                // A face with a single user has no tetrahedron on its other side, so it leads
                // nowhere even when marked.
                if (!marked[face] || entry.uses < 2) continue;
                const int neighbour = entry.first == t ? entry.second : entry.first;
                if (neighbour >= 0 && groupMap[neighbour] == -1) {
                    groupMap[neighbour] = group;
                    stack.push_back(neighbour);
                }
            }
        }
    }
    return groups;
}
