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
// differ, and box comparisons do not see it.
inline float minOf(float a, float b) { return b < a ? b : (a == a ? a : b); }
inline float maxOf(float a, float b) { return b > a ? b : (a == a ? a : b); }

} // namespace

Model::~Model() { release(); }

void Model::release() {
    engineFree(nodes_);
    engineFree(triangleBoxes_);
    nodes_ = nullptr;
    triangleBoxes_ = nullptr;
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
    auto* items = static_cast<BuildItem*>(engineAlloc(uint64_t(n) * sizeof(BuildItem), 16, "AABBTree"));
    // Depth stays below 2 log2(n) + 2 with median splits; the pending ranges never exceed it.
    auto* stack = static_cast<BuildRange*>(engineAlloc(64 * sizeof(BuildRange), 16, "AABBTree"));
    auto* boxes = static_cast<AABBBox*>(engineAlloc(uint64_t(n) * sizeof(AABBBox), 16, "AABBTree"));
    if ((nodeCount && !nodes) || !items || !stack || !boxes) {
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
    }

    // A range of one triangle is that triangle; a longer one an inner node, numbered after its
    // parent.
    uint32_t nextNode = 1;
    auto reference = [&](uint32_t begin, uint32_t end) {
        return end - begin > 1 ? nextNode++ << 1 : (items[begin].triangle << 1) | 1u;
    };
    uint32_t top = 0;
    if (nodeCount) stack[top++] = BuildRange{0, 0, n};
    while (top > 0) {
        const BuildRange r = stack[--top];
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
        AABBNode& node = nodes[r.node];
        node.child[0] = reference(r.begin, mid);
        node.child[1] = reference(mid, r.end);
        if (!isLeafRef(node.child[1])) stack[top++] = BuildRange{refIndex(node.child[1]), mid, r.end};
        if (!isLeafRef(node.child[0])) stack[top++] = BuildRange{refIndex(node.child[0]), r.begin, mid};
    }
    engineFree(items);
    engineFree(stack);

    nodes_ = nodes;
    triangleBoxes_ = boxes;
    nodeCount_ = nodeCount;
    triangleCount_ = n;
    mesh_ = &mesh;
    return refit();
}

bool Model::triangleBox(uint32_t t, AABBBox& out) const {
    const uint32_t* idx = mesh_->triangle(t);
    const float* a = mesh_->vertex(idx[0]);
    const float* b = mesh_->vertex(idx[1]);
    const float* c = mesh_->vertex(idx[2]);
    float sum = 0.0f;
    for (int k = 0; k < 3; ++k) {
        out.min[k] = minOf(a[k], minOf(b[k], c[k]));
        out.max[k] = maxOf(a[k], maxOf(b[k], c[k]));
        sum += a[k] + b[k] + c[k];
    }
    return sum == sum;
}

bool Model::refit() {
    if (!triangleBoxes_) return false;
    // The triangles' boxes in one pass over the triangle records in order; the pass reaches the
    // vertices all over their array, which is small beside the records: the whole of it is
    // fetched up front, which hides most of the memory latency that otherwise dominates a refit.
    const auto* vertexBytes = reinterpret_cast<const char*>(mesh_->vertex(0));
    const uint64_t vertexSpan = uint64_t(mesh_->vertexCount()) * mesh_->vertexStride();
    for (uint64_t b = 0; b < vertexSpan; b += 64) __builtin_prefetch(vertexBytes + b);
    bool holdCorners = true;
    for (uint32_t t = 0; t < triangleCount_; ++t) holdCorners = triangleBox(t, triangleBoxes_[t]) && holdCorners;
    // Children always follow their parent, so one backward pass sees every child first; the
    // nodes are fetched 64 places ahead.
    for (uint32_t i = nodeCount_; i-- > 0;) {
        if (i >= 64) __builtin_prefetch(&nodes_[i - 64]);
        AABBNode& node = nodes_[i];
        const AABBBox& first = box(node.child[0]);
        const AABBBox& second = box(node.child[1]);
        for (int k = 0; k < 3; ++k) {
            node.min[k] = minOf(first.min[k], second.min[k]);
            node.max[k] = maxOf(first.max[k], second.max[k]);
        }
    }
    boxesHoldCorners_ = holdCorners;
    return true;
}

} // namespace aabbkit
