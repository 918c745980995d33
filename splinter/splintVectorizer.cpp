/*
 * Turns layers of classified crack pixels into prisms, one for each cell traced between the
 * cracks. A layer goes through gap filling, thinning, collecting marker blobs into vertices,
 * walking strokes into edges, pruning, face tracing, optional straightening and extrusion, each
 * stage using what the last one left in the layer. Vertices, edges and faces refer to each other
 * by index, and removed vertices stay in place marked as not alive, so indices remain valid. At
 * the end the vertices are rotated and the live ones packed into malloc'ed output arrays.
 */
#include "splintVectorizer.h"

#include "patternRaster.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <new>

namespace {

constexpr int kRowOffset[8] = {-1, -1, -1, 0, 0, 1, 1, 1};
constexpr int kColOffset[8] = {-1, 0, 1, -1, 1, -1, 0, 1};

// Neighbours looked at after a step in direction d: from a right angle on one side of the step
// to a right angle on the other, never backwards; the last qualifying one wins, so the walk
// prefers its leftmost turn.
constexpr int kDirections[8][5] = {
    {5, 3, 0, 1, 2}, {3, 0, 1, 2, 4}, {0, 1, 2, 4, 7}, {6, 5, 3, 0, 1},
    {1, 2, 4, 7, 6}, {7, 6, 5, 3, 0}, {4, 7, 6, 5, 3}, {2, 4, 7, 6, 5},
};

constexpr double kPi = 3.14159265358979323846;

// Angle at q, turning clockwise from the arm to p to the arm to r, from 0 up to 2 pi. With p =
// (1,0), q = (0,0) and r = (0,1), atan2 gives pi / 2 counter-clockwise, so the result is 3 pi / 2;
// r = (0,-1) gives pi / 2.
double clockwiseAngle(double px, double py, double qx, double qy, double rx, double ry) {
    const double ux = px - qx, uy = py - qy, wx = rx - qx, wy = ry - qy;
    const double a = std::atan2(ux * wy - uy * wx, ux * wx + uy * wy);
    return a > 0 ? 2 * kPi - a : -a;
}

} // namespace

splintVectorizer::splintVectorizer() { trail_.reserve(1024); }

splintVectorizer::~splintVectorizer() {
    reset();
    freeOutput();
    if (log_) std::fclose(log_);
}

int splintVectorizer::classifyPixel(int packedPixel) { return classifyPatternPixel(packedPixel); }

void splintVectorizer::say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Text beyond the size of message_ is cut off, and the buffer holds just the latest message.
    // The log receives the same cut text.
    std::vsnprintf(message_, sizeof message_, format, args);
    va_end(args);
    if (log_) {
        std::fprintf(log_, "%s\n", message_);
        std::fflush(log_);
    }
}

int splintVectorizer::reset() {
    layers_.clear();
    layers_.shrink_to_fit();
    trail_.clear();
    facePath_.clear();
    faceEdges_.clear();
    message_[0] = '\0';
    return 0;
}

int splintVectorizer::setLogFile(const char* path) {
    if (!path) return 1;
    // The new file is opened before the old one is closed, so a failed call keeps the current log.
    FILE* f = std::fopen(path, "w");
    if (!f) return 1;
    if (log_) std::fclose(log_);
    log_ = f;
    return 0;
}

int splintVectorizer::addLayer(int width, int height, const int* pixels, double sizeX, double sizeY, double thickness,
                               double originX, double originY) {
    // Grid indices are int32, so a grid of 2^31 cells or more (or a negative size) cannot be
    // addressed; it is refused as the allocation it would need.
    const int64_t cells = (static_cast<int64_t>(width) + 2) * (static_cast<int64_t>(height) + 2);
    const bool fits = width >= 0 && height >= 0 && cells < (int64_t{1} << 31);
    const unsigned long bytes = width >= 0 && height >= 0 ? static_cast<unsigned long>(cells) * 4u : 0ul;
    if (!fits || (!pixels && width > 0 && height > 0)) {
        say("ERROR: getLayer(): malloc(%lu) failed", bytes);
        return -1;
    }
    try {
        // The layer is built in a local and appended last, so running out of memory leaves the
        // earlier layers as they were.
        Layer layer;
        layer.width = width;
        layer.height = height;
        layer.grid.assign(static_cast<size_t>(cells), 0);
        layer.owners.assign(static_cast<size_t>(cells), -1);
        const int stride = width + 2;
        for (int r = 0; r < height; ++r)
            for (int c = 0; c < width; ++c)
                layer.grid[static_cast<size_t>((r + 1) * stride + c + 1)] =
                    classifyPixel(pixels[static_cast<size_t>(r) * static_cast<size_t>(width) + static_cast<size_t>(c)]);
        layer.sizeX = sizeX;
        layer.sizeY = sizeY;
        layer.thickness = thickness;
        layer.originX = originX;
        layer.originY = originY;
        layers_.push_back(std::move(layer));
    } catch (const std::bad_alloc&) {
        say("ERROR: getLayer(): malloc(%lu) failed", bytes);
        return -1;
    }
    stride_ = width + 2;
    return 0;
}

int splintVectorizer::generate(double topZ, double dirX, double dirY, double dirZ, int options) {
    if (layers_.empty()) {
        say("ERROR: generate(): no layers");
        return -1;
    }
    options_ = options;
    double z = topZ;
    try {
        for (Layer& layer : layers_) {
            // stride_ and offset_ describe the layer being processed; floodVertex, touchesVertex
            // and extendTrail read them, so they are set again for each layer.
            stride_ = layer.width + 2;
            for (int k = 0; k < 8; ++k) offset_[k] = kRowOffset[k] * stride_ + kColOffset[k];
            fillPatternGaps(layer.grid.data(), layer.width, layer.height);
            thinPattern(layer.grid.data(), layer.width, layer.height);
            if (makeSplinters(layer, z) != 0) return -1;
            // Layers are stacked downwards: with topZ = 10 and thicknesses 2 and 3, the second
            // layer's top is at 8.
            z -= layer.thickness;
        }
    } catch (const std::bad_alloc&) {
        say("ERROR: makeSplinters(): malloc(%lu) failed", 0ul);
        return -1;
    }
    orientOutput(dirX, dirY, dirZ);
    return makeOutput();
}

// The new slot may move the vertices in memory, so references taken before this call must not be
// used after it. vertexCount follows the live vertices, while the vector never shrinks on removal.
int splintVectorizer::getVertex(Layer& layer) {
    layer.vertices.emplace_back();
    ++layer.vertexCount;
    return static_cast<int>(layer.vertices.size()) - 1;
}

// Depth-first in pre-order, with an explicit stack so a marker blob of any size cannot exhaust
// the call stack; each frame remembers the next neighbour it will look at.
void splintVectorizer::floodVertex(Layer& layer, int vertex, int32_t texel) {
    struct Frame {
        int32_t texel;
        int next;
    };
    std::vector<Frame> stack;
    auto visit = [&](int32_t t) {
        // Class 2 keeps a texel from being visited twice and from starting another vertex in
        // makeSplinters.
        layer.grid[static_cast<size_t>(t)] = 2;
        layer.vertices[static_cast<size_t>(vertex)].texels.push_back(t);
        layer.owners[static_cast<size_t>(t)] = vertex;
        stack.push_back({t, 0});
    };
    visit(texel);
    while (!stack.empty()) {
        Frame& top = stack.back();
        if (top.next == 8) {
            stack.pop_back();
            continue;
        }
        // `next` is advanced before visit(), whose push_back may move the frames and leave `top`
        // dangling.
        const int32_t n = top.texel + offset_[top.next++];
        if ((layer.grid[static_cast<size_t>(n)] & 3) == 3) visit(n);
    }
}

bool splintVectorizer::touchesVertex(const Layer& layer, int32_t texel, int vertex) const {
    for (int k = 0; k < 8; ++k)
        if (layer.owners[static_cast<size_t>(texel + offset_[k])] == vertex) return true;
    return false;
}

int splintVectorizer::findEdge(const Layer& layer, int a, int b) const {
    // An edge is listed in ownEdges of its lower-numbered end only, so one list has to be
    // searched, whichever way round a and b come.
    const int first = a < b ? a : b, second = a < b ? b : a;
    for (int e : layer.vertices[static_cast<size_t>(first)].ownEdges)
        if (layer.edges[static_cast<size_t>(e)].second == second) return e;
    return -1;
}

int splintVectorizer::getEdge(Layer& layer, int a, int b) {
    const int found = findEdge(layer, a, b);
    if (found >= 0) return found;
    Edge e;
    e.first = a < b ? a : b;
    e.second = a < b ? b : a;
    layer.edges.push_back(e);
    const int id = static_cast<int>(layer.edges.size()) - 1;
    layer.vertices[static_cast<size_t>(e.first)].ownEdges.push_back(id);
    return id;
}

void splintVectorizer::clearTrail(Layer& layer) {
    // Erased texels become background, so no later walk can start on them or follow them.
    for (int32_t t : trail_) layer.grid[static_cast<size_t>(t)] = 0;
    trail_.clear();
}

// Follows a stroke away from vertex `start`, beginning at `texel` entered in `direction`, until a
// texel of another vertex lies ahead. Then an edge is stored and the walked texels are erased; a
// dead end erases them without an edge. Both outcomes return 0.
int splintVectorizer::extendTrail(Layer& layer, int start, int32_t texel, int direction) {
    for (;;) {
        // chosen: a walk longer than the trail can hold is dropped like a dead end.
        if (static_cast<int>(trail_.size()) >= kTrailCapacity) {
            say("WARNING: extendTrail(): encountered a dead-end");
            clearTrail(layer);
            return 0;
        }
        // Walked texels keep class 1 until clearTrail, so a walk that keeps circling on a closed
        // stroke is ended by the capacity test above.
        trail_.push_back(texel);
        const int* row = kDirections[direction];
        int last = -1, count = 0;
        for (int i = 0; i < 5; ++i) {
            // Owned texels are looked for before crack texels, so the walk stops at the first
            // vertex it meets. `start` does not count, since the first texel still lies beside it.
            const int owner = layer.owners[static_cast<size_t>(texel + offset_[row[i]])];
            if (owner >= 0 && owner != start && owner != last) {
                last = owner;
                ++count;
            }
        }
        if (count) {
            if (count > 1) say("WARNING: extendTrail(): encountered %d vertices", count);
            getEdge(layer, start, last);
            clearTrail(layer);
            return 0;
        }
        int candidates = 0, taken = -1;
        for (int i = 0; i < 5; ++i) {
            const int32_t n = texel + offset_[row[i]];
            // Texels beside the start vertex are passed over, which keeps the walk from sliding
            // along its rim. The first texel comes from the caller and is not subject to this
            // test.
            if ((layer.grid[static_cast<size_t>(n)] & 3) == 1 && !touchesVertex(layer, n, start)) {
                ++candidates;
                taken = i;
            }
        }
        if (!candidates) {
            say("WARNING: extendTrail(): encountered a dead-end");
            clearTrail(layer);
            return 0;
        }
        if (candidates > 1) say("WARNING: extendTrail(): encountered %d edges", candidates);
        texel += offset_[row[taken]];
        direction = row[taken];
    }
}

// Unlinks edge e from its owner's list and from the far end of v, but not from v's own `edges`,
// which removeVertex clears afterwards. The record stays in layer.edges, so other edge ids keep
// their meaning.
void splintVectorizer::removeEdge(Layer& layer, int v, int e) {
    Edge& edge = layer.edges[static_cast<size_t>(e)];
    std::vector<int>& own = layer.vertices[static_cast<size_t>(edge.first)].ownEdges;
    for (size_t i = 0; i < own.size(); ++i)
        if (own[i] == e) {
            own.erase(own.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    std::vector<int>& other = layer.vertices[static_cast<size_t>(farEnd(layer, e, v))].edges;
    for (size_t i = 0; i < other.size(); ++i)
        if (other[i] == e) {
            other[i] = other.back();
            other.pop_back();
            break;
        }
}

void splintVectorizer::removeVertex(Layer& layer, int v) {
    Vertex& vertex = layer.vertices[static_cast<size_t>(v)];
    const std::vector<int> edges = vertex.edges;
    for (int e : edges) removeEdge(layer, v, e);
    Vertex& gone = layer.vertices[static_cast<size_t>(v)];
    gone.texels.clear();
    gone.edges.clear();
    gone.ownEdges.clear();
    gone.alive = false;
    --layer.vertexCount;
}

void splintVectorizer::copyVertex(Layer& layer, int target, int source) {
    Vertex& t = layer.vertices[static_cast<size_t>(target)];
    const Vertex& s = layer.vertices[static_cast<size_t>(source)];
    t.x = s.x;
    t.y = s.y;
    t.z = s.z;
    t.texels = s.texels;
}

// Dangling chains shrink to their free end, spurs on branch points of four or more edges go,
// and a spur on a three-edge branch point pulls the branch point out to its free end.
bool splintVectorizer::prune(Layer& layer) {
    const int count = static_cast<int>(layer.vertices.size());
    auto degree = [&](int v) { return static_cast<int>(layer.vertices[static_cast<size_t>(v)].edges.size()); };
    auto alive = [&](int v) { return layer.vertices[static_cast<size_t>(v)].alive; };
    auto neighbour = [&](int v) { return farEnd(layer, layer.vertices[static_cast<size_t>(v)].edges[0], v); };
    for (int iteration = 0;; ++iteration) {
        bool removedInStep1 = false;
        for (bool removed = true; removed;) {
            removed = false;
            for (int v = 0; v < count; ++v) {
                if (!alive(v)) continue;
                if (degree(v) == 0) {
                    removeVertex(layer, v);
                    removed = true;
                } else if (degree(v) == 1 && degree(neighbour(v)) <= 2) {
                    // The neighbour takes over the free end's position before that end goes, so a
                    // chain becomes one straight edge that still reaches as far. In A-B-C-D with D
                    // a branch point, B moves to A's place, then C moves there, and C-D remains.
                    copyVertex(layer, neighbour(v), v);
                    removeVertex(layer, v);
                    removed = true;
                }
            }
            removedInStep1 = removedInStep1 || removed;
        }
        if (iteration > 0 && !removedInStep1) break;
        std::vector<int> marked;
        // Spurs are collected before one is removed, so they are judged on the same degrees. A
        // branch point of four with two spurs loses both and keeps two edges.
        for (int v = 0; v < count; ++v)
            if (alive(v) && degree(v) == 1 && degree(neighbour(v)) >= 4) marked.push_back(v);
        for (int v : marked) removeVertex(layer, v);
        if (marked.empty()) break;
    }
    // Degrees are read live here: when a branch point of three has two spurs, the first lowers it
    // to two and the second is left to the loop below.
    for (int v = 0; v < count; ++v)
        if (alive(v) && degree(v) == 1 && degree(neighbour(v)) == 3) {
            copyVertex(layer, neighbour(v), v);
            removeVertex(layer, v);
        }
    // Face tracing needs two edges at every vertex: what is still dangling goes, repeatedly.
    for (bool removed = true; removed;) {
        removed = false;
        for (int v = 0; v < count; ++v)
            if (alive(v) && degree(v) <= 1) {
                removeVertex(layer, v);
                removed = true;
            }
    }
    return true;
}

// Walks from a to b and on, leaving each vertex by the edge with the smallest clockwise angle from
// the one it arrived on, until it returns to a. With y upwards this keeps the traced cell on the
// left. An inner loop is stored and its index put in `face`; the outer boundary returns 0 with
// `face` at -1, and a walk that cannot close returns -1.
int splintVectorizer::identifyFace(Layer& layer, int a, int b, int& face) {
    face = -1;
    auto& V = layer.vertices;
    facePath_.assign({a, b});
    faceEdges_.resize(2);
    double sum = 0;
    int previous = a, current = b, steps = 0;
    for (;;) {
        const Vertex& cur = V[static_cast<size_t>(current)];
        const Vertex& prev = V[static_cast<size_t>(previous)];
        int best = -1;
        double bestAngle = 0;
        for (int e : cur.edges) {
            const int far = farEnd(layer, e, current);
            if (far == previous) continue;
            const Vertex& f = V[static_cast<size_t>(far)];
            const double angle = clockwiseAngle(prev.x, prev.y, cur.x, cur.y, f.x, f.y);
            if (best < 0 || angle < bestAngle) {
                best = e;
                bestAngle = angle;
            }
        }
        if (best < 0) {
            say("ERROR: identifyFace(): endless cycle encountered");
            return -1;
        }
        sum += bestAngle;
        // faceEdges_[j] is the edge leaving facePath_[j]. Entry 0, the edge from a to b, is not
        // filled in because traceFaces records the face on that one.
        faceEdges_[facePath_.size() - 1] = best;
        const int far = farEnd(layer, best, current);
        if (far == a) {
            const Vertex& va = V[static_cast<size_t>(a)];
            const Vertex& vb = V[static_cast<size_t>(b)];
            sum += clockwiseAngle(cur.x, cur.y, va.x, va.y, vb.x, vb.y);
            break;
        }
        facePath_.push_back(far);
        faceEdges_.resize(facePath_.size());
        previous = current;
        current = far;
        if (++steps > layer.vertexCount) {
            say("ERROR: identifyFace(): endless cycle encountered");
            return -1;
        }
    }
    const size_t n = facePath_.size();
    // The angles of a loop of n corners sum to (n - 2) pi on its inside and (n + 2) pi on its
    // outside. A square gives 2 pi inside and 6 pi outside, on either side of the 4 pi used here.
    if (sum > kPi * static_cast<double>(n)) return 0;
    layer.faces.push_back(facePath_);
    face = static_cast<int>(layer.faces.size()) - 1;
    for (size_t j = 1; j < n; ++j) {
        Edge& e = layer.edges[static_cast<size_t>(faceEdges_[j])];
        // f1 is the face found walking from first to second, f2 the one found walking back. A side
        // can belong to one face only, so finding it set already is an error.
        if (e.first == facePath_[j]) {
            if (e.f1 >= 0) {
                say("ERROR: identifyFace(): e->f1 already set");
                return -1;
            }
            e.f1 = face;
        } else {
            if (e.f2 >= 0) {
                say("ERROR: identifyFace(): e->f2 already set");
                return -1;
            }
            e.f2 = face;
        }
    }
    return 0;
}

// Visits each edge through its owner and walks along it in both directions, unless that side has a
// face already. Sides on the outer boundary stay at -1.
int splintVectorizer::traceFaces(Layer& layer) {
    for (size_t v = 0; v < layer.vertices.size(); ++v) {
        if (!layer.vertices[v].alive) continue;
        const std::vector<int> own = layer.vertices[v].ownEdges;
        for (int e : own) {
            int face = -1;
            if (layer.edges[static_cast<size_t>(e)].f1 < 0) {
                if (identifyFace(layer, layer.edges[static_cast<size_t>(e)].first,
                                 layer.edges[static_cast<size_t>(e)].second, face) != 0)
                    return -1;
                layer.edges[static_cast<size_t>(e)].f1 = face;
            }
            if (layer.edges[static_cast<size_t>(e)].f2 < 0) {
                if (identifyFace(layer, layer.edges[static_cast<size_t>(e)].second,
                                 layer.edges[static_cast<size_t>(e)].first, face) != 0)
                    return -1;
                layer.edges[static_cast<size_t>(e)].f2 = face;
            }
        }
    }
    return 0;
}

void splintVectorizer::removeFaceVertex(Layer& layer, int face, int v) {
    std::vector<int>& ring = layer.faces[static_cast<size_t>(face)];
    for (size_t i = 0; i < ring.size(); ++i)
        if (ring[i] == v) {
            ring.erase(ring.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    say("INTERNAL ERROR: removeFaceVertex(): vertex not found");
}

// A two-edge vertex between two cells is a bend in a shared wall: it goes, and the wall runs
// straight from d to f. When d and f already share an edge, the cell between them is the
// triangle d, v, f; removing v would leave it a two-vertex cap and its neighbour open along d-f,
// so v stays there.
void splintVectorizer::simplify(Layer& layer) {
    for (int v = 0; v < static_cast<int>(layer.vertices.size()); ++v) {
        Vertex& vertex = layer.vertices[static_cast<size_t>(v)];
        if (!vertex.alive || vertex.edges.size() != 2) continue;
        const int e0 = vertex.edges[0], e1 = vertex.edges[1];
        const int faceA = layer.edges[static_cast<size_t>(e0)].f1, faceB = layer.edges[static_cast<size_t>(e0)].f2;
        // A side at -1 is the outer boundary, where bends are kept.
        if (faceA < 0 || faceB < 0) continue;
        const int d = farEnd(layer, e0, v), f = farEnd(layer, e1, v);
        if (findEdge(layer, d, f) >= 0) continue;
        Edge& edge = layer.edges[static_cast<size_t>(e1)];
        // Unlink e1 from its owner before v goes, then store it from d to f; its faces follow
        // the direction, so they swap when f changes from first to second vertex or back.
        std::vector<int>& owner = layer.vertices[static_cast<size_t>(edge.first)].ownEdges;
        for (size_t i = 0; i < owner.size(); ++i)
            if (owner[i] == e1) {
                owner.erase(owner.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        const bool fWasFirst = edge.first == f;
        edge.first = d < f ? d : f;
        edge.second = d < f ? f : d;
        // With v = 5, f = 2 and d = 1, e1 ran from 2 to 5 and now runs from 1 to 2, so its
        // direction along the wall is reversed and f1 and f2 trade places. With d = 7 it still
        // starts at 2 and nothing changes.
        if (fWasFirst != (edge.first == f)) std::swap(edge.f1, edge.f2);
        layer.vertices[static_cast<size_t>(edge.first)].ownEdges.push_back(e1);
        // The entry kept is e0, so removeVertex unlinks only that one and e1 survives as the new
        // wall. f still lists e1; d has to be given it in place of e0.
        layer.vertices[static_cast<size_t>(v)].edges.resize(1);
        removeVertex(layer, v);
        layer.vertices[static_cast<size_t>(d)].edges.push_back(e1);
        removeFaceVertex(layer, faceA, v);
        removeFaceVertex(layer, faceB, v);
    }
}

void splintVectorizer::extrude(Layer& layer, double z) {
    // The end is fixed beforehand because getVertex appends the bottom partners to the same
    // vector.
    const size_t vertexEnd = layer.vertices.size();
    for (size_t v = 0; v < vertexEnd; ++v) {
        if (!layer.vertices[v].alive) continue;
        layer.vertices[v].z = z;
        const int p = getVertex(layer);
        Vertex& partner = layer.vertices[static_cast<size_t>(p)];
        partner.x = layer.vertices[v].x;
        partner.y = layer.vertices[v].y;
        partner.z = z - layer.thickness;
        partner.partner = static_cast<int>(v);
        layer.vertices[v].partner = p;
    }
    auto P = [&](int v) { return layer.vertices[static_cast<size_t>(v)].partner; };
    const size_t faceEnd = layer.faces.size();
    for (size_t f = 0; f < faceEnd; ++f) {
        // Reversing the order turns the bottom cap to face away from the top one.
        std::vector<int> bottom(layer.faces[f].rbegin(), layer.faces[f].rend());
        for (int& v : bottom) v = P(v);
        layer.faces.push_back(std::move(bottom));
    }
    for (size_t v = 0; v < vertexEnd; ++v) {
        if (!layer.vertices[v].alive) continue;
        for (int e : layer.vertices[v].ownEdges) {
            const Edge& edge = layer.edges[static_cast<size_t>(e)];
            // Walls are made per cell side, so a wall shared by two cells becomes two quads of
            // opposite winding and each cell is closed by itself: a triangular cell gets 3 walls
            // and 2 caps.
            if (edge.f1 >= 0) layer.faces.push_back({edge.second, edge.first, P(edge.first), P(edge.second)});
            if (edge.f2 >= 0) layer.faces.push_back({edge.first, edge.second, P(edge.second), P(edge.first)});
        }
    }
}

int splintVectorizer::makeSplinters(Layer& layer, double z) {
    int32_t* grid = layer.grid.data();
    markVertexTexels(grid, layer.width, layer.height);
    for (int r = 1; r <= layer.height; ++r)
        for (int c = 1; c <= layer.width; ++c) {
            const int32_t t = r * stride_ + c;
            if ((grid[t] & 3) == 3) floodVertex(layer, getVertex(layer), t);
        }
    // A layer without vertices is not an error: it adds nothing, and the layers below it keep
    // their heights.
    if (layer.vertices.empty()) {
        say("WARNING: makeSplinters(): empty layer");
        return 0;
    }
    for (Vertex& v : layer.vertices) {
        int64_t sumC = 0, sumR = 0; // 64 bits: a large marker blob overflows int32 sums
        for (int32_t t : v.texels) {
            // Undoes the grid index: with width 4 the stride is 6, and t = 15 is column 15 % 6 - 1
            // = 2 and row 15 / 6 - 1 = 1.
            sumC += t % stride_ - 1;
            sumR += t / stride_ - 1;
        }
        const double n = static_cast<double>(v.texels.size());
        v.x = layer.originX + (static_cast<double>(sumC) / n) * (layer.sizeX / layer.width);
        v.y = layer.originY + (static_cast<double>(sumR) / n) * (layer.sizeY / layer.height);
    }
    for (size_t v = 0; v < layer.vertices.size(); ++v)
        for (size_t i = 0; i < layer.vertices[v].texels.size(); ++i)
            for (int k = 0; k < 8; ++k) {
                const int32_t n = layer.vertices[v].texels[i] + offset_[k];
                // The class is looked up afresh each time, since a finished walk has erased its
                // stroke and it must not be walked again from the other end.
                if ((grid[n] & 3) == 1) {
                    trail_.clear();
                    if (extendTrail(layer, static_cast<int>(v), n, k) != 0) return -1;
                }
            }
    int unused = 0;
    for (int r = 1; r <= layer.height; ++r)
        for (int c = 1; c <= layer.width; ++c) unused += (grid[r * stride_ + c] & 3) == 1;
    if (unused) say("WARNING: %d edge texels were unused", unused);
    // `edges` is filled only now, at both ends of each edge, as the walks recorded just the
    // owner's list. Pruning and face tracing rely on it.
    for (size_t v = 0; v < layer.vertices.size(); ++v)
        for (int e : layer.vertices[v].ownEdges) {
            layer.vertices[static_cast<size_t>(layer.edges[static_cast<size_t>(e)].second)].edges.push_back(e);
            layer.vertices[v].edges.push_back(e);
        }
    prune(layer);
    if (traceFaces(layer) != 0) return -1;
    // simplify needs the face sides set by traceFaces and has to run before extrude copies the
    // faces.
    if (!(options_ & kNonconvex)) simplify(layer);
    extrude(layer, z);
    return 0;
}

void splintVectorizer::orientOutput(double nx, double ny, double nz) {
    if (nx == 0 && ny == 0 && nz == 1) return;
    double lengthSq = nx * nx + ny * ny + nz * nz;
    // Tiny components can square to 0: 1e-200 squared underflows, but scaled by 2^563, about
    // 3e169, it becomes about 3e-31 and squares normally. A true zero vector stays 0 and leaves
    // the vertices unrotated.
    if (lengthSq == 0) {
        const double scale = std::ldexp(1.0, 563);
        nx *= scale;
        ny *= scale;
        nz *= scale;
        lengthSq = nx * nx + ny * ny + nz * nz;
        if (lengthSq == 0) return;
    }
    const double length = std::sqrt(lengthSq);
    nx /= length;
    ny /= length;
    nz /= length;
    const double s = nz < 0 ? -1 : 1;
    // h = 1 + |nz| lies between 1 and 2, so the divisions below are never by a value near 0. For
    // direction (1,0,0), s and h are 1 and (x, y, z) becomes (z, y, -x).
    const double h = 1 + s * nz;
    for (Layer& layer : layers_)
        for (Vertex& v : layer.vertices) {
            if (!v.alive) continue;
            const double x = v.x, y = v.y, z = v.z;
            v.x = s * (1 - nx * nx / h) * x - s * nx * ny / h * y + nx * z;
            v.y = -nx * ny / h * x + (1 - ny * ny / h) * y + s * ny * z;
            v.z = -nx * x - ny * y + nz * z;
        }
}

void splintVectorizer::freeOutput() {
    // free accepts null and the pointers are cleared afterwards, so this may be called repeatedly.
    std::free(outPoints);
    std::free(outFaceSizes);
    std::free(outFaceIndices);
    outPoints = nullptr;
    outFaceSizes = nullptr;
    outFaceIndices = nullptr;
    outVertexCount = 0;
    outFaceCount = 0;
}

int splintVectorizer::makeOutput() {
    freeOutput();
    size_t vertexCount = 0, faceCount = 0, indexCount = 0;
    for (Layer& layer : layers_) {
        // Numbers the live vertices from 1 across the layers; the 1 is taken off again when the
        // face indices are written. Dead vertices get no number, which closes the gaps they left.
        for (Vertex& v : layer.vertices)
            if (v.alive) v.index = static_cast<int>(++vertexCount);
        faceCount += layer.faces.size();
        for (const auto& face : layer.faces) indexCount += face.size();
    }
    auto fail = [&](size_t bytes) {
        say("ERROR: makeOutput(): realloc(%p, %lu) failed", static_cast<void*>(nullptr),
            static_cast<unsigned long>(bytes));
        freeOutput();
        return -1;
    };
    if (vertexCount) {
        outPoints = static_cast<double*>(std::malloc(vertexCount * 3 * sizeof(double)));
        if (!outPoints) return fail(vertexCount * 3 * sizeof(double));
    }
    if (faceCount) {
        outFaceSizes = static_cast<int*>(std::malloc(faceCount * sizeof(int)));
        if (!outFaceSizes) return fail(faceCount * sizeof(int));
        outFaceIndices = static_cast<int*>(std::malloc(indexCount * sizeof(int)));
        if (!outFaceIndices) return fail(indexCount * sizeof(int));
    }
    // This pass has to visit layers and vertices in the same order as the numbering pass, because
    // an index is a position in outPoints.
    size_t p = 0, f = 0, i = 0;
    for (const Layer& layer : layers_) {
        for (const Vertex& v : layer.vertices) {
            if (!v.alive) continue;
            outPoints[p++] = v.x;
            outPoints[p++] = v.y;
            outPoints[p++] = v.z;
        }
        for (const auto& face : layer.faces) {
            outFaceSizes[f++] = static_cast<int>(face.size());
            for (int v : face) outFaceIndices[i++] = layer.vertices[static_cast<size_t>(v)].index - 1;
        }
    }
    outVertexCount = static_cast<int>(vertexCount);
    outFaceCount = static_cast<int>(faceCount);
    return 0;
}
