// The script host's geometry commands: the primitives polyPlane and polyCube, UV sets
// (polyUVSet), and mesh files in and out (hostImportObj, hostExportObj).
// Threads: main thread only.
#include "scriptHost.h"

#include "objIo.h"

#include <maya/MArgList.h>
#include <maya/MFileIO.h>
#include <maya/MPxCommand.h>
#include <maya/MSelectionList.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <map>
#include <tuple>
#include <utility>

namespace mayaapi::script {

// ---- geometry helpers ----

static std::shared_ptr<MeshData> gridMesh(double w, double h, int sx, int sy) {
    // Lays the grid in the xz plane at y = 0. Row j = 0 lies at z = +h/2 and later rows move
    // toward -h/2, so corners listed along +x and then toward -z give faces that look up +y. The
    // point count is (sx + 1) * (sy + 1). Both subdivisions are divisors here and must be at least
    // 1, which polyPrimitiveCommand checks first.
    auto m = std::make_shared<MeshData>();
    UVSet uv{"map1", {}, {}, {}};
    for (int j = 0; j <= sy; ++j)
        for (int i = 0; i <= sx; ++i) {
            m->points.emplace_back(-w / 2 + w * i / sx, 0.0, h / 2 - h * j / sy);
            uv.u.push_back(static_cast<float>(static_cast<double>(i) / sx));
            uv.v.push_back(static_cast<float>(static_cast<double>(j) / sy));
        }
    for (int j = 0; j < sy; ++j)
        for (int i = 0; i < sx; ++i) {
            // Rows are sx + 1 vertices long, so a is the cell's first corner and a + sx + 1 the
            // one in the next row. With sx = 2, the cell i = 1, j = 1 gives a = 4 and the corners
            // 4, 5, 8, 7. They go round the cell; swapping the last two would fold the quad over
            // itself.
            const int a = j * (sx + 1) + i;
            for (int v : {a, a + 1, a + sx + 2, a + sx + 1}) {
                m->fvVerts.push_back(v);
                // Points and UVs were pushed in step, one UV per point, so the vertex index serves
                // as the UV index too.
                uv.fvIds.push_back(v);
            }
            m->outerCount.push_back(4);
            // Taken after the four corners are pushed, the size is the end of this face and the
            // start of the next.
            m->faceStart.push_back(static_cast<int>(m->fvVerts.size()));
        }
    m->uvSets.push_back(std::move(uv));
    return m;
}

static std::shared_ptr<MeshData> cubeMesh(double w, double h, double d) {
    auto m = std::make_shared<MeshData>();
    const double x = w / 2, y = h / 2, z = d / 2;
    // The order of these eight points is what the face table below indexes. Each face goes
    // counterclockwise seen from outside: 0, 1, 3, 2 on the +z side runs along +x and then +y, so
    // its normal points to +z. Changing a point's place here means changing the table with it.
    m->points = {{-x, -y, z}, {x, -y, z}, {-x, y, z}, {x, y, z}, {-x, y, -z}, {x, y, -z}, {-x, -y, -z}, {x, -y, -z}};
    const int faces[6][4] = {{0, 1, 3, 2}, {2, 3, 5, 4}, {4, 5, 7, 6}, {6, 7, 1, 0}, {1, 7, 5, 3}, {6, 0, 2, 4}};
    // Four UVs serve the whole cube, because each of the six faces covers the full 0..1 square.
    // They are stored row by row, so the ids 0, 1, 3, 2 are needed to walk round the square in
    // step with the face's corners.
    UVSet uv{"map1", {0, 1, 0, 1}, {0, 0, 1, 1}, {}};
    for (auto& f : faces) {
        for (int k = 0; k < 4; ++k) m->fvVerts.push_back(f[k]);
        for (int k : {0, 1, 3, 2}) uv.fvIds.push_back(k);
        m->outerCount.push_back(4);
        m->faceStart.push_back(static_cast<int>(m->fvVerts.size()));
    }
    m->uvSets.push_back(std::move(uv));
    return m;
}

// A box of w x h x d divided into s[0] x s[1] x s[2] quads per side, as the application makes
// it: vertices on the box's lattice shared between sides, every face wound outward, each side
// with its own grid of UVs over 0..1.
static std::shared_ptr<MeshData> subdividedCubeMesh(double w, double h, double d, const int s[3]) {
    auto m = std::make_shared<MeshData>();
    const double size[3] = {w, h, d};
    // Maps a lattice position to its point index, so sides that meet at an edge or corner reuse
    // the same point. Integer keys match without comparing floating-point positions. A 2 x 2 x 2
    // box ends with 26 points, the 27 lattice positions less the centre, where separate sides
    // would give 54.
    std::map<std::tuple<int, int, int>, int> vertexAt;
    auto vertex = [&](const int c[3]) {
        const auto key = std::make_tuple(c[0], c[1], c[2]);
        const auto found = vertexAt.find(key);
        if (found != vertexAt.end()) return found->second;
        double p[3];
        // Lattice step 0 lands on -size/2 and step s[a] on +size/2 along each axis, so the box is
        // centred on the origin.
        for (int a = 0; a < 3; ++a) p[a] = -size[a] / 2 + size[a] * c[a] / s[a];
        m->points.emplace_back(p[0], p[1], p[2]);
        return vertexAt[key] = static_cast<int>(m->points.size()) - 1;
    };
    UVSet uv{"map1", {}, {}, {}};
    // Per side: the axis it is normal to, its end (0 or s[axis]), and the two axes it spans.
    const int sides[6][4] = {{2, 1, 0, 1}, {1, 1, 0, 2}, {2, 0, 0, 1}, {1, 0, 0, 2}, {0, 1, 2, 1}, {0, 0, 2, 1}};
    for (const auto& side : sides) {
        const int axis = side[0], u = side[2], v = side[3];
        const int nu = s[u], nv = s[v];
        // UVs are not shared between sides, so each side's ids start after those already stored.
        // With s = {2, 1, 1} the first side adds 3 * 2 = 6 UVs and the second starts at 6; its
        // corner (1, 1) gets 6 + 1 * 3 + 1 = 10.
        const int firstUV = static_cast<int>(uv.u.size());
        for (int j = 0; j <= nv; ++j)
            for (int i = 0; i <= nu; ++i) {
                uv.u.push_back(static_cast<float>(static_cast<double>(i) / nu));
                uv.v.push_back(static_cast<float>(static_cast<double>(j) / nv));
            }
        // Outward when the spanning axes' cross product points away from the box's centre.
        const bool uvOutward = ((v - u + 3) % 3 == 1) == (side[1] == 1);
        for (int j = 0; j < nv; ++j)
            for (int i = 0; i < nu; ++i) {
                int corners[4][2] = {{i, j}, {i + 1, j}, {i + 1, j + 1}, {i, j + 1}};
                // Swapping the second and fourth corners reverses the winding but keeps the first
                // corner. The +y side needs it: it spans x and z, and x cross z points to -y. The
                // UV ids come from the same corner pairs, so they follow the swap.
                if (!uvOutward) std::swap(corners[1], corners[3]);
                for (const auto& corner : corners) {
                    int c[3];
                    c[axis] = side[1] * s[axis];
                    c[u] = corner[0];
                    c[v] = corner[1];
                    m->fvVerts.push_back(vertex(c));
                    uv.fvIds.push_back(firstUV + corner[1] * (nu + 1) + corner[0]);
                }
                m->outerCount.push_back(4);
                m->faceStart.push_back(static_cast<int>(m->fvVerts.size()));
            }
    }
    m->uvSets.push_back(std::move(uv));
    return m;
}

// Makes a transform with a mesh shape under it and stores the mesh in the shape's outMesh, which
// is where a shape without input history keeps its geometry. The transform's name is the shape's
// name without "Shape": rockShape goes under rock. A shape name without that ending asks for
// transform1 instead.
static std::string placeMesh(std::shared_ptr<MeshData> m, const std::string& shapeName) {
    std::string trName = shapeName;
    if (trName.size() > 5 && trName.compare(trName.size() - 5, 5, "Shape") == 0)
        trName.resize(trName.size() - 5);
    else
        trName = "transform1";
    MObject tr = createNode("transform", trName, nullptr, nullptr);
    MObject shape = createNode("mesh", shapeName, nodeOf(tr), nullptr);
    NodeRec* sn = nodeOf(shape);
    MPlug out = plugFor(sn, sn->nodeType->findAttr("outMesh"));
    PlugValue* pv = storage(sn, out, true);
    pv->v.data = std::move(m);
    markTree(*pv, false, false);
    // Must come after the data is stored, since it announces the new value to whatever depends on
    // the plug.
    valueChanged(out);
    // Read back from the node, not taken from trName, so the caller gets the name the node really
    // has.
    return nodeOf(tr)->name;
}

// Accepts a mesh shape's name, which stands for its outMesh, or a full plug such as
// rockShape.outMesh. The plug is evaluated first. The returned pointer is owned by the plug's
// stored value: do not delete it, and do not keep it across anything that may replace that value.
// Edits through it change the stored mesh in place, as polyUVSetCommand does.
MeshData* meshValue(const std::string& text) {
    std::string plug = text;
    if (plug.find('.') == std::string::npos) {
        NodeRec* n = needNode(plug);
        if (n->nodeType->apiType != MFn::kMesh) fail("'" + plug + "' is not a mesh shape");
        plug += ".outMesh";
    }
    PlugValue* pv = pull(needPlug(plug));
    auto* m = pv ? dynamic_cast<MeshData*>(pv->v.data.get()) : nullptr;
    if (!m) fail("'" + plug + "' holds no mesh");
    return m;
}

// Serves both polyPlane and polyCube and tells them apart by the command word, which also picks
// the defaults: 10 subdivisions for a plane, 1 for a cube. The size checks come before any mesh is
// built, so a refused command leaves the scene alone.
Result polyPrimitiveCommand(const Tokens& t) {
    Scene& s = scene();
    const std::string& cmd = t[0].text;
    Result r;
    Args a =
        parseArgs(t, {{"w", 1}, {"h", 1}, {"d", 1}, {"sx", 1}, {"sy", 1}, {"sz", 1}, {"n", 1}, {"name", 1}, {"ch", 1}});
    const double w = number(a.str("w", "", "1")), h = number(a.str("h", "", "1")), d = number(a.str("d", "", "1"));
    const int sx = integer(a.str("sx", "", cmd == "polyPlane" ? "10" : "1")),
              sy = integer(a.str("sy", "", cmd == "polyPlane" ? "10" : "1"));
    // Written as a negated "greater than" so that a NaN size is refused too.
    if (!(w > 0 && h > 0 && d > 0) || sx < 1 || sy < 1)
        fail(cmd + ": sizes must be positive and subdivisions at least 1");
    const int sz = integer(a.str("sz", "", "1"));
    if (cmd == "polyCube" && sz < 1) fail(cmd + ": sizes must be positive and subdivisions at least 1");
    // This alone bounds the plane, at 4096 * 4096 = 16,777,216 quads. The cube also needs the sum
    // test below: 1000 per side gives 3e6, so 6 million quads, and passes; 2000 per side gives
    // 12e6 and is refused.
    if (sx > 4096 || sy > 4096) fail(cmd + ": at most 4096 subdivisions per side");
    // A cube's six sides hold about 2 (sx sy + sy sz + sx sz) quads.
    if (cmd == "polyCube" && (sz > 4096 || double(sx) * sy + double(sy) * sz + double(sx) * sz > 8e6))
        fail("polyCube: at most 4096 subdivisions per side and 16 million faces");
    const std::string base = a.str("n", "name", cmd == "polyPlane" ? "pPlane1" : "pCube1");
    const int subdivisions[3] = {sx, sy, sz};
    auto mesh = cmd == "polyPlane"              ? gridMesh(w, h, sx, sy)
                : sx == 1 && sy == 1 && sz == 1 ? cubeMesh(w, h, d)
                                                : subdividedCubeMesh(w, h, d, subdivisions);
    // The name is made unique before "Shape" is added, so that placeMesh can strip the ending and
    // give the transform the matching base name.
    r.push_back(placeMesh(mesh, s.uniqueName(base) + "Shape"));
    return r;
}

Result polyUVSetCommand(const Tokens& t) {
    Result r;
    Args a = parseArgs(t, {{"create", 0},
                           {"cr", 0},
                           {"copy", 0},
                           {"cp", 0},
                           {"delete", 0},
                           {"d", 0},
                           {"rename", 0},
                           {"rn", 0},
                           {"currentUVSet", 0},
                           {"cuv", 0},
                           {"uvSet", 1},
                           {"uvs", 1},
                           {"newUVSet", 1},
                           {"nuv", 1},
                           {"q", 0},
                           {"query", 0},
                           {"allUVSets", 0},
                           {"auv", 0}});
    if (a.pos.size() != 1) fail("polyUVSet: give one mesh shape");
    MeshData* m = meshValue(a.pos[0]);
    const std::string name = a.str("uvSet", "uvs", "");
    const std::string next = a.str("newUVSet", "nuv", "");
    // Returns the set's index, or -1 when no set has that name.
    auto find = [&](const std::string& n) -> int {
        for (size_t i = 0; i < m->uvSets.size(); ++i)
            if (m->uvSets[i].name == n) return static_cast<int>(i);
        return -1;
    };
    // A query returns before the valueChanged call at the end, so reading set names does not dirty
    // anything downstream.
    if (a.has("q", "query")) {
        if (a.has("currentUVSet", "cuv")) {
            if (!m->uvSets.empty()) r.push_back(m->uvSets[static_cast<size_t>(m->currentUVSet)].name);
        } else
            for (auto& u : m->uvSets) r.push_back(u.name);
        return r;
    }
    if (a.has("create", "cr")) {
        const std::string n = name.empty() ? "uvSet1" : name;
        if (find(n) >= 0) fail("polyUVSet: UV set '" + n + "' exists");
        // The new set has a name but no UVs and no face ids, and the current set stays as it was.
        m->uvSets.push_back(UVSet{n, {}, {}, {}});
        r.push_back(n);
    } else if (a.has("copy", "cp")) {
        const int from =
            find(name.empty() && !m->uvSets.empty() ? m->uvSets[static_cast<size_t>(m->currentUVSet)].name : name);
        if (from < 0) fail("polyUVSet: no UV set '" + name + "'");
        const std::string n = next.empty() ? "uvSet1" : next;
        // Copied by value, because push_back may move the sets in memory and because the name
        // changes. A set that already has the target name is overwritten, not duplicated.
        UVSet copy = m->uvSets[static_cast<size_t>(from)];
        copy.name = n;
        const int to = find(n);
        if (to >= 0)
            m->uvSets[static_cast<size_t>(to)] = copy;
        else
            m->uvSets.push_back(copy);
        r.push_back(n);
    } else if (a.has("delete", "d")) {
        const int at = find(name);
        if (at < 0 || m->uvSets.size() < 2) fail("polyUVSet: cannot delete UV set '" + name + "'");
        m->uvSets.erase(m->uvSets.begin() + at);
        // Keeps the index on the same set when an earlier one goes: with A, B, C and C current
        // (2), deleting A makes it 1, still C. Deleting the current set moves to the one before
        // it, or at index 0 to the set that takes its place. At least one set remains, so the
        // index stays in range.
        if (m->currentUVSet >= at && m->currentUVSet > 0) --m->currentUVSet;
    } else if (a.has("rename", "rn")) {
        const int at = find(name);
        // A name already in use is refused, which includes the set's own present name.
        if (at < 0 || next.empty() || find(next) >= 0) fail("polyUVSet: cannot rename UV set '" + name + "'");
        m->uvSets[static_cast<size_t>(at)].name = next;
    } else if (a.has("currentUVSet", "cuv")) {
        const int at = find(name);
        if (at < 0) fail("polyUVSet: no UV set '" + name + "'");
        m->currentUVSet = at;
    } else {
        fail("polyUVSet: give -create, -copy, -delete, -rename or -currentUVSet");
    }
    std::string plug = a.pos[0].find('.') == std::string::npos ? a.pos[0] + ".outMesh" : a.pos[0];
    // The mesh was edited in place, so the graph has to be told. The plug is spelled out by the
    // same rule as in meshValue: a bare shape name means its outMesh.
    valueChanged(needPlug(plug));
    return r;
}

Result hostImportObjCommand(const Tokens& t) {
    Scene& s = scene();
    Result r;
    Args a = parseArgs(t, {{"n", 1}, {"name", 1}, {"attr", 1}});
    if (a.pos.size() != 1) fail("hostImportObj: give one .obj file");
    auto mesh = std::make_shared<MeshData>();
    std::string err;
    // Like the application's file commands, a relative path is taken from the workspace.
    const std::string file = a.pos[0].empty() || a.pos[0][0] == '/' ? a.pos[0] : s.workspace + "/" + a.pos[0];
    std::vector<std::string> warnings;
    // The file is read before a node is made or a plug is written, so an unreadable file leaves
    // the scene as it was.
    if (!readObj(file, *mesh, err, warnings)) fail("hostImportObj: " + err);
    for (const std::string& w : warnings) s.log("warning", "hostImportObj: " + w);
    if (a.has("attr")) {
        MPlug p = needPlug(a.str("attr", "", ""));
        const AttrDef* at = attrOfPlug(p);
        if (at->kind != AttrKind::Typed && at->kind != AttrKind::Generic)
            fail("hostImportObj: '" + plugName(p) + "' does not hold a mesh");
        if (at->kind == AttrKind::Typed && at->dataType != MFnData::kMesh)
            fail("hostImportObj: '" + plugName(p) + "' does not hold a mesh");
        // A connected plug takes its value from its source, so a mesh stored here would not last.
        if (isConnectedDst(keyOf(p)))
            fail("The attribute '" + plugName(p) + "' is locked or connected and cannot be modified.");
        PlugValue* pv = storage(nodeOf(p.nodeHandle()), p, true);
        pv->v.data = mesh;
        pv->dirty = false;
        valueChanged(p);
        r.push_back(plugName(p));
    } else {
        // Without a name, rock.obj gives the shape rockShape, and placeMesh then names the
        // transform rock. The ending is matched in lower case and needs something before it.
        std::string shape = a.str("n", "name", "");
        if (shape.empty()) {
            std::string stem = fileNameOf(a.pos[0]);
            if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".obj") == 0) stem.resize(stem.size() - 4);
            shape = stem + "Shape";
        }
        r.push_back(placeMesh(mesh, shape));
    }
    return r;
}

Result hostExportObjCommand(const Tokens& t) {
    Args a = parseArgs(t, {});
    if (a.pos.size() != 2) fail("hostExportObj: give a mesh plug and a file");
    std::string err;
    // The target path goes to writeObj as given; unlike the import, it is not joined to the
    // workspace.
    if (!writeObj(a.pos[1], *meshValue(a.pos[0]), err)) fail("hostExportObj: " + err);
    return {};
}

} // namespace mayaapi::script
