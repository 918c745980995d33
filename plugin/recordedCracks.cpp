// Rebuilding a recorded frame's cracks: corners of one node are joined where a face the frame
// shows unbroken links them at one position; every other group of corners gets its own node.
#include "recordedCracks.h"

#include "TetNodesData.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <unordered_map>

namespace {

// Groups of tetrahedron corners (4n + c), each named by its smallest member.
struct CornerGroups {
    std::vector<int> parent;
    explicit CornerGroups(size_t count) : parent(count) { std::iota(parent.begin(), parent.end(), 0); }
    int find(int i) {
        while (parent[size_t(i)] != i) i = parent[size_t(i)] = parent[size_t(parent[size_t(i)])];
        return i;
    }
    void join(int a, int b) {
        a = find(a);
        b = find(b);
        if (a != b) parent[size_t(std::max(a, b))] = std::min(a, b);
    }
};

bool samePoint(const double* a, const double* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// The three nodes of face f (opposite corner f) of a tetrahedron, in address order.
std::array<Node*, 3> faceKey(Node* const corners[4], int f) {
    std::array<Node*, 3> key{};
    for (int c = 0, k = 0; c < 4; ++c)
        if (c != f) key[size_t(k++)] = corners[c];
    std::sort(key.begin(), key.end());
    return key;
}

struct Face {
    std::array<Node*, 3> key;
    int tet, face;
};

} // namespace

bool applyRecordedCracks(Object* object, const double* frame, size_t count, std::vector<TetRecord>& records) {
    if (!object || !frame) return false;
    const int tets = object->GetNumTets();
    if (tets <= 0 || count != tetNodesDoubleCount(size_t(tets)) || records.size() != size_t(tets)) return false;
    const std::vector<Tet*> list(object->TetsBegin(), object->TetsEnd());
    if (list.size() != size_t(tets)) return false;
    std::vector<std::array<Node*, 4>> corners(list.size());
    std::vector<uint32_t> freed(list.size());
    for (size_t n = 0; n < list.size(); ++n) {
        for (int c = 0; c < 4; ++c) corners[n][size_t(c)] = list[n]->GetNode(c);
        freed[n] = readTetState(frame, tets, int(n)).faceFlags & 0xfu;
    }

    // Faces shared by two tetrahedra and freed in neither join their corners that the frame
    // shows at one position.
    std::vector<Face> faces;
    faces.reserve(4 * list.size());
    for (size_t n = 0; n < list.size(); ++n)
        for (int f = 0; f < 4; ++f) faces.push_back({faceKey(corners[n].data(), f), int(n), f});
    std::sort(faces.begin(), faces.end(), [](const Face& a, const Face& b) { return a.key < b.key; });
    CornerGroups groups(4 * list.size());
    for (size_t i = 0; i + 1 < faces.size(); ++i) {
        const Face &a = faces[i], &b = faces[i + 1];
        if (a.key != b.key || (freed[size_t(a.tet)] >> a.face & 1u) || (freed[size_t(b.tet)] >> b.face & 1u)) continue;
        for (int ca = 0; ca < 4; ++ca) {
            if (ca == a.face) continue;
            const Node* node = corners[size_t(a.tet)][size_t(ca)];
            const int cb = int(std::find(corners[size_t(b.tet)].begin(), corners[size_t(b.tet)].end(), node) -
                               corners[size_t(b.tet)].begin());
            if (samePoint(frame + tetCornerIndex(size_t(a.tet), size_t(ca)),
                          frame + tetCornerIndex(size_t(b.tet), size_t(cb))))
                groups.join(4 * a.tet + ca, 4 * b.tet + cb);
        }
    }

    // The first group of a node keeps it; every later group needs a node of its own.
    std::unordered_map<Node*, bool> claimed;
    std::vector<int> splitGroups;
    for (int i = 0; i < int(4 * list.size()); ++i) {
        if (groups.find(i) != i) continue;
        bool& taken = claimed[corners[size_t(i / 4)][size_t(i % 4)]];
        if (taken) splitGroups.push_back(i);
        taken = true;
    }
    for (size_t n = 0; n < list.size(); ++n) records[n].faceFlags |= freed[n];
    if (splitGroups.empty()) return true;
    if (object->GetNumNodes() + int64_t(splitGroups.size()) > object->GetMaxNodes()) return false;

    std::unordered_map<int, Node*> groupNode;
    std::vector<Node*> added;
    for (int g : splitGroups) {
        Node* original = corners[size_t(g / 4)][size_t(g % 4)];
        Node* copy = object->AddNode(original->GetRestPosition());
        if (!copy) {
            if (!added.empty()) object->RemoveNodes(added.data(), added.data() + added.size());
            return false;
        }
        if (original->GetFlags() & NODE_FIXED) copy->SetFlags(NODE_FIXED);
        added.push_back(copy);
        groupNode[g] = copy;
    }

    // The tetrahedra are added back in their order, which the outputs and records follow.
    struct Kept {
        Material* material;
        int32_t group, tag;
        uint64_t user;
    };
    std::vector<Kept> kept(list.size());
    for (size_t n = 0; n < list.size(); ++n)
        kept[n] = {list[n]->GetMaterial(), list[n]->GetGroup(), list[n]->GetTag(), list[n]->GetUserData()};
    std::vector<Tet*> removing(list);
    object->RemoveTets(removing.data(), removing.data() + removing.size());
    for (size_t n = 0; n < list.size(); ++n) {
        Node* nodes[4];
        for (int c = 0; c < 4; ++c) {
            const auto split = groupNode.find(groups.find(int(4 * n) + c));
            nodes[c] = split == groupNode.end() ? corners[n][size_t(c)] : split->second;
        }
        Tet* tet = object->AddTet(nodes);
        if (!tet) return false;
        if (kept[n].material) tet->SetMaterial(kept[n].material);
        tet->SetGroup(kept[n].group);
        tet->SetTag(kept[n].tag);
        tet->SetUserData(kept[n].user);
    }
    return true;
}
