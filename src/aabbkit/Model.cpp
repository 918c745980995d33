#include "Model.h"

#include <algorithm>
#include <cmath>

#include "core/engineMemory.h"
#include "prefetchLines.h"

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

// A binary node of the build: its two children's references (an inner node's index << 1, or a
// triangle's index << 1 | 1).
struct BinaryNode {
    uint32_t child[2];
};

// A piece of the binary tree below one binary node, stored as one node: its frontier in the
// binary tree's order (binary references as in BinaryNode) and its shape (AABBNode::split).
struct Piece {
    uint32_t child[4];
    uint32_t children;
    uint32_t split[2];
};

inline bool isInner(uint32_t binaryRef) { return (binaryRef & 1u) == 0; }

// The piece of shape `shape` below binary node v; false when v's tree has no such piece. The
// shapes, in the order the build prefers them: both children opened ((a b)(c d)); the first
// child and its first or second child opened (((a b) c) d), ((a (b c)) d); the second child and
// its first or second child opened (a ((b c) d)), (a (b (c d))); one child opened ((a b) c),
// (a (b c)); none (a b).
constexpr int kPieceShapes = 8;
bool pieceOf(const BinaryNode* tree, uint32_t v, int shape, Piece& out) {
    const uint32_t c0 = tree[v].child[0], c1 = tree[v].child[1];
    auto kid = [tree](uint32_t ref, int i) { return tree[ref >> 1].child[i]; };
    switch (shape) {
    case 0:
        if (!isInner(c0) || !isInner(c1)) return false;
        out = Piece{{kid(c0, 0), kid(c0, 1), kid(c1, 0), kid(c1, 1)}, 4, {2, 0}};
        return true;
    case 1:
    case 2: {
        if (!isInner(c0) || !isInner(kid(c0, shape - 1))) return false;
        const uint32_t opened = kid(c0, shape - 1);
        out = shape == 1 ? Piece{{kid(opened, 0), kid(opened, 1), kid(c0, 1), c1}, 4, {3, 2}}
                         : Piece{{kid(c0, 0), kid(opened, 0), kid(opened, 1), c1}, 4, {3, 1}};
        return true;
    }
    case 3:
    case 4: {
        if (!isInner(c1) || !isInner(kid(c1, shape - 3))) return false;
        const uint32_t opened = kid(c1, shape - 3);
        out = shape == 3 ? Piece{{c0, kid(opened, 0), kid(opened, 1), kid(c1, 1)}, 4, {1, 3}}
                         : Piece{{c0, kid(c1, 0), kid(opened, 0), kid(opened, 1)}, 4, {1, 2}};
        return true;
    }
    case 5:
        if (!isInner(c0)) return false;
        out = Piece{{kid(c0, 0), kid(c0, 1), c1, 0}, 3, {2, 0}};
        return true;
    case 6:
        if (!isInner(c1)) return false;
        out = Piece{{c0, kid(c1, 0), kid(c1, 1), 0}, 3, {1, 0}};
        return true;
    default:
        out = Piece{{c0, c1, 0, 0}, 2, {1, 0}};
        return true;
    }
}

inline void setChildBox(AABBNode& node, uint32_t i, const AABBBox& b) {
    for (int k = 0; k < 3; ++k) {
        node.min[k][i] = b.min[k];
        node.max[k][i] = b.max[k];
    }
}

// The smallest box that holds both (NaN coordinates passed over as minOf and maxOf do).
inline AABBBox unite(const AABBBox& l, const AABBBox& r) {
    AABBBox out;
    for (int k = 0; k < 3; ++k) {
        out.min[k] = minOf(l.min[k], r.min[k]);
        out.max[k] = maxOf(l.max[k], r.max[k]);
    }
    return out;
}

// The box of a stored node's whole piece: its binary nodes' boxes united in the binary tree's
// order, bottom-up, as Model::rangeBox unites them, with the shape read once.
AABBBox pieceBox(const AABBNode& n) {
    const AABBBox b0 = n.childBox(0), b1 = n.childBox(1);
    if (n.children == 2) return unite(b0, b1);
    const AABBBox b2 = n.childBox(2);
    if (n.children == 3) return n.split[0] == 2 ? unite(unite(b0, b1), b2) : unite(b0, unite(b1, b2));
    const AABBBox b3 = n.childBox(3);
    if (n.split[0] == 2) return unite(unite(b0, b1), unite(b2, b3));
    if (n.split[0] == 3) return unite(n.split[1] == 2 ? unite(unite(b0, b1), b2) : unite(b0, unite(b1, b2)), b3);
    return unite(b0, n.split[1] == 3 ? unite(unite(b1, b2), b3) : unite(b1, unite(b2, b3)));
}

// Every corner index names a vertex of the view.
bool cornersInRange(const MeshView& mesh, uint32_t n) {
    for (uint32_t t = 0; t < n; ++t) {
        const uint32_t* idx = mesh.triangle(t);
        if (idx[0] >= mesh.vertexCount() || idx[1] >= mesh.vertexCount() || idx[2] >= mesh.vertexCount()) return false;
    }
    return true;
}

// The build's scratch, all of it "AABBTree": the binary tree and its plan (one entry per inner
// binary node), the triangles' centres and the range stack.
struct BuildScratch {
    BinaryNode* tree;
    uint32_t* plan;
    BuildItem* items;
    BuildRange* stack;

    // False, with nothing held, when a block is refused.
    bool take(uint32_t n) {
        const uint32_t binaryCount = n - 1;
        tree = binaryCount
                   ? static_cast<BinaryNode*>(engineAlloc(uint64_t(binaryCount) * sizeof(BinaryNode), 16, "AABBTree"))
                   : nullptr;
        plan = binaryCount
                   ? static_cast<uint32_t*>(engineAlloc(uint64_t(binaryCount) * sizeof(uint32_t), 16, "AABBTree"))
                   : nullptr;
        items = static_cast<BuildItem*>(engineAlloc(uint64_t(n) * sizeof(BuildItem), 16, "AABBTree"));
        // Median splits make a binary tree of at most 27 levels below its root: the binary build
        // holds at most one pending range per level, the stored nodes' pass up to three per level
        // and the four just opened.
        stack = static_cast<BuildRange*>(engineAlloc(128 * sizeof(BuildRange), 16, "AABBTree"));
        if ((binaryCount && (!tree || !plan)) || !items || !stack) {
            release();
            return false;
        }
        return true;
    }
    void release() {
        engineFree(tree);
        engineFree(plan);
        engineFree(items);
        engineFree(stack);
    }
};

void placeCentres(const MeshView& mesh, uint32_t n, BuildItem* items) {
    for (uint32_t t = 0; t < n; ++t) {
        const uint32_t* idx = mesh.triangle(t);
        const float* a = mesh.vertex(idx[0]);
        const float* b = mesh.vertex(idx[1]);
        const float* c = mesh.vertex(idx[2]);
        items[t].triangle = t;
        for (int k = 0; k < 3; ++k) items[t].centre[k] = (a[k] + b[k] + c[k]) * (1.0f / 3.0f);
    }
}

// The binary tree: inner nodes are numbered as they are made, so every node comes before its
// children; the first child holds the lower half of the range.
void buildBinaryTree(const BuildScratch& scratch, uint32_t n) {
    BuildItem* items = scratch.items;
    BuildRange* stack = scratch.stack;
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
        BinaryNode& node = scratch.tree[index];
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
}

// The pieces: for each binary node bottom-up, the fewest stored nodes its tree can take and
// the shape of the piece at its top that gets there (plan: count << 3 | shape; the first
// shape in the preferred order on ties). Returns the number of stored nodes.
uint32_t planPieces(const BinaryNode* tree, uint32_t binaryCount, uint32_t* plan) {
    for (uint32_t v = binaryCount; v-- > 0;) {
        uint32_t best = 0;
        for (int shape = 0; shape < kPieceShapes; ++shape) {
            Piece piece;
            if (!pieceOf(tree, v, shape, piece)) continue;
            uint32_t count = 1;
            for (uint32_t i = 0; i < piece.children; ++i)
                if (isInner(piece.child[i])) count += plan[piece.child[i] >> 1] >> 3;
            if (best == 0 || count < best >> 3) best = count << 3 | uint32_t(shape);
        }
        plan[v] = best;
    }
    return binaryCount ? plan[0] >> 3 : 0;
}

// The stored nodes, numbered as they are made too, depth first, the first child's first, their
// boxes left empty for refit. (Reuses the range stack: ref is where the node's entry goes, begin
// the binary node.)
void storePieces(const BuildScratch& scratch, uint32_t nodeCount, AABBNode* nodes) {
    BuildRange* stack = scratch.stack;
    uint32_t next = 0;
    uint32_t top = 0;
    uint32_t rootEntry = 0;
    if (nodeCount) stack[top++] = BuildRange{&rootEntry, 0, 0};
    while (top > 0) {
        const BuildRange r = stack[--top];
        Piece piece;
        pieceOf(scratch.tree, r.begin, int(scratch.plan[r.begin] & 7u), piece);
        const uint32_t index = next++;
        *r.ref = index << 5 | (piece.children - 1) << 1;
        AABBNode& node = nodes[index];
        node = AABBNode{};
        node.children = uint8_t(piece.children);
        node.split[0] = uint8_t(piece.split[0]);
        node.split[1] = uint8_t(piece.split[1]);
        for (uint32_t i = 0; i < 4; ++i)
            setChildBox(node, i, AABBBox{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}});
        for (uint32_t i = piece.children; i-- > 0;) {
            if (isInner(piece.child[i]))
                stack[top++] = BuildRange{&node.child[i], piece.child[i] >> 1, 0};
            else
                node.child[i] = piece.child[i];
        }
    }
}

} // namespace

Model::~Model() { release(); }

void Model::release() {
    engineFree(block_);
    engineFree(owners_);
    block_ = nullptr;
    nodes_ = nullptr;
    owners_ = nullptr;
    rootBox_ = AABBBox{};
    ownerCount_ = 0;
    nodeCount_ = 0;
    triangleCount_ = 0;
    mesh_ = nullptr;
    boxesHoldCorners_ = false;
}

bool Model::build(const MeshView& mesh) {
    release();
    const uint32_t n = mesh.triangleCount();
    // A node's index takes the bits above 5 of a reference; there are fewer nodes than triangles.
    if (!mesh.hasArrays() || n == 0 || n > (1u << 27)) return false;
    if (!cornersInRange(mesh, n)) return false;

    BuildScratch scratch;
    if (!scratch.take(n)) return false;
    placeCentres(mesh, n, scratch.items);
    buildBinaryTree(scratch, n);
    const uint32_t nodeCount = planPieces(scratch.tree, n - 1, scratch.plan);
    // The nodes start at a 64-byte boundary, each on two cache lines of its own.
    void* block = nodeCount ? engineAlloc(uint64_t(nodeCount) * sizeof(AABBNode) + 48, 16, "AABBNoLeafTree") : nullptr;
    if (nodeCount && !block) {
        scratch.release();
        return false;
    }
    auto* nodes = reinterpret_cast<AABBNode*>((reinterpret_cast<uintptr_t>(block) + 63) & ~uintptr_t(63));
    storePieces(scratch, nodeCount, nodes);
    scratch.release();

    block_ = block;
    nodes_ = nodeCount ? nodes : nullptr;
    nodeCount_ = nodeCount;
    triangleCount_ = n;
    mesh_ = &mesh;
    if (mesh.hasOwners()) numberOwners();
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
    auto* owners = count < 0xFFFF
                       ? static_cast<uint16_t(*)[2]>(engineAlloc(uint64_t(n) * sizeof(*owners_), 16, "AABBTree"))
                       : nullptr;
    for (uint32_t t = 0; owners && t < n; ++t) {
        uint64_t o[2];
        mesh_->owners(t, o);
        for (int k = 0; k < 2; ++k)
            owners[t][k] = uint16_t(o[k] ? std::lower_bound(keys, keys + count, o[k]) - keys : count);
    }
    engineFree(keys);
    owners_ = owners;
    ownerCount_ = owners ? count : 0;
    return owners != nullptr;
}

bool Model::triangleBox(uint32_t t, AABBBox& box) const {
    const uint32_t* idx = mesh_->triangle(t);
    const float* a = mesh_->vertex(idx[0]);
    const float* b = mesh_->vertex(idx[1]);
    const float* c = mesh_->vertex(idx[2]);
    float sum = 0.0f;
    for (int k = 0; k < 3; ++k) {
        box.min[k] = minOf(a[k], minOf(b[k], c[k]));
        box.max[k] = maxOf(a[k], maxOf(b[k], c[k]));
        sum += a[k] + b[k] + c[k];
    }
    return sum == sum;
}

AABBBox Model::rangeBox(const AABBNode& node, uint32_t begin, uint32_t end) {
    if (end - begin == 1) return node.childBox(begin);
    const uint32_t split = node.splitOf(begin, end);
    return unite(rangeBox(node, begin, split), rangeBox(node, split, end));
}

AABBBox Model::box(uint32_t ref) const {
    if (!nodeCount_) return rootBox_;
    const AABBNode& node = nodes_[ref >> 5];
    const uint32_t begin = (ref >> 3) & 3u;
    if (isLeafRef(ref)) return node.childBox(begin);
    return rangeBox(node, begin, ((ref >> 1) & 3u) + 1);
}

void Model::children(uint32_t ref, uint32_t out[2]) const {
    const uint32_t index = ref >> 5;
    const AABBNode& node = nodes_[index];
    const uint32_t begin = (ref >> 3) & 3u, end = ((ref >> 1) & 3u) + 1;
    const uint32_t split = node.splitOf(begin, end);
    // A part of one child is that child: a triangle (named by its place) or a node's whole piece.
    auto part = [&](uint32_t b, uint32_t e) {
        if (e - b > 1) return rangeRef(index, b, e);
        return isTriangleEntry(node.child[b]) ? (index << 5 | b << 3 | 1u) : node.child[b];
    };
    out[0] = part(begin, split);
    out[1] = part(split, end);
}

bool Model::refit() {
    if (!triangleCount_) return false;
    // The vertices are reached all over their array; it is small beside the triangle records, so
    // the whole of it is fetched up front, which hides most of the memory latency that otherwise
    // dominates a refit.
    prefetchLines(mesh_->vertex(0), size_t(mesh_->vertexCount()) * mesh_->vertexStride());
    bool holdCorners = true;
    if (!nodeCount_) holdCorners = triangleBox(0, rootBox_);
    // Children always follow their parent, so one backward pass sees every child first. The
    // nodes themselves have mostly left the caches since the last refit, and the triangles'
    // records are met in the tree's order, which is not theirs: the nodes a few steps ahead and
    // the records of the node after those are asked for early.
    constexpr uint32_t kAhead = 4;
    for (uint32_t i = nodeCount_; i-- > 0;) {
        if (i >= 2 * kAhead) {
            __builtin_prefetch(&nodes_[i - 2 * kAhead]);
            __builtin_prefetch(reinterpret_cast<const char*>(&nodes_[i - 2 * kAhead]) + 64);
        }
        if (i >= kAhead) {
            const AABBNode& ahead = nodes_[i - kAhead];
            for (uint32_t c = 0; c < ahead.children; ++c)
                if (isTriangleEntry(ahead.child[c])) __builtin_prefetch(mesh_->triangle(entryTriangle(ahead.child[c])));
        }
        AABBNode& node = nodes_[i];
        for (uint32_t c = 0; c < node.children; ++c) {
            AABBBox b;
            const uint32_t entry = node.child[c];
            if (isTriangleEntry(entry)) {
                holdCorners = triangleBox(entryTriangle(entry), b) && holdCorners;
            } else {
                b = pieceBox(nodes_[entryNode(entry)]);
            }
            setChildBox(node, c, b);
        }
    }
    if (nodeCount_) rootBox_ = pieceBox(nodes_[0]);
    boxesHoldCorners_ = holdCorners;
    return true;
}

} // namespace aabbkit
