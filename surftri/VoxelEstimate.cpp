#include "VoxelEstimate.h"

#include <algorithm>
#include <vector>

#include "cagePredicates.h"

namespace autotet {

namespace {

constexpr int kOffsets[6][3] = {{-1, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}, {0, 0, -1}, {0, 0, 1}};

// A face's square: corners at these signs along the two axes across the face, in this order
// (for a z face the y offset varies first).
constexpr int kSquareAxes[3][2] = {{1, 2}, {0, 2}, {1, 0}};
constexpr int kSquareSigns[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};

void latticePoint(double* out, int x, int y, int z) {
    out[0] = (x - 20) / 17.0;
    out[1] = (y - 20) / 17.0;
    out[2] = (z - 20) / 17.0;
}

// Whether a lattice face's square (corners p) comes within kMargin of the grid's box. Every input
// triangle lies in that box, so a face farther away meets none; asking the grid about it would
// walk the border cells its query is clamped to (a flat cap of many long triangles there made
// each of thousands of such faces test thousands of triangles). kMargin is far above the
// predicates' 1e-12 tolerance.
bool overlapsGrid(const UniformGrid* grid, const double (*p)[3]) {
    constexpr double kMargin = 1e-9;
    if (grid->cellsPerAxis() == 0) return false;
    const double* lo = grid->lowerCorner();
    const double* hi = grid->upperCorner();
    for (int a = 0; a < 3; ++a) {
        const double least = std::min({p[0][a], p[1][a], p[2][a], p[3][a]});
        const double most = std::max({p[0][a], p[1][a], p[2][a], p[3][a]});
        if (least > hi[a] + kMargin || most < lo[a] - kMargin) return false;
    }
    return true;
}

} // namespace

VoxelEstimate::VoxelEstimate() : surface(0), volume(0), numFaces(0), numListedFaces(0) {
    std::fill(std::begin(faceTable), std::end(faceTable), nullptr);
}

VoxelEstimate::Face* VoxelEstimate::faceAt(const int* centre, int axis) {
    Face*& slot = faceTable[1600 * centre[0] + 40 * centre[1] + centre[2]];
    if (!slot) {
        Face& f = faces[numFaces++];
        std::copy(centre, centre + 3, f.centre);
        f.flag = 0;
        f.axis = axis;
        slot = &f;
        faceList[numListedFaces++] = &f;
    }
    return slot;
}

bool VoxelEstimate::meetsMesh(UniformGrid* grid, PointerArray* scratch, const double* const* triangle) {
    double box[6];
    scratch->clear();
    grid->query(scratch, triangleBox(box, triangle));
    for (int i = 0; i < scratch->count; ++i) {
        const auto* input = static_cast<const double* const*>(scratch->at<GridEntry>(i)->item);
        if (trianglesIntersect(triangle, input)) return true;
    }
    return false;
}

void VoxelEstimate::estimate(UniformGrid* grid) {
    for (int i = 0; i < kCells; ++i)
        for (int j = 0; j < kCells; ++j)
            for (int k = 0; k < kCells; ++k) {
                Cell& c = cells[i][j][k];
                c.centre[0] = 2 * i + 1, c.centre[1] = 2 * j + 1, c.centre[2] = 2 * k + 1;
                c.state = 0;
                for (int l = 0; l < 6; ++l) {
                    const int at[3] = {c.centre[0] + kOffsets[l][0], c.centre[1] + kOffsets[l][1],
                                       c.centre[2] + kOffsets[l][2]};
                    c.faces[l] = faceAt(at, l / 2);
                }
            }

    PointerArray scratch;
    scratch.init();
    try {
        for (int f = 0; f < numListedFaces; ++f) {
            Face* face = faceList[f];
            double p[4][3];
            for (int q = 0; q < 4; ++q) {
                int corner[3] = {face->centre[0], face->centre[1], face->centre[2]};
                corner[kSquareAxes[face->axis][0]] += kSquareSigns[q][0];
                corner[kSquareAxes[face->axis][1]] += kSquareSigns[q][1];
                latticePoint(p[q], corner[0], corner[1], corner[2]);
            }
            if (!overlapsGrid(grid, p)) continue;
            const double* first[3] = {p[0], p[1], p[2]};
            const double* second[3] = {p[2], p[3], p[0]};
            if (meetsMesh(grid, &scratch, first) || meetsMesh(grid, &scratch, second)) face->flag = 1;
        }
    } catch (...) {
        scratch.destroy();
        throw;
    }
    scratch.destroy();

    for (auto& plane : cells)
        for (auto& row : plane)
            for (Cell& c : row)
                for (const Face* f : c.faces)
                    if (f->flag) c.state = 1;

    // Flood fill from the corner cell through unreached cells. The top entry is replaced by its
    // -x neighbour and the other five are pushed, as the fixed-size stack was sized for.
    struct Triple {
        int i, j, k;
    };
    std::vector<Triple> stack;
    stack.reserve(128000);
    stack.push_back({0, 0, 0});
    while (!stack.empty()) {
        const Triple t = stack.back();
        const bool inside = t.i >= 0 && t.i < kCells && t.j >= 0 && t.j < kCells && t.k >= 0 && t.k < kCells;
        if (!inside || cells[t.i][t.j][t.k].state != 0) {
            stack.pop_back();
            continue;
        }
        cells[t.i][t.j][t.k].state = 3;
        stack.back() = {t.i - 1, t.j, t.k};
        stack.push_back({t.i + 1, t.j, t.k});
        stack.push_back({t.i, t.j - 1, t.k});
        stack.push_back({t.i, t.j + 1, t.k});
        stack.push_back({t.i, t.j, t.k - 1});
        stack.push_back({t.i, t.j, t.k + 1});
    }

    int outside = 0, pairs = 0;
    for (int i = 0; i < kCells; ++i)
        for (int j = 0; j < kCells; ++j)
            for (int k = 0; k < kCells; ++k) {
                if (cells[i][j][k].state != 3) continue;
                ++outside;
                for (const auto& o : kOffsets) {
                    const int a = i + o[0], b = j + o[1], c = k + o[2];
                    if (a < 0 || a >= kCells || b < 0 || b >= kCells || c < 0 || c >= kCells) continue;
                    if (cells[a][b][c].state != 3) ++pairs;
                }
            }
    volume = (8000 - outside) * 8.0 / 4913;
    surface = pairs * 4.0 / 289;
}

} // namespace autotet
