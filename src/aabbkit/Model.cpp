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
    uint32_t* ref; // where the reference to this range's node goes
    uint32_t begin, end;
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

} // namespace

Model::~Model() { release(); }

void Model::release() {
    engineFree(nodes_);
    engineFree(triangleBoxes_);
    nodes_ = nullptr;
    triangleBoxes_ = nullptr;
    ownerCount_ = 0;
    ownersNumbered_ = false;
    nodeCount_ = 0;
    triangleCount_ = 0;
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

    const uint32_t nodeCount = n - 1;
    auto* nodes =
        nodeCount ? static_cast<AABBNode*>(engineAlloc(uint64_t(nodeCount) * sizeof(AABBNode), 16, "AABBNoLeafTree"))
                  : nullptr;
    auto* boxes = static_cast<TriangleBox*>(engineAlloc(uint64_t(n) * sizeof(TriangleBox), 16, "AABBTriangleBoxes"));
    auto* items = static_cast<BuildItem*>(engineAlloc(uint64_t(n) * sizeof(BuildItem), 16, "AABBTree"));
    // Depth stays below 2 log2(n) + 2 with median splits; the pending ranges never exceed it.
    auto* stack = static_cast<BuildRange*>(engineAlloc(64 * sizeof(BuildRange), 16, "AABBTree"));
    if ((nodeCount && !nodes) || !boxes || !items || !stack) {
        engineFree(nodes);
        engineFree(boxes);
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
        boxes[t].owners[0] = boxes[t].owners[1] = 0;
    }

    // Inner nodes are numbered as they are made, so every node comes before its children; the
    // first child holds the lower half of the range.
    uint32_t rootRef = 0;
    uint32_t next = 0;
    uint32_t top = 0;
    stack[top++] = BuildRange{&rootRef, 0, n};
    while (top > 0) {
        const BuildRange r = stack[--top];
        if (r.end - r.begin == 1) {
            *r.ref = (items[r.begin].triangle << 1) | 1u;
            continue;
        }
        const uint32_t index = next++;
        *r.ref = index << 1;
        AABBNode& node = nodes[index];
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
        stack[top++] = BuildRange{&node.child[1], mid, r.end};
        stack[top++] = BuildRange{&node.child[0], r.begin, mid};
    }
    engineFree(items);
    engineFree(stack);

    nodes_ = nodes;
    triangleBoxes_ = boxes;
    nodeCount_ = nodeCount;
    triangleCount_ = n;
    mesh_ = &mesh;
    ownersNumbered_ = mesh.hasOwners() && numberOwners();
    return refit();
}

bool Model::numberOwners() {
    const uint32_t n = triangleCount_;
    auto* keys = static_cast<uint64_t*>(engineAlloc(2 * uint64_t(n) * sizeof(uint64_t), 16, "AABBTree"));
    if (!keys) return false;
    uint32_t count = 0;
    for (uint32_t t = 0; t < n; ++t) {
        uint64_t o[2];
        mesh_->owners(t, o);
        for (uint64_t key : o)
            if (key) keys[count++] = key;
    }
    std::sort(keys, keys + count);
    count = uint32_t(std::unique(keys, keys + count) - keys);
    // The number `count` stands for a zero key and must fit the 16 bits too.
    const bool fits = count < 0xFFFF;
    for (uint32_t t = 0; fits && t < n; ++t) {
        uint64_t o[2];
        mesh_->owners(t, o);
        for (int k = 0; k < 2; ++k)
            triangleBoxes_[t].owners[k] = uint16_t(o[k] ? std::lower_bound(keys, keys + count, o[k]) - keys : count);
    }
    engineFree(keys);
    ownerCount_ = fits ? count : 0;
    return fits;
}

bool Model::triangleBox(uint32_t t) {
    const uint32_t* idx = mesh_->triangle(t);
    const float* a = mesh_->vertex(idx[0]);
    const float* b = mesh_->vertex(idx[1]);
    const float* c = mesh_->vertex(idx[2]);
    TriangleBox& box = triangleBoxes_[t];
    float sum = 0.0f;
    for (int k = 0; k < 3; ++k) {
        box.min[k] = minOf(a[k], minOf(b[k], c[k]));
        box.max[k] = maxOf(a[k], maxOf(b[k], c[k]));
        sum += a[k] + b[k] + c[k];
    }
    return sum == sum;
}

bool Model::refit() {
    if (!triangleBoxes_) return false;
    // The triangles first, in the order of the view's records, which reaches the vertices all
    // over their array; it is small beside the records, so the whole of it is fetched up front,
    // which hides most of the memory latency that otherwise dominates a refit.
    const auto* vertexBytes = reinterpret_cast<const char*>(mesh_->vertex(0));
    const uint64_t vertexSpan = uint64_t(mesh_->vertexCount()) * mesh_->vertexStride();
    for (uint64_t b = 0; b < vertexSpan; b += 64) __builtin_prefetch(vertexBytes + b);
    // The records themselves are read in order, yet on a large model (the block of 18,944
    // triangles) their loads still waited for memory in nearly half of this loop's time: they
    // are asked for a few records ahead.
    bool holdCorners = true;
    for (uint32_t t = 0; t < triangleCount_; ++t) {
        if (t + 16 < triangleCount_) __builtin_prefetch(mesh_->triangle(t + 16));
        holdCorners = triangleBox(t) && holdCorners;
    }
    // Children always follow their parent, so one backward pass sees every child first.
    for (uint32_t i = nodeCount_; i-- > 0;) {
        AABBNode& node = nodes_[i];
        const AABBBox& l = box(node.child[0]);
        const AABBBox& r = box(node.child[1]);
        for (int k = 0; k < 3; ++k) {
            node.min[k] = minOf(l.min[k], r.min[k]);
            node.max[k] = maxOf(l.max[k], r.max[k]);
        }
    }
    boxesHoldCorners_ = holdCorners;
    return true;
}

} // namespace aabbkit
