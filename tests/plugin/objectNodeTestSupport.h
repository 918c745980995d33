// Helpers of the object shape node tests: meshes, tetrahedral meshes and array values built
// in code and set on plugs through the API, so that the change propagates like a setAttr.
#pragma once

#include "pluginFixture.h"

#include <maya/MDoubleArray.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnDoubleArrayData.h>
#include <maya/MFnIntArrayData.h>
#include <maya/MFnMesh.h>
#include <maya/MFnMeshData.h>
#include <maya/MIntArray.h>
#include <maya/MPlug.h>
#include <maya/MPointArray.h>
#include <maya/MSelectionList.h>

#include <gtest/gtest.h>

#include "TetNodesData.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

namespace objtest {

using Point = std::array<double, 3>;
using Tet = std::array<int, 4>;

// "node.attr" or "node.attr[i]" as a plug; an invalid plug when the node does not exist.
inline MPlug plugOf(const std::string& name) {
    const size_t dot = name.find('.');
    MSelectionList sel;
    if (!sel.add(MString(name.substr(0, dot).c_str()))) return MPlug();
    MObject obj;
    sel.getDependNode(0, obj);
    std::string attr = name.substr(dot + 1);
    const size_t bracket = attr.find('[');
    if (bracket == std::string::npos) return MFnDependencyNode(obj).findPlug(attr.c_str());
    const unsigned index = static_cast<unsigned>(std::stoul(attr.substr(bracket + 1)));
    attr.resize(bracket);
    return MFnDependencyNode(obj).findPlug(attr.c_str()).elementByLogicalIndex(index);
}

inline void setData(const std::string& plug, const MObject& data) { ASSERT_TRUE(plugOf(plug).setValue(data)) << plug; }

inline void setDoubles(const std::string& plug, const std::vector<double>& values) {
    MDoubleArray a;
    a.items() = values;
    setData(plug, MFnDoubleArrayData().create(a));
}

inline void setInts(const std::string& plug, const std::vector<int>& values) {
    MIntArray a;
    a.items() = values;
    setData(plug, MFnIntArrayData().create(a));
}

// A mesh data object of the given polygons (vertex loops).
inline MObject meshData(const std::vector<Point>& points, const std::vector<std::vector<int>>& polygons) {
    MPointArray pts;
    for (const Point& p : points) pts.append(MPoint(p[0], p[1], p[2]));
    MIntArray counts, connects;
    for (const auto& poly : polygons) {
        counts.append(static_cast<int>(poly.size()));
        for (int v : poly) connects.append(v);
    }
    MObject data = MFnMeshData().create();
    MFnMesh().create(static_cast<int>(pts.length()), static_cast<int>(counts.length()), pts, counts, connects, data);
    return data;
}

// Tetrahedra in the four-triangles-per-tetrahedron layout.
inline MObject tetMeshData(const std::vector<Point>& points, const std::vector<Tet>& tets) {
    std::vector<std::vector<int>> triangles;
    for (const Tet& t : tets) {
        triangles.push_back({t[0], t[1], t[2]});
        triangles.push_back({t[0], t[2], t[3]});
        triangles.push_back({t[0], t[3], t[1]});
        triangles.push_back({t[3], t[2], t[1]});
    }
    return meshData(points, triangles);
}

// A closed axis-aligned box with outward-wound quads.
inline MObject boxData(const Point& lo, const Point& hi) {
    std::vector<Point> p;
    for (int i = 0; i < 8; ++i)
        p.push_back({(i & 1) ? hi[0] : lo[0], (i & 2) ? hi[1] : lo[1], (i & 4) ? hi[2] : lo[2]});
    return meshData(p, {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}});
}

// Two rest tetrahedra, A = (0, 1, 2, 3) and B = (1, 2, 3, 4), sharing the face (1, 2, 3).
inline const std::vector<Point> kRest = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}};
inline const std::vector<Tet> kTets = {{0, 1, 2, 3}, {1, 2, 3, 4}};
constexpr int kA = 0, kB = 1;

// Where a rest point of a tetrahedron goes in a simulated frame.
using Motion = std::function<Point(int tet, const Point&)>;

// Simulated state (14 doubles per tetrahedron) of the first tetCount rest tetrahedra moved by
// `motion`, with the given state records (zero records for the rest).
inline std::vector<double> simState(const Motion& motion, const std::vector<TetStateRecord>& records = {},
                                    int tetCount = 2) {
    std::vector<double> s(14 * static_cast<size_t>(tetCount), 0.0);
    for (size_t t = 0; t < static_cast<size_t>(tetCount); ++t) {
        const Tet& tet = kTets[t % kTets.size()];
        for (size_t c = 0; c < 4; ++c) {
            const Point p = motion(static_cast<int>(t), kRest[static_cast<size_t>(tet[c])]);
            for (size_t d = 0; d < 3; ++d) s[12 * t + 3 * c + d] = p[d];
        }
    }
    for (size_t t = 0; t < records.size() && t < static_cast<size_t>(tetCount); ++t)
        writeTetState(s.data(), tetCount, static_cast<int>(t), records[t]);
    return s;
}

// A quarter turn about z followed by a shift.
inline Point turnAndShift(int, const Point& p) { return {5 - p[1], p[0], p[2] + 0.5}; }

// Every tetrahedron shifted by its own offset (A by a, B by b).
inline Motion shiftPerTet(const Point& a, const Point& b) {
    return [a, b](int t, const Point& p) {
        const Point& d = t == kA ? a : b;
        return Point{p[0] + d[0], p[1] + d[1], p[2] + d[2]};
    };
}

// The plug-in loaded, a transform "rock" with the shape "rockShape" under it, and the two
// tetrahedra A and B as the shape's rest mesh.
class RockObject : public PluginHost {
protected:
    void SetUp() override {
        PluginHost::SetUp();
        ASSERT_TRUE(load().status);
        ASSERT_TRUE(h.run("createNode transform -n rock; createNode ZELObject -n rockShape -p rock").status);
        setData("rockShape.modelTetMesh", tetMeshData(kRest, kTets));
        h.clearMessages();
    }
    // Computes an output of rockShape; the compute's status code.
    int compute(const std::string& output) { return std::stoi(h.run("hostCompute rockShape." + output).text()); }
};

} // namespace objtest
