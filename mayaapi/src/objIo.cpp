// OBJ reading and writing of mesh data, in this host's dialect:
//   v x y z | vt u v (UV set "map1") | vn x y z (explicit face-vertex normals)
//   f v/vt/vn ... (1-based, negative = relative) | h v/vt/vn ... (hole loop of the face before)
//   usemtl name (object group of the faces after it; "group<N>" keeps id N, other names get the
//   lowest free id in order of first use; a bare "usemtl" ends grouping) | g, o, s, # ignored |
//   l (polyline) skipped with one warning: a mesh holds faces only.
// Ownership: readObj fills a new mesh; nothing is kept. Threads: main thread only.
#include "objIo.h"

#include "regularFile.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace mayaapi {

namespace {
// Zero-based indices into the points, UVs and normals read so far; -1 in vt or vn means the corner
// names none.
struct Corner {
    int v, vt, vn;
};

// Splits the word at its slashes, then resolves each part against the number of elements read so
// far. With 8 normals, "5//-1" becomes v 4, vt -1, vn 7. On failure c is left as it was and err
// says why.
bool parseCorner(const std::string& tok, int nv, int nvt, int nvn, Corner& c, std::string& err) {
    int vals[3] = {0, 0, 0};
    bool has[3] = {false, false, false};
    size_t pos = 0;
    for (int i = 0; i < 3 && pos <= tok.size(); ++i) {
        size_t end = tok.find('/', pos);
        if (end == std::string::npos) end = tok.size();
        const std::string part = tok.substr(pos, end - pos);
        if (!part.empty()) {
            char* e = nullptr;
            const long v = std::strtol(part.c_str(), &e, 10);
            // Numbering starts at 1 going forward and at -1 going back, so 0 has no meaning. The
            // range test has to precede the cast to int.
            if (!e || *e || v == 0 || v > 2147483647L || v < -2147483647L) {
                err = "bad index '" + tok + "'";
                return false;
            }
            vals[i] = static_cast<int>(v);
            has[i] = true;
        }
        pos = end + 1;
        if (end == tok.size()) break;
    }
    const int counts[3] = {nv, nvt, nvn};
    int out[3] = {-1, -1, -1};
    for (int i = 0; i < 3; ++i) {
        if (!has[i]) continue;
        // With 10 elements, 3 becomes 2, -1 becomes 9, and -11 becomes -1, which the next test
        // refuses.
        const int idx = vals[i] > 0 ? vals[i] - 1 : counts[i] + vals[i];
        if (idx < 0 || idx >= counts[i]) {
            err = "index out of range in '" + tok + "'";
            return false;
        }
        out[i] = idx;
    }
    if (!has[0]) {
        err = "missing vertex index in '" + tok + "'";
        return false;
    }
    c = {out[0], out[1], out[2]};
    return true;
}

// The next n numbers of a line into out; false with why the line is refused (a missing
// number, a word that is no number, one that is not finite or too large for a double).
bool readNumbers(std::istringstream& ls, int n, double* out, std::string& why) {
    for (int i = 0; i < n; ++i) {
        std::string tok;
        if (!(ls >> tok)) {
            why = "needs " + std::to_string(n) + " numbers, found " + std::to_string(i);
            return false;
        }
        char* end = nullptr;
        // strtod sets errno on a range error but does not clear it on success, so a stale ERANGE
        // would refuse a good number.
        errno = 0;
        const double v = std::strtod(tok.c_str(), &end);
        if (end == tok.c_str() || *end) {
            why = "'" + tok + "' is not a number";
            return false;
        }
        if (errno == ERANGE) {
            why = "'" + tok + "' is out of the range of a double (about 1e-308 to 1e308 in size)";
            return false;
        }
        // strtod accepts words such as "inf" and "nan" without a range error, so they need a test
        // of their own.
        if (!std::isfinite(v)) {
            why = "'" + tok + "' is not a finite number";
            return false;
        }
        out[i] = v;
    }
    return true;
}
} // namespace

// Works in two stages: the line loop collects points, UVs, normals, corners and a group per face,
// then the code after it builds the index arrays and groups. Everything goes into the local m,
// which is moved to mesh at the very end, so a failed read leaves the caller's mesh and warnings
// untouched.
bool readObj(const std::string& path, MeshData& mesh, std::string& error, std::vector<std::string>& warnings) {
    error = whyNotRegularFile(path);
    if (!error.empty()) return false;
    std::ifstream in(path);
    if (!in) {
        error = "cannot open '" + path + "'";
        return false;
    }
    MeshData m;
    std::vector<float> us, vs;
    std::vector<MFloatVector> vns;
    std::vector<Corner> corners; // all face vertices in order
    std::vector<int> faceGroup;  // per face, -1 = none
    std::map<std::string, int> groupIds;
    std::set<int> usedIds;
    int current = -1;
    std::string line;
    int lineNo = 0, polylines = 0, firstPolyline = 0;
    // Returns false so that a caller can set the message and leave in one statement.
    auto fail = [&](const std::string& what) {
        error = path + ":" + std::to_string(lineNo) + ": " + what;
        return false;
    };
    while (std::getline(in, line)) {
        ++lineNo;
        // Files with CRLF line ends keep the '\r' after getline; it would otherwise stick to words
        // taken from the whole line.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream ls(line);
        std::string kw;
        if (!(ls >> kw) || kw[0] == '#') continue;
        if (kw == "v" || kw == "vn") {
            double x[3];
            std::string why;
            if (!readNumbers(ls, 3, x, why)) return fail("bad " + kw + " line: " + why);
            if (kw == "v")
                m.points.emplace_back(x[0], x[1], x[2]);
            else
                vns.emplace_back(static_cast<float>(x[0]), static_cast<float>(x[1]), static_cast<float>(x[2]));
        } else if (kw == "vt") {
            double uv[2];
            std::string why;
            if (!readNumbers(ls, 2, uv, why)) return fail("bad vt line: " + why);
            us.push_back(static_cast<float>(uv[0]));
            vs.push_back(static_cast<float>(uv[1]));
        } else if (kw == "f" || kw == "h") {
            std::vector<Corner> loop;
            std::string tok;
            while (ls >> tok) {
                Corner c{};
                std::string err;
                // The counts are those at this line, so negative indices count back from here and
                // a reference to an element defined further down is refused.
                if (!parseCorner(tok, static_cast<int>(m.points.size()), static_cast<int>(us.size()),
                                 static_cast<int>(vns.size()), c, err))
                    return fail(err);
                loop.push_back(c);
            }
            if (loop.size() < 3) return fail("a loop needs at least 3 vertices");
            // The index wraps, so a loop closed by repeating its first vertex, as in "f 1 2 3 1",
            // is refused too.
            for (size_t i = 0; i < loop.size(); ++i)
                if (loop[i].v == loop[(i + 1) % loop.size()].v) return fail("repeated consecutive vertex");
            if (kw == "f") {
                m.outerCount.push_back(static_cast<int>(loop.size()));
                // faceStart holds one entry more than there are faces, and the last is the total
                // corner count: a quad and then a triangle give 0, 4, 7. The first push relies on
                // a new mesh starting with one entry.
                m.faceStart.push_back(m.faceStart.back() + static_cast<int>(loop.size()));
                faceGroup.push_back(current);
            } else {
                if (m.outerCount.empty()) return fail("hole before any face");
                const int f = m.numFaces() - 1;
                // The face's size so far is the hole's start, so it must be read before
                // faceStart.back() grows. A first quad with a hole of 3 gets start 4 and the end
                // moves from 4 to 7; a second hole would start at 7.
                m.holes.push_back({f, m.faceSize(f), static_cast<int>(loop.size())});
                m.faceStart.back() += static_cast<int>(loop.size());
            }
            // Holes extend the last face alone, so appending in file order keeps corners in step
            // with faceStart.
            corners.insert(corners.end(), loop.begin(), loop.end());
        } else if (kw == "usemtl") {
            std::string name;
            if (!(ls >> name)) {
                current = -1;
                continue;
            }
            auto it = groupIds.find(name);
            if (it == groupIds.end()) {
                int id = -1;
                // Only "group" followed by nothing but digits carries an id; a bare "group" or
                // "group1a" is treated like other names.
                if (name.rfind("group", 0) == 0 && name.size() > 5 &&
                    name.find_first_not_of("0123456789", 5) == std::string::npos) {
                    const char* digits = name.c_str() + 5;
                    const auto [end, ec] = std::from_chars(digits, name.c_str() + name.size(), id);
                    if (ec != std::errc() || *end) return fail("group id out of range in '" + name + "'");
                }
                // An id that is already taken also falls back to the lowest free one. If "red"
                // comes first it gets 0, and a later "group0" then gets 1.
                if (id < 0 || usedIds.count(id)) {
                    id = 0;
                    while (usedIds.count(id)) ++id;
                }
                usedIds.insert(id);
                it = groupIds.emplace(name, id).first;
            }
            current = it->second;
        } else if (kw == "g" || kw == "o" || kw == "s" || kw == "mtllib") {
            continue;
        } else if (kw == "l") {
            if (polylines++ == 0) firstPolyline = lineNo;
            continue;
        } else {
            return fail("unknown keyword '" + kw + "'");
        }
    }
    // The default normals below read fvVerts, so it has to be complete before them.
    for (auto& c : corners) m.fvVerts.push_back(c.v);
    bool anyVt = false, anyVn = false;
    for (auto& c : corners) {
        anyVt = anyVt || c.vt >= 0;
        anyVn = anyVn || c.vn >= 0;
    }
    if (!us.empty()) {
        // The set is made even if no corner refers to it; fvIds then stays empty. Once one corner
        // has a vt, fvIds gets an entry per corner, with -1 for those without.
        UVSet s{"map1", us, vs, {}};
        if (anyVt)
            for (auto& c : corners) s.fvIds.push_back(c.vt);
        m.uvSets.push_back(std::move(s));
    }
    if (anyVn) {
        // Computed from the finished topology, to fill in for corners that name no vn while others
        // do.
        const auto d = m.defaultVertexNormals();
        m.normals = vns;
        for (auto& c : corners) {
            if (c.vn >= 0)
                m.fvNormalIds.push_back(c.vn);
            else {
                // Each such corner gets a normal of its own, appended after those of the file:
                // with 4 vn lines the first takes id 4, the next 5. This keeps fvNormalIds at one
                // valid entry per corner.
                m.fvNormalIds.push_back(static_cast<int>(m.normals.size()));
                m.normals.push_back(d[static_cast<size_t>(c.v)]);
            }
        }
    }
    std::map<int, std::shared_ptr<ComponentObj>> groups;
    // The map sorts by id, so order remembers which group first received a face. A usemtl name
    // without faces yields no group.
    std::vector<int> order;
    for (size_t f = 0; f < faceGroup.size(); ++f) {
        if (faceGroup[f] < 0) continue;
        auto& g = groups[faceGroup[f]];
        if (!g) {
            g = std::make_shared<ComponentObj>(MFn::kMeshPolygonComponent);
            order.push_back(faceGroup[f]);
        }
        g->elements.push_back(static_cast<int>(f));
    }
    for (int id : order) m.groups.emplace_back(id, groups[id]);
    if (polylines > 0)
        warnings.push_back(path + ":" + std::to_string(firstPolyline) + ": " + std::to_string(polylines) +
                           (polylines == 1 ? " line element ('l') skipped" : " line elements ('l') skipped") +
                           ": a mesh holds faces only");
    if (m.points.empty())
        warnings.push_back(path + ": no vertices ('v' lines): the mesh is empty");
    else if (m.outerCount.empty())
        warnings.push_back(path + ": no faces ('f' lines): the mesh has vertices only");
    mesh = std::move(m);
    return true;
}

bool writeObj(const std::string& path, const MeshData& m, std::string& error) {
    std::ofstream out(path);
    if (!out) {
        error = "cannot write '" + path + "'";
        return false;
    }
    char buf[128];
    for (auto& p : m.points) {
        // 17 significant digits bring a double back unchanged when read; the floats below need 9.
        std::snprintf(buf, sizeof buf, "v %.17g %.17g %.17g\n", p.x, p.y, p.z);
        out << buf;
    }
    // Only the current UV set is written, as the format has no names for sets. With an index past
    // the end, no vt lines or vt indices appear.
    const UVSet* uv =
        m.currentUVSet < static_cast<int>(m.uvSets.size()) ? &m.uvSets[static_cast<size_t>(m.currentUVSet)] : nullptr;
    if (uv)
        for (size_t i = 0; i < uv->u.size(); ++i) {
            std::snprintf(buf, sizeof buf, "vt %.9g %.9g\n", static_cast<double>(uv->u[i]),
                          static_cast<double>(uv->v[i]));
            out << buf;
        }
    for (auto& n : m.normals) {
        std::snprintf(buf, sizeof buf, "vn %.9g %.9g %.9g\n", static_cast<double>(n.x), static_cast<double>(n.y),
                      static_cast<double>(n.z));
        out << buf;
    }
    // A face has one group in the file, so the first group in m.groups that lists it wins.
    // Elements outside the face range are skipped.
    std::vector<int> groupOf(static_cast<size_t>(m.numFaces()), -1);
    for (auto& [id, comp] : m.groups)
        for (int f : comp->elements)
            if (f >= 0 && f < m.numFaces() && groupOf[static_cast<size_t>(f)] < 0) groupOf[static_cast<size_t>(f)] = id;
    auto corner = [&](int k) {
        std::string s = std::to_string(m.fvVerts[static_cast<size_t>(k)] + 1);
        const int t = uv && static_cast<size_t>(k) < uv->fvIds.size() ? uv->fvIds[static_cast<size_t>(k)] : -1;
        const int n = m.normals.empty() ? -1 : m.fvNormalIds[static_cast<size_t>(k)];
        // The vt slot is left empty when only a normal exists, which keeps the normal third:
        // vertex 4 with normal 7 and no UV gives "5//8". With neither, the vertex number stands
        // alone.
        if (t >= 0 || n >= 0) s += "/" + (t >= 0 ? std::to_string(t + 1) : std::string());
        if (n >= 0) s += "/" + std::to_string(n + 1);
        return s;
    };
    // Matches the reader's starting state, so leading faces without a group need no usemtl line.
    // After a grouped face, the bare "usemtl" stops the group from running on.
    int currentGroup = -1;
    for (int f = 0; f < m.numFaces(); ++f) {
        if (groupOf[static_cast<size_t>(f)] != currentGroup) {
            currentGroup = groupOf[static_cast<size_t>(f)];
            out << (currentGroup < 0 ? std::string("usemtl\n") : "usemtl group" + std::to_string(currentGroup) + "\n");
        }
        out << "f";
        for (int k = 0; k < m.outerCount[static_cast<size_t>(f)]; ++k)
            out << " " << corner(m.faceStart[static_cast<size_t>(f)] + k);
        out << "\n";
        // The hole lines must come straight after their face's f line, because readObj attaches an
        // h to the last face read.
        for (auto& h : m.holes) {
            if (h.face != f) continue;
            out << "h";
            for (int k = 0; k < h.count; ++k) out << " " << corner(m.faceStart[static_cast<size_t>(f)] + h.start + k);
            out << "\n";
        }
    }
    if (!out) {
        error = "write failed for '" + path + "'";
        return false;
    }
    return true;
}

} // namespace mayaapi
