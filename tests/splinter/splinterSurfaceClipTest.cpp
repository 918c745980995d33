/*
 * Clips small meshes with planes and checks the part that stays, the faces that close the cut and
 * the mesh converted back. A Surface loads MeshData into an applicationMesh and builds the
 * splinterSurface from it; tests then call clipByPlane() and convert(), or set the closing state
 * by hand and run the closing steps alone. A plane a, b, c, d keeps the side where ax + by + cz +
 * d is positive, so (0, 0, -1, 0) keeps z below 0 and its cap faces +z. Closing faces carry group
 * -1, and a clip result of -1 means nothing is left.
 */
#include "splinterSurface.h"

#include "surfaceFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using fixtures::MeshData;

struct Surface {
    applicationMesh mesh;
    splinterSurface s;
    explicit Surface(const MeshData& d) {
        // EXPECT is used because gtest's ASSERT cannot return from a constructor; a failed load is
        // reported, but the test goes on.
        EXPECT_EQ(d.load(mesh), 0);
        EXPECT_EQ(s.buildFromApplicationMesh(mesh), 0);
    }
};

// Takes ownership of the raw mesh that the conversion returns. Tests assert that it is not null
// before reading it.
std::unique_ptr<applicationMesh> convert(splinterSurface& s) {
    return std::unique_ptr<applicationMesh>(s.toApplicationMesh());
}

MeshData unitCube(bool normals, int uvSets, int colorSets) {
    const double lo[3] = {-0.5, -0.5, -0.5}, hi[3] = {0.5, 0.5, 0.5};
    return fixtures::boxMesh(lo, hi, normals, uvSets, colorSets);
}

TEST(SplinterClip, CubeThroughItsMiddle) {
    MeshData d = unitCube(true, 1, 1);
    Surface c(d);
    splinterSurface& s = c.s;
    testing::internal::CaptureStdout();
    const int r = s.clipByPlane(0, 0, -1, 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_EQ(r, 0);
    EXPECT_EQ(s.openingCounter, 1u);
    int seams = 0, closing = 0;
    // One seam for each of the four side faces cut; the diagonal between the two closing triangles
    // is not expected to count as one.
    for (int e = 0; e < s.edgeCount; ++e) seams += s.edges[e].onCut && s.edges[e].visible;
    EXPECT_EQ(seams, 4);
    for (int f = 0; f < s.faceCount; ++f) {
        if (!s.faces[f].visible || s.faces[f].group != -1) continue;
        ++closing;
        EXPECT_EQ(s.faces[f].ID, -1);
        EXPECT_NEAR(s.faces[f].normal[2], 1, 1e-12);
        EXPECT_EQ(s.faces[f].opening, 1u);
    }
    EXPECT_EQ(closing, 2);
    // Four cut edges, each shared by two faces: one new normal per face use, plus the cap's.
    EXPECT_EQ(s.normalCount, 6 + 8 + 1);
    auto m = convert(s);
    ASSERT_TRUE(m);
    EXPECT_EQ(fixtures::closedProblems(*m), "");
    EXPECT_NEAR(fixtures::signedVolume(*m), 0.5, 1e-12);
    // The converted mesh is read as triangles only, so face f owns the three face-vertices from
    // base = 3f.
    int base = 0;
    for (int f = 0; f < m->faceCount; ++f) {
        for (int k = 0; k < 3; ++k) {
            const int fv = base + k;
            const double* p = m->points + 3 * m->faceVertexIndices[fv];
            // The flag tells where a corner came from: -2 on a closing face, -1 for a corner the
            // cut made on a surviving face.
            const int flag = m->faceVertexFlags[fv];
            if (m->faceGroups[f] == -1) {
                EXPECT_EQ(flag, -2);
                EXPECT_EQ(m->faceIDs[f], -1);
            } else if (flag == -1) {
                EXPECT_NEAR(p[2], 0, 1e-15); // made on a cut edge
                // Side faces map UVs from their own axes, so a cut corner's UV is linear along
                // its vertical edge: v equals z, which is 0 on the cut.
                EXPECT_NEAR(m->uvs[0][2 * m->uvIndices[0][fv] + 1], 0, 1e-12);
            }
        }
        if (m->faceGroups[f] == -1) {
            // Planar UVs at twice the 3-D lengths (UV scale 2).
            for (int k = 0; k < 3; ++k) {
                const int a = base + k, b = base + (k + 1) % 3;
                const double* pa = m->points + 3 * m->faceVertexIndices[a];
                const double* pb = m->points + 3 * m->faceVertexIndices[b];
                const double* ua = m->uvs[0] + 2 * m->uvIndices[0][a];
                const double* ub = m->uvs[0] + 2 * m->uvIndices[0][b];
                EXPECT_NEAR(std::hypot(ub[0] - ua[0], ub[1] - ua[1]),
                            2 * std::sqrt((pb[0] - pa[0]) * (pb[0] - pa[0]) + (pb[1] - pa[1]) * (pb[1] - pa[1]) +
                                          (pb[2] - pa[2]) * (pb[2] - pa[2])),
                            1e-12);
                EXPECT_EQ(m->colorIndices[0][a], m->colorIndices[0][base]); // one entry for every closing corner
            }
            EXPECT_NEAR(m->normals[3 * m->normalIndices[base] + 2], 1, 1e-12);
        }
        base += 3;
    }
}

// A closing face's planar UV mapping, worked through the closing-face steps themselves.
TEST(SplinterCap, PlanarUVMappingFromTheFirstEdge) {
    MeshData d;
    d.points = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, -1};
    d.counts = {3, 3, 3};
    d.indices = {0, 3, 1, 1, 3, 2, 2, 3, 0}; // an open pyramid whose rim is the triangle 0, 1, 2
    d.uvSets.push_back({});
    d.uvSets[0].scale = 2;
    d.uvSets[0].values = {0, 0};
    d.uvSets[0].indices.assign(9, 0);
    Surface c(d);
    splinterSurface& s = c.s;
    // The closing steps run here without a clip, so the state they read is set by hand: the normal
    // the cap faces, the end of the edge table where new edges begin, and a cap frame not yet
    // worked out.
    s.tessNormal[0] = s.tessNormal[1] = 0;
    s.tessNormal[2] = 1;
    s.firstNewEdge = s.edgeCount;
    s.capFrameReady = false;
    const int e0 = s.findOrAddCapEdge(0, 1), e1 = s.findOrAddCapEdge(1, 2), e2 = s.findOrAddCapEdge(2, 0);
    ASSERT_GE(e0, 0);
    EXPECT_EQ(s.findOrAddCapEdge(1, 0), e0); // found again in either direction
    EXPECT_EQ(s.edges[e0].faceMirror[0], -2);
    s.triangleEdges[0] = e0;
    s.triangleEdges[1] = e1;
    s.triangleEdges[2] = e2;
    const int uvBefore = s.uvCounts[0];
    ASSERT_EQ(s.makeCapTriangle(), 0);
    EXPECT_EQ(s.uvCounts[0], uvBefore + 6);
    const int face = s.faceCount - 1;
    EXPECT_NEAR(s.faces[face].normal[2], 1, 1e-15);
    struct {
        int vertex;
        double u, v;
    } expected[] = {{1, 2.5, 0.5}, {2, 0.5, -1.5}, {0, 0.5, 0.5}};
    // Vertex 0 sits at (0.5, 0.5) and the scale is 2: the unit edge from 0 to 1 moves u from 0.5
    // to 2.5, and the unit edge from 0 to 2 moves v from 0.5 to -1.5.
    for (const auto& x : expected) {
        bool seen = false;
        for (int k = 0; k < 3; ++k) {
            const SurfaceEdge& e = s.edges[s.faces[face].edges[k]];
            // The triangle was attached last, so its use is the edge's last one. A vertex lies on
            // two of the three edges, so both of its UV entries are compared.
            const EdgeFaceUse& use = e.uses[e.faceCount - 1];
            for (const CornerRecord& corner : use.corner) {
                if (corner.vertex != x.vertex) continue;
                seen = true;
                EXPECT_EQ(corner.cornerFlag, -2);
                EXPECT_NEAR(s.uvs[0][corner.uvIndices[0]].u, x.u, 1e-15) << x.vertex;
                EXPECT_NEAR(s.uvs[0][corner.uvIndices[0]].v, x.v, 1e-15) << x.vertex;
            }
        }
        EXPECT_TRUE(seen) << x.vertex;
    }
    testing::internal::CaptureStdout();
    EXPECT_EQ(s.findOrAddCapEdge(5, 5), splinterSurface::kInternalFailure);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "bad tess add edge 5 5\n");
}

TEST(SplinterCap, CollinearClosingTriangleKeepsAnUnusableNormal) {
    MeshData d;
    d.points = {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0};
    d.counts = {3};
    d.indices = {0, 1, 3};
    Surface c(d);
    splinterSurface& s = c.s;
    s.tessNormal[2] = 1;
    s.firstNewEdge = s.edgeCount;
    s.triangleEdges[0] = s.findOrAddCapEdge(0, 1);
    s.triangleEdges[1] = s.findOrAddCapEdge(1, 2);
    s.triangleEdges[2] = s.findOrAddCapEdge(2, 0);
    ASSERT_EQ(s.makeCapTriangle(), 0);
    // Points 0, 1 and 2 lie on one line, so the triangle has no area and no direction. A component
    // of 2 cannot occur in a unit normal, which lets it mark the normal as unusable; the face is
    // still kept visible.
    EXPECT_EQ(s.faces[s.faceCount - 1].normal[0], 2);
    EXPECT_TRUE(s.faces[s.faceCount - 1].visible);
}

// An open box (no top) whose rim is one square contour.
MeshData openBox(bool withAttributes) {
    MeshData d = unitCube(withAttributes, withAttributes ? 1 : 0, withAttributes ? 1 : 0);
    // Drop the top face (face 1, corners 4..7 of the face-vertex list).
    d.counts.erase(d.counts.begin() + 1);
    // Each face has four corners, so face 1 owns entries 4 to 7 of the per-corner lists. All of
    // them must lose the same entries, or the remaining corners would pick up another corner's
    // attributes.
    d.indices.erase(d.indices.begin() + 4, d.indices.begin() + 8);
    d.groups.erase(d.groups.begin() + 1);
    if (withAttributes) {
        d.normalIndices.erase(d.normalIndices.begin() + 4, d.normalIndices.begin() + 8);
        for (auto* set : {&d.uvSets[0], &d.colorSets[0]})
            set->indices.erase(set->indices.begin() + 4, set->indices.begin() + 8);
        d.tangents = {1, 0, 0};
        d.binormals = {0, 1, 0};
        d.tangentIndices.assign(d.indices.size(), 0);
    }
    return d;
}

// Edges used by a single face form the border of the opening. They come in edge-table order, which
// need not run round the rim.
std::vector<int> rimEdges(const splinterSurface& s) {
    std::vector<int> rim;
    for (int e = 0; e < s.edgeCount; ++e)
        if (s.edges[e].faceCount == 1) rim.push_back(e);
    return rim;
}

TEST(SplinterFill, SquareOpeningAddsTwoFacesAndItsEntries) {
    struct {
        bool attributes;
        // Entries the fill adds: one normal, one tangent and one colour shared by the whole
        // filling, but six UVs for each of its two triangles.
        int normals, tangents, uvs, colors;
    } cases[] = {{true, 1, 1, 12, 1}, {false, 0, 0, 0, 0}};
    for (const auto& c : cases) {
        Surface box(openBox(c.attributes));
        splinterSurface& s = box.s;
        std::vector<int> rim = rimEdges(s);
        ASSERT_EQ(rim.size(), 4u);
        // Chain the rim the way a clip hands it over.
        for (size_t i = 0; i + 1 < rim.size(); ++i)
            for (size_t j = i + 1; j < rim.size(); ++j) {
                // Looks for a later edge that touches edge i at either end and swaps it into place
                // i + 1, so neighbours in the list share a vertex. The edges keep their stored
                // direction.
                const SurfaceEdge &a = s.edges[rim[i]], &b = s.edges[rim[j]];
                if (b.vertexA == a.vertexB || b.vertexA == a.vertexA || b.vertexB == a.vertexB ||
                    b.vertexB == a.vertexA) {
                    std::swap(rim[i + 1], rim[j]);
                    break;
                }
            }
        const int faces0 = s.faceCount, edges0 = s.edgeCount, normals0 = s.normalCount, tangents0 = s.tangentCount,
                  uvs0 = s.uvCounts[0], colors0 = s.colorCounts[0];
        // The edge list is a malloc'ed block that is not freed here after the call, so do not swap
        // it for a vector's storage.
        int* entries = static_cast<int*>(std::malloc(sizeof(int) * 4));
        std::copy(rim.begin(), rim.end(), entries);
        const int starts[] = {0};
        const double v[3] = {0, 0, -1}; // closing faces face +z, out of the box
        ASSERT_EQ(s.fillOpenings(v, 4, entries, 1, starts), 0);
        EXPECT_EQ(s.faceCount - faces0, 2);
        EXPECT_LE(s.edgeCount - edges0, 1);
        EXPECT_EQ(s.normalCount - normals0, c.normals);
        EXPECT_EQ(s.tangentCount - tangents0, c.tangents);
        EXPECT_EQ(s.uvCounts[0] - uvs0, c.uvs);
        EXPECT_EQ(s.colorCounts[0] - colors0, c.colors);
        EXPECT_EQ(s.openingCounter, 1u);
        auto m = convert(s);
        ASSERT_TRUE(m);
        EXPECT_EQ(fixtures::closedProblems(*m), "");
        // Box plus lid is the unit cube again, so the volume is 1; a lid facing inward would
        // change the sum.
        EXPECT_NEAR(fixtures::signedVolume(*m), 1, 1e-12);
        if (c.attributes) {
            // The tangent entry of the filling holds the final cap frame: unit and perpendicular.
            const double* t = m->tangents + 3 * m->tangentIndices[3 * (m->faceCount - 1)];
            const double* b = m->binormals + 3 * m->tangentIndices[3 * (m->faceCount - 1)];
            EXPECT_NEAR(t[0] * t[0] + t[1] * t[1] + t[2] * t[2], 1, 1e-12);
            EXPECT_NEAR(t[0] * b[0] + t[1] * b[1] + t[2] * b[2], 0, 1e-12);
        }
    }
}

TEST(SplinterFill, LoopsNestAsHolesAndIslands) {
    // Three rectangles in z = 0: outer 4 x 4, hole 2 x 1.7 inside it, island 0.5 x 0.5 inside the
    // hole. First points stay off the other loops' diagonals: containment tests are strict.
    MeshData d;
    const double rects[3][4] = {{-2, -2, 2, 2}, {-1, -0.5, 1, 1.2}, {-0.25, 0, 0.25, 0.5}};
    for (const auto& r : rects)
        d.points.insert(d.points.end(), {r[0], r[1], 0, r[2], r[1], 0, r[2], r[3], 0, r[0], r[3], 0});
    d.counts = {3};
    d.indices = {0, 1, 2};
    Surface c(d);
    splinterSurface& s = c.s;
    s.tessNormal[2] = 1;
    s.firstNewEdge = s.edgeCount;
    const int loops[3][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 10, 11}};
    // Table order puts the island first so the picks have to find the outer loop.
    s.addOpeningLoop(4, loops[2]);
    s.addOpeningLoop(4, loops[0]);
    s.addOpeningLoop(4, loops[1]);
    const int faces0 = s.faceCount;
    ASSERT_EQ(s.polygonizeLoops(), 0);
    // Loop 0 is the island, 1 the outer loop and 2 the hole. The hole takes the nestId of the loop
    // it cuts, while the island inside it starts a nest of its own, so it is filled rather than
    // cut out.
    EXPECT_EQ(s.openingLoops[1].nestId, 1);
    EXPECT_FALSE(s.openingLoops[1].hole);
    EXPECT_EQ(s.openingLoops[2].nestId, 1);
    EXPECT_TRUE(s.openingLoops[2].hole);
    EXPECT_EQ(s.openingLoops[0].nestId, 2);
    EXPECT_FALSE(s.openingLoops[0].hole);
    // The ring between outer loop and hole, and the island.
    double area = 0;
    for (int f = faces0; f < s.faceCount; ++f) {
        int loop[4];
        s.faceLoop(f, loop);
        // The pointer to x is used as an x, y array, so a vertex's y must directly follow its x.
        const double* a = &s.vertices[loop[0]].x;
        const double* b = &s.vertices[loop[1]].x;
        const double* cc = &s.vertices[loop[2]].x;
        area += 0.5 * std::fabs((b[0] - a[0]) * (cc[1] - a[1]) - (b[1] - a[1]) * (cc[0] - a[0]));
    }
    // The outer 4 x 4 = 16 less the hole 2 x 1.7 = 3.4 plus the island 0.5 x 0.5 = 0.25 gives
    // 12.85. The absolute values above leave the triangles' facing out of this check.
    EXPECT_NEAR(area, 16 - 3.4 + 0.25, 1e-12);
    s.releaseOpeningLoops();
}

TEST(SplinterFill, DegenerateLoopsNeverReachTriangle) {
    MeshData d;
    d.points = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    d.counts = {3};
    d.indices = {0, 1, 2};
    Surface c(d);
    splinterSurface& s = c.s;
    s.tessNormal[2] = 1;
    const int one[] = {0}, two[] = {0, 1};
    for (int n : {1, 2}) {
        // Loops of one or two points enclose nothing. The first pass sees one loop and must add no
        // face; the second sees two, because the first stays in the table until
        // releaseOpeningLoops().
        s.addOpeningLoop(n, n == 1 ? one : two);
        const int faces0 = s.faceCount;
        EXPECT_EQ(s.polygonizeLoops(), 0);
        EXPECT_EQ(s.faceCount, faces0);
        s.addOpeningLoop(n, n == 1 ? one : two);
        EXPECT_EQ(s.polygonizeLoops(), 0); // several loops: solo triangulations too
        s.releaseOpeningLoops();
    }
}

TEST(SplinterClip, RingPrismCapHasItsHole) {
    Surface c(fixtures::ringPrism(1, 0.5, 0.5));
    ASSERT_EQ(c.s.clipByPlane(0, 0, -1, 0), 0);
    // The cut opens two rims, the outer one and the hole's. The cap is 2 x 2 - 1 x 1 = 3 in area,
    // and the part that stays is 0.5 high, hence the volume of 1.5.
    EXPECT_EQ(c.s.openingCounter, 2u);
    auto m = convert(c.s);
    ASSERT_TRUE(m);
    EXPECT_EQ(fixtures::closedProblems(*m), "");
    EXPECT_NEAR(fixtures::closingArea(*m), 3, 1e-12);
    EXPECT_NEAR(fixtures::signedVolume(*m), 1.5, 1e-12);
    int base = 0;
    for (int f = 0; f < m->faceCount; ++f, base += 3) {
        if (m->faceGroups[f] != -1) continue;
        double centre[2] = {0, 0};
        for (int k = 0; k < 3; ++k)
            for (int a = 0; a < 2; ++a) centre[a] += m->points[3 * m->faceVertexIndices[base + k] + a] / 3;
        EXPECT_FALSE(std::fabs(centre[0]) < 0.5 && std::fabs(centre[1]) < 0.5) << "closing triangle inside the hole";
    }
}

TEST(SplinterClip, HollowCubeGetsBothCaps) {
    const double lo[3] = {-1, -1, -1}, hi[3] = {1, 1, 1}, ilo[3] = {-0.5, -0.5, -0.5}, ihi[3] = {0.5, 0.5, 0.5};
    MeshData d = fixtures::boxMesh(lo, hi, true, 1, 0);
    MeshData inner = fixtures::boxMesh(ilo, ihi, false, 0, 0);
    // Turned inside out, the inner box faces its own interior and so bounds a hollow rather than a
    // second solid.
    fixtures::reverseFaces(inner);
    fixtures::appendGeometry(d, inner);
    // The inner box's faces take normal 0 and UV 0 of the outer box's sets.
    d.normalIndices.resize(d.indices.size(), 0);
    d.uvSets[0].indices.resize(d.indices.size(), 0);
    // Planes through the hollow, each followed by one that also cuts the caps it made.
    const double planes[][4] = {{0, 0, -1, 0}, {-1, 0, 0, 0.25}, {-1, -1, 0, 0.3}, {0, 1, 0, 0.2}};
    for (int count = 1; count <= 4; ++count) {
        Surface c(d);
        double outer = 0, hollow = 0; // kept volumes, found by clipping solid boxes alike
        {
            // The same planes cut two solid boxes, which gives the expected volume without relying
            // on how nested caps are closed.
            Surface o(fixtures::boxMesh(lo, hi, false, 0, 0)), h(fixtures::boxMesh(ilo, ihi, false, 0, 0));
            for (int p = 0; p < count; ++p) {
                ASSERT_GE(o.s.clipByPlane(planes[p][0], planes[p][1], planes[p][2], planes[p][3]), 0);
                ASSERT_GE(h.s.clipByPlane(planes[p][0], planes[p][1], planes[p][2], planes[p][3]), 0);
            }
            auto mo = convert(o.s), mh = convert(h.s);
            ASSERT_TRUE(mo && mh);
            outer = fixtures::signedVolume(*mo);
            hollow = fixtures::signedVolume(*mh);
        }
        for (int p = 0; p < count; ++p)
            ASSERT_GE(c.s.clipByPlane(planes[p][0], planes[p][1], planes[p][2], planes[p][3]), 0);
        auto m = convert(c.s);
        ASSERT_TRUE(m);
        // Each shell gets its own full cap; the hollow's faces its inside, so together the caps
        // close the cut wall and the body keeps outer minus hollow.
        EXPECT_EQ(fixtures::closedProblems(*m), "") << count << " planes";
        EXPECT_GT(hollow, 0);
        EXPECT_NEAR(fixtures::signedVolume(*m), outer - hollow, 1e-9) << count << " planes";
        // After the first plane alone the caps lie uncut in z = 0, where they can be checked by x
        // and y: 2 x 2 for the outer cap and 1 x 1 for the hollow's.
        if (count > 1) continue;
        EXPECT_NEAR(fixtures::closingArea(*m), 4 + 1, 1e-12);
        int base = 0;
        for (int f = 0; f < m->faceCount; ++f, base += 3) {
            if (m->faceGroups[f] != -1) continue;
            const double* a = m->points + 3 * m->faceVertexIndices[base];
            const double* b = m->points + 3 * m->faceVertexIndices[base + 1];
            const double* c2 = m->points + 3 * m->faceVertexIndices[base + 2];
            const double turn = (b[0] - a[0]) * (c2[1] - a[1]) - (b[1] - a[1]) * (c2[0] - a[0]);
            bool onHollow = true; // every corner on the hollow's outline
            for (const double* p : {a, b, c2}) onHollow = onHollow && std::fabs(p[0]) <= 0.5 && std::fabs(p[1]) <= 0.5;
            // The outer cap faces away from the kept side (+z), the hollow's cap into the hollow
            // (-z); its normal entry says the same.
            const double nz = m->normals[3 * m->normalIndices[base] + 2];
            if (onHollow) {
                EXPECT_LT(turn, 0);
                EXPECT_NEAR(nz, -1, 1e-12);
            } else {
                EXPECT_GT(turn, 0);
                EXPECT_NEAR(nz, 1, 1e-12);
            }
        }
    }
}

TEST(SplinterClip, CutThroughEarlierClosingFacesMergesAndRefills) {
    Surface c(unitCube(true, 1, 1));
    splinterSurface& s = c.s;
    // The planes keep z <= 0.1, x <= 0.2 and x + y <= 0.3. The body is 0.6 high; its section is
    // 0.7 x 1 less a corner triangle with legs of 0.4, so 0.7 - 0.08 = 0.62, and 0.372 remains.
    const double planes[3][4] = {{0, 0, -1, 0.1}, {-1, 0, 0, 0.2}, {-1, -1, 0, 0.3}};
    for (const auto& p : planes) ASSERT_EQ(s.clipByPlane(p[0], p[1], p[2], p[3]), 0);
    // Corners of closing faces cut again keep the one new-face colour entry.
    for (int e = 0; e < s.edgeCount; ++e) {
        if (!s.edges[e].visible) continue;
        for (int k = 0; k < s.edges[e].faceCount; ++k) {
            if (s.faces[s.edges[e].faces[k]].group != -1) continue;
            for (const CornerRecord& corner : s.edges[e].uses[k].corner)
                EXPECT_EQ(corner.colorIndices[0], s.newColorIndex[0]);
        }
    }
    auto m = convert(s);
    ASSERT_TRUE(m);
    EXPECT_EQ(fixtures::closedProblems(*m), "");
    EXPECT_NEAR(fixtures::signedVolume(*m), 0.372, 1e-9);
}

struct ClipCase {
    const char* what;
    MeshData mesh;
    std::vector<std::array<double, 4>> before; // planes clipped first
    std::array<double, 4> plane;
    int result;
    bool unchanged; // no vertex, edge or face added by the last clip
};

MeshData flatStrip() { // two quads side by side in z = 0, x from 0 to 2
    MeshData d;
    d.points = {0, 0, 0, 1, 0, 0, 2, 0, 0, 0, 1, 0, 1, 1, 0, 2, 1, 0};
    d.counts = {4, 4};
    d.indices = {0, 1, 4, 3, 1, 2, 5, 4};
    return d;
}

TEST(SplinterClip, SideTestResults) {
    // The cube spans z from -0.5 to 0.5, so z + 2 is positive and z - 2 negative at its corners. A
    // plane that cuts nothing gives 1 on a fresh surface but 0 once an earlier clip has hidden
    // vertices. A surface lying in the plane gives 1 when fresh and -1 after a clip.
    const ClipCase cases[] = {
        {"every vertex above", unitCube(false, 0, 0), {}, {0, 0, 1, 2}, 1, true},
        {"above after an earlier plane hid vertices", unitCube(false, 0, 0), {{0, 0, -1, 0}}, {0, 0, 1, 2}, 0, true},
        {"every vertex below", unitCube(false, 0, 0), {}, {0, 0, 1, -2}, -1, true},
        {"fresh flat surface in the plane", flatStrip(), {}, {0, 0, 1, 0}, 1, true},
        {"flat surface in the plane after a clip", flatStrip(), {{-1, 0, 0, 1.5}}, {0, 0, 1, 0}, -1, true},
        {"cube in half", unitCube(false, 0, 0), {}, {0, 0, -1, 0}, 0, false},
    };
    for (const auto& c : cases) {
        Surface sf(c.mesh);
        for (const auto& p : c.before) ASSERT_GE(sf.s.clipByPlane(p[0], p[1], p[2], p[3]), 0) << c.what;
        const int v0 = sf.s.vertexCount, e0 = sf.s.edgeCount, f0 = sf.s.faceCount;
        EXPECT_EQ(sf.s.clipByPlane(c.plane[0], c.plane[1], c.plane[2], c.plane[3]), c.result) << c.what;
        if (c.unchanged) {
            EXPECT_EQ(sf.s.vertexCount, v0) << c.what;
            EXPECT_EQ(sf.s.edgeCount, e0) << c.what;
            EXPECT_EQ(sf.s.faceCount, f0) << c.what;
        }
    }
}

TEST(SplinterClip, NearPlaneVertexIsOnThePlaneAndStays) {
    Surface c(unitCube(false, 0, 0));
    // The corners at x = -0.5 are 5e-7 from the plane, close enough to count as on it: their side
    // becomes exactly 0, the cube is not cut and the corners are not moved onto the plane.
    EXPECT_EQ(c.s.clipByPlane(1, 0, 0, 0.5 + 5e-7), 1);
    for (int v = 0; v < 8; ++v) {
        if (c.s.vertices[v].x > 0) continue;
        EXPECT_EQ(c.s.vertices[v].side, 0.0);
        EXPECT_EQ(c.s.vertices[v].x, -0.5);
    }
}

TEST(SplinterClip, EdgesFromAVertexOnThePlane) {
    // One triangle: P0 on the plane z = 0, P1 above, P2 below.
    MeshData d;
    d.points = {0, 0, 0, 1, 0, 1, 1, 0, -1};
    d.counts = {3};
    d.indices = {0, 1, 2};
    Surface c(d);
    splinterSurface& s = c.s;
    auto edgeOf = [&s](int a, int b) {
        for (int e = 0; e < s.edgeCount; ++e)
            if ((s.edges[e].vertexA == a && s.edges[e].vertexB == b) ||
                (s.edges[e].vertexA == b && s.edges[e].vertexB == a))
                return e;
        return -1;
    };
    const int onToBelow = edgeOf(0, 2), onToAbove = edgeOf(0, 1);
    // P1-P2 is cut at (1, 0, 0). P0-P2 has no part above the plane and is hidden, while P0-P1
    // keeps both its ends.
    ASSERT_EQ(s.clipByPlane(0, 0, 1, 0), 0);
    EXPECT_FALSE(s.edges[onToBelow].visible);
    EXPECT_TRUE(s.edges[onToAbove].visible);
    EXPECT_EQ(s.edges[onToAbove].vertexA + s.edges[onToAbove].vertexB, 1);
    auto m = convert(s);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->faceCount, 1);
}

TEST(SplinterClip, TriangleWithTwoVerticesOnThePlaneIsHidden) {
    MeshData d;
    d.points = {0, 0, 0, 1, 0, 0, 0.5, -1, 0, 0.5, 1, 0};
    d.counts = {3, 3};
    d.indices = {0, 1, 2, 1, 0, 3};
    Surface c(d);
    // The shared edge 0-1 lies in the plane. Face 0 has its third corner at y = -1 and goes; face
    // 1 has its third at y = 1 and stays. A lone edge encloses no opening.
    ASSERT_EQ(c.s.clipByPlane(0, 1, 0, 0), 0);
    EXPECT_FALSE(c.s.faces[0].visible);
    EXPECT_TRUE(c.s.faces[1].visible);
    for (int f = 0; f < c.s.faceCount; ++f) EXPECT_NE(c.s.faces[f].group, -1); // nothing to close
    auto m = convert(c.s);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->faceCount, 1);
}

// Unit cube whose side faces are split at z = 0 into two quads each.
MeshData cubeWithMiddleRing() {
    MeshData d;
    // Level L holds vertices 4L to 4L + 3, counter-clockwise from above, so the bottom quad is
    // listed backwards to face down.
    const double corner[4][2] = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
    for (double z : {-0.5, 0.0, 0.5})
        for (const auto& c : corner) d.points.insert(d.points.end(), {c[0], c[1], z});
    d.counts = {4, 4};
    d.indices = {3, 2, 1, 0, 8, 9, 10, 11};
    for (int level = 0; level < 2; ++level)
        for (int i = 0; i < 4; ++i) {
            // The second index wraps round: level 0 with i = 3 gives the quad 3, 0, 4, 7.
            const int a = 4 * level + i, b = 4 * level + (i + 1) % 4;
            d.counts.push_back(4);
            d.indices.insert(d.indices.end(), {a, b, b + 4, a + 4});
        }
    return d;
}

// A cut through existing vertices: the edges lying in the plane bound the opening with the seams.
TEST(SplinterClip, CutThroughVerticesStaysClosed) {
    struct {
        const char* what;
        MeshData mesh;
        std::array<double, 4> plane;
        double volume;
    } cases[] = {
        {"diagonal through four corners", unitCube(true, 1, 1), {-1, -1, 0, 0}, 0.5},
        {"along a ring of edges", cubeWithMiddleRing(), {0, 0, -1, 0}, 0.5},
    };
    // The diagonal plane needs new seams only across the top and bottom; the opening's other two
    // sides are vertical edges the cube already has. In the second case all four sides exist
    // before the clip, so looking at new seams alone would find no opening.
    for (const auto& c : cases) {
        Surface sf(c.mesh);
        ASSERT_EQ(sf.s.clipByPlane(c.plane[0], c.plane[1], c.plane[2], c.plane[3]), 0) << c.what;
        auto m = convert(sf.s);
        ASSERT_TRUE(m) << c.what;
        EXPECT_EQ(fixtures::closedProblems(*m), "") << c.what;
        EXPECT_NEAR(fixtures::signedVolume(*m), c.volume, 1e-12) << c.what;
    }
}

TEST(SplinterClip, FacesClosingAgainstEachOtherShareOneEdge) {
    // A two-sided sheet: a quad and its reverse share all four edges.
    MeshData d;
    d.points = {0, -1, -1, 0, 1, -1, 0, 1, 1, 0, -1, 1};
    d.counts = {4, 4};
    d.indices = {0, 1, 2, 3, 3, 2, 1, 0};
    Surface c(d);
    splinterSurface& s = c.s;
    // Both quads are cut at the same two points, so their seams coincide. They are joined into one
    // visible edge with two faces and the spare seam is hidden, which closes the kept half.
    ASSERT_EQ(s.clipByPlane(0, 0, -1, 0), 0);
    int shared = 0, hiddenSeams = 0;
    for (int e = 0; e < s.edgeCount; ++e) {
        if (!s.edges[e].onCut) continue;
        if (s.edges[e].visible && s.edges[e].faceCount == 2) ++shared;
        if (!s.edges[e].visible) ++hiddenSeams;
    }
    EXPECT_EQ(shared, 1);
    EXPECT_EQ(hiddenSeams, 1);
    EXPECT_EQ(s.openingCounter, 0u); // nothing left to fill
    for (int f = 0; f < s.faceCount; ++f) EXPECT_NE(s.faces[f].group, -1);
}

TEST(SplinterClip, SeededPlanesThroughAnIcosphereAddUp) {
    Surface c(fixtures::icosphere(2));
    const double whole = fixtures::signedVolume(c.mesh);
    std::mt19937_64 g(11);
    // The top 53 bits scaled by 2^-53 give a value in [0, 1) that is the same on every platform,
    // unlike a library distribution.
    auto unit = [&g] { return static_cast<double>(g() >> 11) * 0x1.0p-53; };
    for (int round = 0; round < 12; ++round) {
        // Braces fix the order in which the three numbers are drawn. The normal is not scaled to
        // length 1.
        double n[3] = {2 * unit() - 1, 2 * unit() - 1, 2 * unit() - 1};
        const double d = 0.8 * (2 * unit() - 1);
        double total = 0;
        // Negating all four numbers keeps the other side of the same plane, so the two closed
        // pieces must add up to the whole.
        for (double sign : {1.0, -1.0}) {
            splinterSurface piece;
            ASSERT_EQ(piece.copy(c.s), 0);
            const int r = piece.clipByPlane(sign * n[0], sign * n[1], sign * n[2], sign * d);
            ASSERT_GE(r, -1) << round;
            // Nothing is left on this side, which adds 0; the other side then has to hold the
            // whole volume. Lower results fail the test.
            if (r == -1) continue;
            auto m = convert(piece);
            ASSERT_TRUE(m) << round;
            EXPECT_EQ(fixtures::closedProblems(*m), "") << round;
            total += fixtures::signedVolume(*m);
        }
        EXPECT_NEAR(total / whole, 1, 1e-9) << round;
    }
}

TEST(SplinterClip, SeededPlanesThroughATorusStaySound) {
    Surface c(fixtures::torus(1, 0.3, 24, 12));
    std::mt19937_64 g(5);
    auto unit = [&g] { return static_cast<double>(g() >> 11) * 0x1.0p-53; };
    for (int round = 0; round < 10; ++round) {
        splinterSurface piece;
        ASSERT_EQ(piece.copy(c.s), 0);
        bool empty = false;
        // Up to three planes in a row, where a later one may cut caps made before. What is checked
        // is that a piece with something left converts to a mesh with faces.
        for (int k = 0; k < 3 && !empty; ++k) {
            const double n[3] = {2 * unit() - 1, 2 * unit() - 1, 2 * unit() - 1};
            const int r = piece.clipByPlane(n[0], n[1], n[2], 0.6 * (2 * unit() - 1));
            ASSERT_GE(r, -1);
            empty = r == -1; // nothing left: the splinterizer drops such a piece unconverted
        }
        if (empty) continue;
        auto m = convert(piece);
        ASSERT_TRUE(m) << round;
        EXPECT_GT(m->faceCount, 0);
    }
}

} // namespace
