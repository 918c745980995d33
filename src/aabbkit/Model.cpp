#include "Model.h"

#include <algorithm>
#include <cmath>

#include "engineMemory.h"

namespace aabbkit {

namespace {

struct BuildItem {
    float centre[3];
    uint32_t triangle;
};

struct BuildRange {
    uint32_t node, begin, end;
};

// std::fmin/std::fmax for boxes, inline: the same value for every input (a NaN operand yields
// the other one), which libm calls cost a call each for. Only the sign of a zero result may
// differ, and box comparisons do not see it. Written as two selections, which compile to a
// minimum or maximum instruction and a mask without branches: whether one coordinate is below
// another follows no pattern, and branches on it were mispredicted about half of the time.
inline float minOf(float a, float b) {
    const float least = b < a ? b : a;
    return a == a ? least : b;
}
inline float maxOf(float a, float b) {
    const float most = b > a ? b : a;
    return a == a ? most : b;
}

float largestSide(const AABBNode& n) {
    float e = n.max[0] - n.min[0];
    for (int k = 1; k < 3; ++k)
        if (n.max[k] - n.min[k] > e) e = n.max[k] - n.min[k];
    return e;
}

} // namespace

Model::~Model() { release(); }

void Model::release() {
    engineFree(nodes_);
    engineFree(leaves_);
    nodes_ = nullptr;
    leaves_ = nullptr;
    ownerCount_ = 0;
    ownersNumbered_ = false;
    nodeCount_ = 0;
    mesh_ = nullptr;
    boxesHoldCorners_ = false;
}

bool Model::build(const MeshView& mesh) {
    release();
    const uint32_t n = mesh.triangleCount();
    if (!mesh.hasArrays() || n == 0 || n > (1u << 30)) return false;
    for (uint32_t t = 0; t < n; ++t) {
        const uint32_t* idx = mesh.triangle(t);
        if (idx[0] >= mesh.vertexCount() || idx[1] >= mesh.vertexCount() || idx[2] >= mesh.vertexCount()) return false;
    }

    const uint32_t nodeCount = 2 * n - 1;
    auto* nodes = static_cast<AABBNode*>(engineAlloc(uint64_t(nodeCount) * sizeof(AABBNode), 16, "AABBNoLeafTree"));
    auto* items = static_cast<BuildItem*>(engineAlloc(uint64_t(n) * sizeof(BuildItem), 16, "AABBTree"));
    // Depth stays below 2 log2(n) + 2 with median splits; the pending ranges never exceed it.
    auto* stack = static_cast<BuildRange*>(engineAlloc(64 * sizeof(BuildRange), 16, "AABBTree"));
    auto* leafTriangles =
        static_cast<LeafTriangle*>(engineAlloc(uint64_t(n) * sizeof(LeafTriangle), 16, "AABBCorners"));
    if (!nodes || !items || !stack || !leafTriangles) {
        engineFree(nodes);
        engineFree(leafTriangles);
        engineFree(items);
        engineFree(stack);
        return false;
    }
    for (uint32_t t = 0; t < n; ++t) {
        const uint32_t* idx = mesh.triangle(t);
        const float* a = mesh.vertex(idx[0]);
        const float* b = mesh.vertex(idx[1]);
        const float* c = mesh.vertex(idx[2]);
        items[t].triangle = t;
        for (int k = 0; k < 3; ++k) items[t].centre[k] = (a[k] + b[k] + c[k]) * (1.0f / 3.0f);
    }

    uint32_t next = 1;
    uint32_t top = 0;
    stack[top++] = BuildRange{0, 0, n};
    while (top > 0) {
        const BuildRange r = stack[--top];
        AABBNode& node = nodes[r.node];
        node.aux = 0;
        if (r.end - r.begin == 1) {
            node.data = (items[r.begin].triangle << 1) | 1u;
            continue;
        }
        float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
        for (uint32_t i = r.begin; i < r.end; ++i)
            for (int k = 0; k < 3; ++k) {
                lo[k] = std::fmin(lo[k], items[i].centre[k]);
                hi[k] = std::fmax(hi[k], items[i].centre[k]);
            }
        int axis = 0;
        for (int k = 1; k < 3; ++k)
            if (hi[k] - lo[k] > hi[axis] - lo[axis]) axis = k;
        const uint32_t mid = r.begin + (r.end - r.begin) / 2;
        // Equal centres are ordered by triangle index, so the shape does not depend on the
        // order the items happen to be in.
        std::nth_element(items + r.begin, items + mid, items + r.end, [axis](const BuildItem& p, const BuildItem& q) {
            if (p.centre[axis] != q.centre[axis]) return p.centre[axis] < q.centre[axis];
            return p.triangle < q.triangle;
        });
        const uint32_t first = next;
        next += 2;
        node.data = first << 1;
        stack[top++] = BuildRange{first + 1, mid, r.end};
        stack[top++] = BuildRange{first, r.begin, mid};
    }
    engineFree(items);
    engineFree(stack);
    uint32_t leaves = 0;
    for (uint32_t i = 0; i < nodeCount; ++i) {
        if (!nodes[i].isLeaf()) continue;
        const uint32_t* idx = mesh.triangle(nodes[i].triangle());
        leafTriangles[leaves] = LeafTriangle{{idx[0], idx[1], idx[2]}, {0, 0}};
        nodes[i].aux = leaves++;
    }

    nodes_ = nodes;
    leaves_ = leafTriangles;
    nodeCount_ = nodeCount;
    mesh_ = &mesh;
    ownersNumbered_ = mesh.hasOwners() && numberOwners();
    return refit();
}

bool Model::numberOwners() {
    const uint32_t leaves = (nodeCount_ + 1) / 2;
    auto* keys = static_cast<uint64_t*>(engineAlloc(2 * uint64_t(leaves) * sizeof(uint64_t), 16, "AABBTree"));
    if (!keys) return false;
    uint32_t count = 0;
    for (uint32_t t = 0; t < leaves; ++t) {
        uint64_t o[2];
        mesh_->owners(t, o);
        for (uint64_t key : o)
            if (key) keys[count++] = key;
    }
    std::sort(keys, keys + count);
    count = uint32_t(std::unique(keys, keys + count) - keys);
    // The number `count` stands for a zero key and must fit the 16 bits too.
    const bool fits = count < 0xFFFF;
    for (uint32_t i = 0; fits && i < nodeCount_; ++i) {
        if (!nodes_[i].isLeaf()) continue;
        uint64_t o[2];
        mesh_->owners(nodes_[i].triangle(), o);
        for (int k = 0; k < 2; ++k)
            leaves_[nodes_[i].leafEntry()].owners[k] =
                uint16_t(o[k] ? std::lower_bound(keys, keys + count, o[k]) - keys : count);
    }
    engineFree(keys);
    ownerCount_ = fits ? count : 0;
    return fits;
}

bool Model::leafBox(AABBNode& node) const {
    const uint32_t* idx = leaves_[node.leafEntry()].corners;
    const float* a = mesh_->vertex(idx[0]);
    const float* b = mesh_->vertex(idx[1]);
    const float* c = mesh_->vertex(idx[2]);
    float sum = 0.0f;
    for (int k = 0; k < 3; ++k) {
        node.min[k] = minOf(a[k], minOf(b[k], c[k]));
        node.max[k] = maxOf(a[k], maxOf(b[k], c[k]));
        sum += a[k] + b[k] + c[k];
    }
    return sum == sum;
}

bool Model::refit() {
    if (!nodes_) return false;
    // Children always follow their parent, so one backward pass sees every child first. The pass
    // reads the nodes and the corner array backwards in order, but reaches the vertices all over
    // their array, which is small beside the nodes: the whole of it is fetched up front, and the
    // nodes 64 places ahead, which hides most of the memory latency that otherwise dominates a
    // refit.
    const auto* vertexBytes = reinterpret_cast<const char*>(mesh_->vertex(0));
    const uint64_t vertexSpan = uint64_t(mesh_->vertexCount()) * mesh_->vertexStride();
    for (uint64_t b = 0; b < vertexSpan; b += 64) __builtin_prefetch(vertexBytes + b);
    bool holdCorners = true;
    for (uint32_t i = nodeCount_; i-- > 0;) {
        if (i >= 64) __builtin_prefetch(&nodes_[i - 64]);
        AABBNode& node = nodes_[i];
        if (node.isLeaf()) {
            holdCorners = leafBox(node) && holdCorners;
            continue;
        }
        const AABBNode& l = nodes_[node.firstChild()];
        const AABBNode& r = nodes_[node.firstChild() + 1];
        for (int k = 0; k < 3; ++k) {
            node.min[k] = minOf(l.min[k], r.min[k]);
            node.max[k] = maxOf(l.max[k], r.max[k]);
        }
        node.aux = std::bit_cast<uint32_t>(largestSide(node));
    }
    boxesHoldCorners_ = holdCorners;
    return true;
}

} // namespace aabbkit
