/*
 * Follows a scene through the frames of a demo run and writes what happened as text rows and OBJ
 * surface meshes. open must succeed first, since printHeader, endFrame and note write to the
 * frames_ stream it creates. For each frame beginFrame clears the sums and remembers the starting
 * counters, afterStep folds in one Step's statistics, and endFrame measures the scene, prints the
 * row, writes the mesh and returns a summary. Splits and phase times gather across Steps, while
 * energies, islands and pieces are read from the state at the frame's end.
 */
#include "demoFrame.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "zel.h"
#include "zelStats.h"

namespace {

// Corners of face f (opposite corner f), in the engine's order.
constexpr int kFaceCorners[4][3] = {{1, 2, 3}, {0, 3, 2}, {0, 1, 3}, {0, 2, 1}};

ZelSceneStats statsOf(Scene* scene) {
    ZelSceneStats stats;
    zelGetSceneStats(scene, &stats);
    return stats;
}

// Counts static objects too. beginFrame and endFrame both call it, and the difference is the
// nodesAdded column.
int64_t nodeCount(Scene* scene) {
    int64_t n = 0;
    for (Object** o = scene->ObjectsBegin(); o != scene->ObjectsEnd(); ++o) n += (*o)->GetNumNodes();
    return n;
}

struct SceneState {
    int64_t activeTets = 0;
    int32_t fixedIslands = 0, restingIslands = 0, activeIslands = 0;
    int32_t pieces = 0;
    double kinetic = 0, potential = 0;
    bool finite = true;
};

// Island counts and active tetrahedra come from the engine's statistics; pieces, energies and the
// finite flag come from a walk over the objects. Static objects are skipped in that walk, so they
// add neither energy nor pieces and their positions are not tested.
SceneState measure(Scene* scene) {
    SceneState s;
    const ZelSceneStats stats = statsOf(scene);
    s.fixedIslands = stats.fixedIslands;
    s.restingIslands = stats.restingIslands;
    s.activeIslands = stats.activeIslands;
    s.activeTets = stats.activeTets;
    const Vec3 g = scene->GetGravity();
    for (Object** op = scene->ObjectsBegin(); op != scene->ObjectsEnd(); ++op) {
        Object* o = *op;
        if (o->GetFlags() & OBJECT_STATIC) continue;
        // The set is new for each object, so one mesh number met in two objects counts as two
        // pieces. An object whose tetrahedra carry the numbers 4, 4 and 9 adds 2.
        std::set<int32_t> meshes;
        for (Tet** t = o->TetsBegin(); t != o->TetsEnd(); ++t) meshes.insert((*t)->GetIslandMeshNumber());
        s.pieces += static_cast<int32_t>(meshes.size());
        for (Node** np = o->NodesBegin(); np != o->NodesEnd(); ++np) {
            Node* n = *np;
            const double m = n->GetMass();
            const Vec3& v = n->GetVelocity();
            const Vec3& x = n->GetPosition();
            s.kinetic += 0.5 * m * (v.x * v.x + v.y * v.y + v.z * v.z);
            // Minus mass times gravity dot position, so the energy is zero at the origin and grows
            // against gravity: a mass of 2 at y = 3 under gravity (0, -10, 0) adds 60.
            s.potential -= m * (g.x * x.x + g.y * x.y + g.z * x.z);
            if (!std::isfinite(x.x) || !std::isfinite(x.y) || !std::isfinite(x.z)) s.finite = false;
        }
    }
    return s;
}

} // namespace

DemoFrameWriter::~DemoFrameWriter() {
    if (frames_) std::fclose(frames_);
}

// The file name is appended to folder_ as it stands, so a folder_ that names a directory must end
// with a separator. An earlier frames.txt is emptied.
bool DemoFrameWriter::open() {
    frames_ = std::fopen((folder_ + "frames.txt").c_str(), "w");
    return frames_ != nullptr;
}

void DemoFrameWriter::printHeader() {
    const char* header =
        "frame activeTets islands(fixed/resting/active) pieces contacts penetration solves iterations "
        "worstResidual events splits nodesAdded kinetic potential finite error";
    // The standard output shows what the columns mean and one row per printEvery frames
    // (frames.txt keeps every row). Wall times go to the standard output only: the frame's
    // Steps, then the phases of those Steps (prepare, collision, islands, contacts, solve,
    // fracture, update).
    if (printEvery_ == 1)
        std::printf("One row per frame:\n");
    else
        std::printf("One row per %d frames and the first (every frame's row is in frames.txt):\n", printEvery_);
    std::printf(
        "  activeTets: tetrahedra of moving islands; islands: fixed/resting/moving; pieces: connected\n"
        "  pieces of the movable objects; contacts, penetration: most contacts and deepest overlap in\n"
        "  a Step; solves, iterations, worstResidual: the islands' linear solves; events: collision\n"
        "  events; splits, nodesAdded: fracture; kinetic, potential: energy (J); finite: every position\n"
        "  a number; error: the engine's error code; then the frame's wall time and its phases (ms).\n");
    std::printf("%s ms [prep coll isl cont solve frac upd] ms\n", header);
    std::fprintf(frames_, "%s\n", header);
}

void DemoFrameWriter::beginFrame(Scene* scene) {
    nodesAtStart_ = nodeCount(scene);
    splits_ = 0;
    // These totals keep running across frames; endFrame subtracts them, so 120 solves here and 150
    // there print as 30.
    const ZelSolveTotals totals = zelGetSolveTotals();
    solvesAtStart_ = totals.solves;
    iterationsAtStart_ = totals.iterations;
    worstResidual_ = 0;
    contacts_ = 0;
    penetration_ = 0;
    collisionEvents_ = 0;
    phases_ = ZelStepPhaseTimes();
    mostAdmitted_ = 0;
    budget_ = 0;
}

void DemoFrameWriter::afterStep(Scene* scene) {
    const ZelSceneStats stats = statsOf(scene);
    splits_ += stats.nodesSplit;
    // The material charged the most splits in the Step's last fracture pass.
    if (stats.mostSplitsCharged > mostAdmitted_) {
        // Strictly greater, so on a tie the earlier Step's budget stays: Steps charging 3 of 10, 5
        // of 8 and 5 of 20 leave 5 and 8.
        mostAdmitted_ = stats.mostSplitsCharged;
        budget_ = stats.splitLimitOfMost;
    }
    const ZelStepPhaseTimes& t = stats.phases;
    phases_.prepare += t.prepare;
    phases_.collision += t.collision;
    phases_.islands += t.islands;
    phases_.contacts += t.contacts;
    phases_.solve += t.solve;
    phases_.fracture += t.fracture;
    phases_.update += t.update;
    // Contacts, overlap and residual keep the frame's largest Step value, unlike the phase times
    // above, which are summed.
    contacts_ = std::max<int64_t>(contacts_, stats.contacts);
    penetration_ = std::max(penetration_, stats.deepestPenetration);
    worstResidual_ = std::max(worstResidual_, stats.worstResidual);
    int32_t count = 0;
    if (ContactReport* reports = scene->GetContacts(&count)) scene->FreeContacts(reports);
    count = 0;
    if (CollisionEvent* events = scene->GetCollisionEvents(&count)) scene->FreeCollisionEvents(events);
    collisionEvents_ += count;
}

DemoFrameState DemoFrameWriter::endFrame(Scene* scene, int32_t frame, double seconds, int32_t error) {
    const SceneState s = measure(scene);
    char line[512];
    const ZelSolveTotals totals = zelGetSolveTotals();
    std::snprintf(line, sizeof line,
                  "%5d %7lld %d/%d/%d %4d %6lld %.6f %5llu %7llu %.3g %5lld %5lld %5lld %.9e %.9e %s %d", frame,
                  static_cast<long long>(s.activeTets), s.fixedIslands, s.restingIslands, s.activeIslands, s.pieces,
                  static_cast<long long>(contacts_), penetration_,
                  static_cast<unsigned long long>(totals.solves - solvesAtStart_),
                  static_cast<unsigned long long>(totals.iterations - iterationsAtStart_), worstResidual_,
                  static_cast<long long>(collisionEvents_), static_cast<long long>(splits_),
                  static_cast<long long>(nodeCount(scene) - nodesAtStart_), s.kinetic, s.potential,
                  s.finite ? "yes" : "NaN", error);
    // With printEvery_ at 10 this prints frames 0, 9, 19 and so on; printEvery_ must not be 0.
    if ((frame + 1) % printEvery_ == 0 || frame == 0)
        std::printf("%s %.1f [%.1f %.1f %.1f %.1f %.1f %.1f %.1f]\n", line, seconds * 1e3, phases_.prepare * 1e3,
                    phases_.collision * 1e3, phases_.islands * 1e3, phases_.contacts * 1e3, phases_.solve * 1e3,
                    phases_.fracture * 1e3, phases_.update * 1e3);
    std::fprintf(frames_, "%s\n", line);
    std::fflush(stdout);
    if (!writeObj(scene, frame)) std::fprintf(stderr, "zeldemo: cannot write the OBJ of frame %d\n", frame);
    DemoFrameState out;
    out.awakeIslands = s.activeIslands;
    out.pieces = s.pieces;
    out.splits = splits_;
    out.mostSplitsAdmitted = mostAdmitted_;
    out.splitBudget = budget_;
    out.finite = s.finite;
    return out;
}

// The flush pushes out the note together with any rows still buffered before it.
void DemoFrameWriter::note(const char* line) {
    std::printf("%s\n", line);
    std::fprintf(frames_, "%s\n", line);
    std::fflush(frames_);
}

// Boundary triangles: the faces no other tetrahedron of the same object shares (after fracture,
// split nodes make the crack faces boundary too).
bool DemoFrameWriter::writeObj(Scene* scene, int32_t frame) const {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%04d.obj", frame);
    FILE* f = std::fopen((folder_ + name).c_str(), "w");
    if (!f) return false;
    std::fprintf(f, "# zeldemo frame %d\n", frame);
    int64_t vertexBase = 1;
    for (Object** op = scene->ObjectsBegin(); op != scene->ObjectsEnd(); ++op) {
        Object* o = *op;
        std::map<std::array<int32_t, 3>, int32_t> faceUse;
        std::vector<std::array<Node*, 3>> faces;
        for (Tet** t = o->TetsBegin(); t != o->TetsEnd(); ++t)
            for (const auto& fc : kFaceCorners) {
                std::array<int32_t, 3> key = {(*t)->GetNode(fc[0])->GetId(), (*t)->GetNode(fc[1])->GetId(),
                                              (*t)->GetNode(fc[2])->GetId()};
                // Sorting gives both neighbours of a face the same key: corners 7, 2, 5 and 2, 7,
                // 5 both become 2, 5, 7, which is then counted twice and so is interior.
                std::sort(key.begin(), key.end());
                ++faceUse[key];
            }
        std::map<Node*, int64_t> vertexOf;
        std::vector<Node*> vertices;
        // A second walk is needed because a face's other tetrahedron may come later, so the counts
        // must be complete first.
        for (Tet** t = o->TetsBegin(); t != o->TetsEnd(); ++t)
            for (const auto& fc : kFaceCorners) {
                // Only key is sorted below; tri keeps the table's corner order, which sets the
                // winding of the written face.
                std::array<Node*, 3> tri = {(*t)->GetNode(fc[0]), (*t)->GetNode(fc[1]), (*t)->GetNode(fc[2])};
                std::array<int32_t, 3> key = {tri[0]->GetId(), tri[1]->GetId(), tri[2]->GetId()};
                std::sort(key.begin(), key.end());
                if (faceUse[key] != 1) continue;
                faces.push_back(tri);
                // emplace succeeds only at a node's first boundary face, so each node is listed
                // once; its 0 is replaced when the vertices are written.
                for (Node* n : tri)
                    if (vertexOf.emplace(n, 0).second) vertices.push_back(n);
            }
        std::fprintf(f, "o object%d\n", o->GetId());
        for (size_t i = 0; i < vertices.size(); ++i) {
            vertexOf[vertices[i]] = vertexBase + static_cast<int64_t>(i);
            const Vec3& p = vertices[i]->GetPosition();
            std::fprintf(f, "v %.6f %.6f %.6f\n", p.x, p.y, p.z);
        }
        for (const auto& tri : faces)
            std::fprintf(f, "f %lld %lld %lld\n", static_cast<long long>(vertexOf[tri[0]]),
                         static_cast<long long>(vertexOf[tri[1]]), static_cast<long long>(vertexOf[tri[2]]));
        // OBJ indices start at 1 and run on through the whole file: after a first object with 8
        // vertices the next one starts at 9.
        vertexBase += static_cast<int64_t>(vertices.size());
    }
    // fclose writes what is still buffered, so a failure of that last write makes the result
    // false.
    return std::fclose(f) == 0;
}
