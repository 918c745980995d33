// Shot range: how soon the demo's pile sleeps again after shots of different speed, direction,
// aim and projectile density, and, for a shot still awake 3 s after it, which islands are awake
// and how fast their nodes move. A plain program (not Google Benchmark); it measures behaviour,
// not speed, and CI does not run it.
//
// Shots (48): speeds 6, 10, 14 and 20 units/s; straight down or 30 degrees off the vertical
// towards +x; at the demo's aim or 0.6 / 0.4 units off it along +x / +z; projectile densities
// 3,000, 10,000 and 20,000. Shot k: speed k / 12, direction (k / 6) % 2, aim (k / 3) % 2,
// density k % 3. Each shot is the demo's scene (examples/demoScene.h) stepped alone on one
// thread, the projectile fired at the demo's frame 36, until everything sleeps or `seconds`
// after the shot.
//
// Usage: shotRange [first last [seconds]] [--trace shot from length] [--timeline shot steps]
//                  [--classify shot] [--heights shot steps] [--nudge speed]
// Prints one line per shot ("asleep at T" or "asleep NOT T"), the awake islands 3 s after the
// shot (object, nodes, tetrahedra, mass, largest and mean node speed), and a summary. --nudge
// adds `speed` (units/s, e.g. 1e-7) to every shot: a pile's settling is chaotic, and the same
// shots nudged give a second sample of how a change moves the range. --trace
// also lists, for every Step of the shot between from and from + length seconds after it, each
// awake island of at most 60 tetrahedra (the projectile has 48) with its mean velocity and centre
// of mass and its contacts (the island's side, where each corner's node lies: s this island, o
// the other, x a third, the speed at which the contact's resting load parts it, a third island's
// id and flags, the step stamp, the summed normal of the contact's island pair (over its contacts
// in either order of their tetrahedra, turned to this contact's orientation) and whether the
// contact's own normal points against it by more than sin 5 degrees of the sum's length, in which
// case it is not solved unless it lies in front of the side that carries the island against a
// fixed or resting one; then the other island, r: resting, f: fixed; flags A active, P
// persistent; overlap volume, penetration, normal, normal and sliding speed, friction scale,
// anchor length, normal and tangential coefficients, friction step, creep load, flags; below it the
// friction impulse and the normal damper's push, the slip and approach, and the point's drift against
// the reach from which the creep load is held), and before
// them the island's resting loads and friction impulses of the last solve over its weight's impulse
// and its fastest node's move over the last sub-step (units/s, what the rest rule judges), and per
// other island the impulses of its active contacts on this one (normal damper, slip damper, load,
// friction; from the stored coefficients and the solved node velocities, so they add up to the
// island's change of momentum less its weight only where nothing else moved it in that Step; a
// contact left unsolved in that Step, its normal against its pair's sum, keeps the coefficients of
// the last solve that had it and is summed with them: a piece whose slope contacts dropped in and
// out of the solve showed loads of 1.9 of its weight where those solved held 0.9 or a little more).
// Internal records are read between Steps only; nothing is changed.
// --timeline prints, every `steps` Steps after the shot, the splits so far, the awake islands (how
// many have a node faster than 0.01 units/s, how many one between 0.001 and 0.01) and the fastest
// node: whether pieces still split late, and when the motion dies down; also the summed overlap
// volume of the contacts touching an awake island, their count and the deepest penetration (an
// overlap that keeps growing while nothing splits is bodies sinking into each other).
// --classify lists, at every whole second from 3 s on, each awake island with what it does over the
// last second: its centre's net travel, path and drop against its mean and fastest node speed, its
// spin (the angular velocity of the rigid fit) and the rms node speed off that fit, the tetrahedra
// hanging on frozen corners (a resting part of the same body), and its contacts grouped by the
// other island (f fixed, r resting, a awake): count, overlap, the volume-weighted normal pushing
// on it and its angle from the vertical against the pair's friction angle, how many are at their
// Coulomb bound (friction scale below 1), the fastest slip, the mean normal speed and resting
// parting speed. Once the shot sleeps or its time is up, it also lists every island awake in some
// Step from 3 s on with what it did from 3 s until its last awake Step: travel, largest and mean
// speed and when the speed peaked (a peak right after a neighbour's last awake Step is a kick from
// that neighbour coming to rest), fastest node, and in how many Steps a node moved faster than the
// rest rule's speed while no node's velocity was that fast (moved by the position correction).
// --heights prints, every `steps` Steps after the shot, each cube that is partly woken (some nodes
// frozen, some free): the height change since just before the shot of its free nodes in islands
// that hang on its frozen ones (mean, lowest, highest, how many rose; pieces broken off and nodes
// made by splits since are left out), and for the node that rose most its separation stress, its
// tetrahedra then and now, per tetrahedron its frozen corners, vertical stress and vertical elastic
// force on the node (over the node's weight, from the last stored stress), and the vertical push of
// the last solve's active contacts on it (normal damper, load, friction; over its weight's impulse).
// Run: build/bench/src/shotRange 0 15 & ... (three processes of 16 shots, about 3 minutes).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "contact/CContact.h"
#include "solve/CIsland.h"
#include "scene/CMaterial.h"
#include "scene/CNode.h"
#include "scene/CObject.h"
#include "scene/CScene.h"
#include "scene/CStaticTet.h"
#include "scene/CTet.h"
#include "DemoTaskPool.h"
#include "demoScene.h"
#include "scene/tetModel.h"
#include "zel.h"
#include "zelStats.h"

namespace {

constexpr double kStep = 1.0 / 192; // the host's Step, s
constexpr int32_t kStepsPerFrame = 8;
constexpr double kReportAfter = 3.0; // s after the shot: the awake islands are listed
constexpr double kRestSpeed = 0.001; // units/s: a node slower than this counts as still (the solver's rest rule)
constexpr double kPi = 3.14159265358979323846;
// The contact pass solves a contact unless its normal points against its pair's summed normal by
// more than this share of the sum's length (sin 5 degrees).
constexpr double kAgreementSlack = 0.087155742747658174;

struct Trace {
    int32_t shot = -1;
    double from = 0, length = 0; // s after the shot
    int32_t timelineShot = -1;
    int32_t timelineSteps = 0; // Steps between two timeline lines
    int32_t classifyShot = -1;
    int32_t heightShot = -1;
    int32_t heightSteps = 0; // Steps between two --heights reports
};

double length(const Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// The velocity of tet0's material point under the contact over tet1's, from the nodes' velocities.
Vec3 materialPointVelocity(const CContact* c) {
    double w0[4], w1[4];
    c->weights(w0, w1);
    Vec3 v(0, 0, 0);
    for (int k = 0; k < 4; ++k) {
        const Vec3& a = c->tet0->nodes[k]->velocity;
        const Vec3& b = c->tet1->nodes[k]->velocity;
        v = Vec3(v.x + w0[k] * a.x - w1[k] * b.x, v.y + w0[k] * a.y - w1[k] * b.y, v.z + w0[k] * a.z - w1[k] * b.z);
    }
    return v;
}

bool isAwake(const CIsland* island) { return island->isActive() && !(island->flags & ISLAND_DEAD); }

// The fastest node's move over the last sub-step, over the Step's length (what the rest rule judges), units/s.
double fastestMove(const CIsland* island) {
    double fastest = 0;
    for (CStaticNode* const* np = island->nodesBegin(); np != island->nodesEnd(); ++np) {
        const auto* node = static_cast<const CNode*>(*np);
        const Vec3 d(node->position.x - node->previousPosition.x, node->position.y - node->previousPosition.y,
                     node->position.z - node->previousPosition.z);
        fastest = std::max(fastest, length(d) / kStep);
    }
    return fastest;
}

const char* objectName(const CIsland* island, const Object* projectile, const PileScene& pile, char* buffer) {
    if (island->object == static_cast<const void*>(projectile)) return "projectile";
    for (size_t c = 0; c < pile.cubes.size(); ++c)
        if (island->object == static_cast<const void*>(pile.cubes[c])) {
            std::snprintf(buffer, 32, "cube %zu", c);
            return buffer;
        }
    return "?";
}

void listAwake(CScene* scene, const Object* projectile, const PileScene& pile) {
    for (Island** ip = scene->IslandsBegin(); ip != scene->IslandsEnd(); ++ip) {
        auto* island = static_cast<CIsland*>(*ip);
        if (!isAwake(island)) continue;
        double fastest = 0, sum = 0;
        int32_t n = 0;
        for (CStaticNode** np = island->nodesBegin(); np != island->nodesEnd(); ++np, ++n) {
            const double speed = length((*np)->velocity);
            fastest = std::max(fastest, speed);
            sum += speed;
        }
        char name[32];
        std::printf("    island %d %s: %d nodes, %u tets, mass %.3g, node speed largest %.5f mean %.5f\n",
                    island->GetId(), objectName(island, projectile, pile, name), n, island->tetCount(), island->mass,
                    fastest, n ? sum / n : 0.0);
    }
}

// One timeline line: the splits so far, the awake islands, how many of them have a node faster
// than 0.01 units/s or between the rest speed 0.001 and that, and the fastest node.
void timelineLine(CScene* scene, double t, int64_t splits) {
    int32_t awake = 0, fast = 0, slow = 0;
    double top = 0;
    for (Island** ip = scene->IslandsBegin(); ip != scene->IslandsEnd(); ++ip) {
        auto* island = static_cast<CIsland*>(*ip);
        if (!isAwake(island)) continue;
        double fastest = 0;
        for (CStaticNode** np = island->nodesBegin(); np != island->nodesEnd(); ++np)
            fastest = std::max(fastest, length((*np)->velocity));
        ++awake;
        fast += fastest > 0.01;
        slow += fastest > kRestSpeed && fastest <= 0.01;
        top = std::max(top, fastest);
    }
    // Overlap of the contacts that touch an awake island: growing while nothing moves apart, the
    // bodies sink into each other.
    double overlap = 0, deepest = 0;
    int32_t touching = 0;
    auto& table = scene->contactTable();
    for (uint32_t i = 0; i < table.capacity(); ++i) {
        const CContact* c = table.slot(i);
        if (!c || (c->flags & CONTACT_GLUED) || !(c->overlapVolume > 0)) continue;
        if (!c->tet0->island->isActive() && !c->tet1->island->isActive()) continue;
        overlap += c->overlapVolume;
        deepest = std::max(deepest, c->penetration);
        ++touching;
    }
    std::printf(
        "TL %.4f splits %lld awake %d (above 0.01: %d, 0.001-0.01: %d) fastest %.4f overlap %.4f in %d "
        "deepest %.4f\n",
        t, static_cast<long long>(splits), awake, fast, slow, top, overlap, touching, deepest);
}

struct Motion {
    Vec3 centre{0, 0, 0}, velocity{0, 0, 0}, spin{0, 0, 0};
    double mass = 0, fastest = 0, residual = 0; // residual: rms node speed off the rigid fit
};

Motion islandMotion(const CIsland* island) {
    Motion m;
    for (CStaticNode** np = island->nodesBegin(); np != island->nodesEnd(); ++np) {
        const auto* node = static_cast<const CNode*>(*np);
        m.mass += node->mass;
        m.centre = Vec3(m.centre.x + node->mass * node->position.x, m.centre.y + node->mass * node->position.y,
                        m.centre.z + node->mass * node->position.z);
        m.velocity = Vec3(m.velocity.x + node->mass * node->velocity.x, m.velocity.y + node->mass * node->velocity.y,
                          m.velocity.z + node->mass * node->velocity.z);
        m.fastest = std::max(m.fastest, length(node->velocity));
    }
    if (!(m.mass > 0)) return m;
    m.centre = Vec3(m.centre.x / m.mass, m.centre.y / m.mass, m.centre.z / m.mass);
    m.velocity = Vec3(m.velocity.x / m.mass, m.velocity.y / m.mass, m.velocity.z / m.mass);
    double I[3][3] = {}, L[3] = {};
    for (CStaticNode** np = island->nodesBegin(); np != island->nodesEnd(); ++np) {
        const auto* node = static_cast<const CNode*>(*np);
        const double r[3] = {node->position.x - m.centre.x, node->position.y - m.centre.y,
                             node->position.z - m.centre.z};
        const double v[3] = {node->velocity.x - m.velocity.x, node->velocity.y - m.velocity.y,
                             node->velocity.z - m.velocity.z};
        const double rr = r[0] * r[0] + r[1] * r[1] + r[2] * r[2];
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b) I[a][b] += node->mass * ((a == b ? rr : 0.0) - r[a] * r[b]);
        L[0] += node->mass * (r[1] * v[2] - r[2] * v[1]);
        L[1] += node->mass * (r[2] * v[0] - r[0] * v[2]);
        L[2] += node->mass * (r[0] * v[1] - r[1] * v[0]);
    }
    const double det = I[0][0] * (I[1][1] * I[2][2] - I[1][2] * I[2][1]) -
                       I[0][1] * (I[1][0] * I[2][2] - I[1][2] * I[2][0]) +
                       I[0][2] * (I[1][0] * I[2][1] - I[1][1] * I[2][0]);
    double w[3] = {0, 0, 0};
    if (std::fabs(det) > 1e-30) {
        for (int c = 0; c < 3; ++c) {
            double M[3][3];
            for (int a = 0; a < 3; ++a)
                for (int b = 0; b < 3; ++b) M[a][b] = b == c ? L[a] : I[a][b];
            w[c] =
                (M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1]) - M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0]) +
                 M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0])) /
                det;
        }
    }
    m.spin = Vec3(w[0], w[1], w[2]);
    double res = 0;
    for (CStaticNode** np = island->nodesBegin(); np != island->nodesEnd(); ++np) {
        const auto* node = static_cast<const CNode*>(*np);
        const double r[3] = {node->position.x - m.centre.x, node->position.y - m.centre.y,
                             node->position.z - m.centre.z};
        const double fit[3] = {m.velocity.x + w[1] * r[2] - w[2] * r[1], m.velocity.y + w[2] * r[0] - w[0] * r[2],
                               m.velocity.z + w[0] * r[1] - w[1] * r[0]};
        const double d[3] = {node->velocity.x - fit[0], node->velocity.y - fit[1], node->velocity.z - fit[2]};
        res += node->mass * (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    }
    m.residual = std::sqrt(res / m.mass);
    return m;
}

// Per other island: the impulses of the last solve's normal damper, slip damper, loads and friction
// on this island, over its weight's impulse (from the solved velocities).
void printImpulsesByIsland(ContactTable<CContact>& table, const CIsland* island, double weight) {
    // A contact's stored resting parting speed stops at 65535 units (0.25 units/s), so a
    // sliver carrying a whole body's load shows only a sliver of it: its load is then a
    // lower bound, and the contacts so cut are counted.
    struct Part {
        int32_t id;
        Vec3 dn, dt, load, fr;
        int32_t capped;
    };
    std::vector<Part> parts;
    for (uint32_t i = 0; i < table.capacity(); ++i) {
        const CContact* c = table.slot(i);
        if (!c || !(c->flags & CONTACT_ACTIVE) || (c->flags & CONTACT_GLUED) ||
            (c->tet0->island != island && c->tet1->island != island))
            continue;
        const double side = c->tet0->island == island ? 1.0 : -1.0;
        const CIsland* other = side > 0 ? c->tet1->island : c->tet0->island;
        const int32_t oid = other ? other->id : -1;
        const Vec3 v = materialPointVelocity(c);
        const Vec3& n = c->normal;
        const double vn = v.x * n.x + v.y * n.y + v.z * n.z;
        const Vec3 sl(v.x - vn * n.x, v.y - vn * n.y, v.z - vn * n.z);
        const double kn = c->normalCoefficient, kt = c->tangentialCoefficient, P = kn * c->restingPartingSpeed();
        auto it = std::find_if(parts.begin(), parts.end(), [&](const Part& q) { return q.id == oid; });
        if (it == parts.end()) {
            parts.push_back({oid, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, 0});
            it = parts.end() - 1;
        }
        const double fs = c->frictionScale;
        const Vec3 F((c->frictionStep * c->tangent.x + c->frictionAnchor.x) * fs,
                     (c->frictionStep * c->tangent.y + c->frictionAnchor.y) * fs,
                     (c->frictionStep * c->tangent.z + c->frictionAnchor.z) * fs);
        it->dn =
            Vec3(it->dn.x - side * kn * vn * n.x, it->dn.y - side * kn * vn * n.y, it->dn.z - side * kn * vn * n.z);
        it->dt = Vec3(it->dt.x - side * kt * sl.x, it->dt.y - side * kt * sl.y, it->dt.z - side * kt * sl.z);
        it->load = Vec3(it->load.x + side * P * n.x, it->load.y + side * P * n.y, it->load.z + side * P * n.z);
        it->fr = Vec3(it->fr.x - side * F.x, it->fr.y - side * F.y, it->fr.z - side * F.z);
        if (c->restingParting == 65535) ++it->capped;
    }
    for (const Part& q : parts)
        std::printf(
            "  from %d: damper n (%.3f %.3f %.3f) t (%.3f %.3f %.3f) load (%.3f %.3f %.3f) friction "
            "(%.3f %.3f %.3f)%s\n",
            q.id, q.dn.x / weight, q.dn.y / weight, q.dn.z / weight, q.dt.x / weight, q.dt.y / weight, q.dt.z / weight,
            q.load.x / weight, q.load.y / weight, q.load.z / weight, q.fr.x / weight, q.fr.y / weight, q.fr.z / weight,
            q.capped ? " (loads cut at 0.25 units/s: at least)" : "");
}

// The volume-weighted sum of the normals of the contacts between c's two islands measured in the
// same Step, over both orders of the pair's tetrahedra, each normal turned to point as c's does.
Vec3 pairNormalSum(ContactTable<CContact>& table, const CContact* c) {
    Vec3 pairSum(0, 0, 0);
    for (uint32_t j = 0; j < table.capacity(); ++j) {
        const CContact* d = table.slot(j);
        if (!d || (d->flags & CONTACT_GLUED) || d->stepStamp != c->stepStamp || !(d->overlapVolume > 0)) continue;
        const bool same = d->tet0->island == c->tet0->island && d->tet1->island == c->tet1->island;
        const bool swapped = d->tet0->island == c->tet1->island && d->tet1->island == c->tet0->island;
        if (!same && !swapped) continue;
        const double v = same ? d->overlapVolume : -d->overlapVolume;
        pairSum = Vec3(pairSum.x + v * d->normal.x, pairSum.y + v * d->normal.y, pairSum.z + v * d->normal.z);
    }
    return pairSum;
}

// One contact of the island: which side is the island's and whose islands its corners lie in,
// the pair's summed normal, the contact's state, and its last friction and damper impulses.
void printContact(ContactTable<CContact>& table, CScene* scene, const CIsland* island, const CContact* c,
                  double weight) {
    const CIsland* other = c->tet0->island == island ? c->tet1->island : c->tet0->island;
    const Vec3 n = c->normal;
    // Which side is this island's, and whose islands its tetrahedra's corners lie in
    // (o: the other island, x: a third one, s: this one).
    char corners[10];
    const CIsland* third = nullptr;
    for (int k = 0; k < 8; ++k) {
        const CStaticNode* node = (k < 4 ? c->tet0 : c->tet1)->nodes[k % 4];
        const bool elsewhere = node->island != island && node->island != other;
        corners[k + (k >= 4)] = node->island == island ? 's' : elsewhere ? 'x' : 'o';
        if (elsewhere) third = node->island;
    }
    corners[4] = '|';
    corners[9] = 0;
    std::printf("    side %d corners %s rp %.5f", c->tet0->island == island ? 0 : 1, corners, c->restingPartingSpeed());
    if (third) std::printf(" x: island %d flags %x", third->id, third->flags);
    if (other) std::printf(" other flags %x", other->flags);
    const Vec3 pairSum = pairNormalSum(table, c);
    const double agree = pairSum.x * n.x + pairSum.y * n.y + pairSum.z * n.z + kAgreementSlack * length(pairSum);
    std::printf(" stamp %d frame %d pair (%.2e %.2e %.2e)%s", c->stepStamp, scene->frameNumber(), pairSum.x, pairSum.y,
                pairSum.z, agree > 0 ? "" : " DISAGREES");
    std::printf("\n");
    std::printf(
        "   %u-%u other %d%s %s%s vol %.2e pen %.4f n (%.2f %.2f %.2f) vn %.5f vt %.5f fs %.3f |a| "
        "%.3g kn %.3g kt %.3g step %.3g cr %.5f fl %x\n",
        c->tetId0, c->tetId1, other ? other->id : -1,
        other && other->isResting() ? "r" : (other && other->isFixed() ? "f" : ""),
        (c->flags & CONTACT_ACTIVE) ? "A" : "-", (c->flags & CONTACT_PERSISTENT) ? "P" : "-", c->overlapVolume,
        c->penetration, n.x, n.y, n.z, c->normalSpeed, c->tangentialSpeed, c->frictionScale, length(c->frictionAnchor),
        c->normalCoefficient, c->tangentialCoefficient, c->frictionStep, c->creepApproach, c->flags);
    // The last solve's friction impulse on this island and its normal damper's push (below 0
    // it pulls the sides together), over the island's weight's impulse; its material points'
    // slip and approach; and how far the contact point drifted over the faces in the last
    // update against the reach from which it counts as wandering (kSlideSpeed x H: its creep
    // load is then held).
    const double side = c->tet0->island == island ? 1.0 : -1.0;
    const double fs = -side * c->frictionScale / weight;
    const Vec3 v = materialPointVelocity(c);
    const double vn = v.x * n.x + v.y * n.y + v.z * n.z;
    const Vec3 drift(c->normalSpeed * n.x + c->tangentialSpeed * c->tangent.x - v.x,
                     c->normalSpeed * n.y + c->tangentialSpeed * c->tangent.y - v.y,
                     c->normalSpeed * n.z + c->tangentialSpeed * c->tangent.z - v.z);
    std::printf(
        "      friction (%.4f %.4f %.4f) damper %.4f slip (%.6f %.6f %.6f) approach %.5f drift %.3g of "
        "%.3g\n",
        fs * (c->frictionStep * c->tangent.x + c->frictionAnchor.x),
        fs * (c->frictionStep * c->tangent.y + c->frictionAnchor.y),
        fs * (c->frictionStep * c->tangent.z + c->frictionAnchor.z), -c->normalCoefficient * vn / weight,
        side * (v.x - vn * n.x), side * (v.y - vn * n.y), side * (v.z - vn * n.z), -vn, length(drift), kStep / 30);
}

void traceContacts(CScene* scene, double t) {
    for (Island** ip = scene->IslandsBegin(); ip != scene->IslandsEnd(); ++ip) {
        auto* island = static_cast<CIsland*>(*ip);
        if (!isAwake(island) || island->tetCount() > 60) continue;
        const Motion motion = islandMotion(island);
        const double mass = motion.mass;
        if (!(mass > 0)) continue;
        std::printf("T %.4f island %d mean velocity (%.5f %.5f %.5f) centre (%.6f %.6f %.6f)\n", t, island->GetId(),
                    motion.velocity.x, motion.velocity.y, motion.velocity.z, motion.centre.x, motion.centre.y,
                    motion.centre.z);
        auto& table = scene->contactTable();
        // The impulses of the last solve on this island, over its weight's impulse m |g| H: the
        // resting loads (kn x the speed at which they part the sides), the friction impulses, and
        // the fastest node's move over the last sub-step in units/s.
        Vec3 loads(0, 0, 0), friction(0, 0, 0);
        for (uint32_t i = 0; i < table.capacity(); ++i) {
            const CContact* c = table.slot(i);
            if (!c || !(c->flags & CONTACT_ACTIVE) || (c->tet0->island != island && c->tet1->island != island))
                continue;
            const double side = c->tet0->island == island ? 1.0 : -1.0;
            const double p = side * c->normalCoefficient * c->restingPartingSpeed();
            loads = Vec3(loads.x + p * c->normal.x, loads.y + p * c->normal.y, loads.z + p * c->normal.z);
            const double f = -side * c->frictionScale;
            friction = Vec3(friction.x + f * (c->frictionStep * c->tangent.x + c->frictionAnchor.x),
                            friction.y + f * (c->frictionStep * c->tangent.y + c->frictionAnchor.y),
                            friction.z + f * (c->frictionStep * c->tangent.z + c->frictionAnchor.z));
        }
        const double fastestMoveNow = fastestMove(island);
        const double weight = mass * 9.81 * kStep;
        printImpulsesByIsland(table, island, weight);
        std::printf("  impulses / weight: loads (%.3f %.3f %.3f) friction (%.3f %.3f %.3f) fastest move %.5f\n",
                    loads.x / weight, loads.y / weight, loads.z / weight, friction.x / weight, friction.y / weight,
                    friction.z / weight, fastestMoveNow);
        for (uint32_t i = 0; i < table.capacity(); ++i) {
            const CContact* c = table.slot(i);
            if (c && (c->tet0->island == island || c->tet1->island == island))
                printContact(table, scene, island, c, weight);
        }
    }
}

// --classify: what each awake island does. Every Step from 1.9 s after the shot the centre of
// mass, mean velocity and fastest node of every island are kept by island id; at each whole second
// from 3 s on, every awake island is listed with its travel over the last second against its
// speed, its spin (the rigid fit's angular velocity) and what is left over (deformation), and its
// contacts grouped by the other island (fixed, resting or awake), with the volume-weighted normal
// pushing on it, its angle from the vertical against the pair's friction angle, and how many of
// those contacts slide.
struct Sample {
    double t;
    uint32_t tets;
    Vec3 centre, velocity;
    double fastest, spin, residual;
    bool awake;
    double move; // the fastest node's move over the last sub-step, over the Step's length (what the rest rule judges)
};

using History = std::map<int32_t, std::vector<Sample>>;

// An island's centre between samples first and last of its history: the straight-line travel, the
// path along the samples and the drop (downward travel), length units.
struct Travel {
    double net = 0, path = 0, drop = 0;
};

Travel travel(const std::vector<Sample>& h, size_t first, size_t last) {
    Travel r;
    for (size_t q = first; q < last; ++q)
        r.path += length(Vec3(h[q + 1].centre.x - h[q].centre.x, h[q + 1].centre.y - h[q].centre.y,
                              h[q + 1].centre.z - h[q].centre.z));
    const Vec3 d(h[last].centre.x - h[first].centre.x, h[last].centre.y - h[first].centre.y,
                 h[last].centre.z - h[first].centre.z);
    r.net = length(d);
    r.drop = -d.y;
    return r;
}

void recordHistory(CScene* scene, double t, History& history) {
    for (Island** ip = scene->IslandsBegin(); ip != scene->IslandsEnd(); ++ip) {
        auto* island = static_cast<CIsland*>(*ip);
        if (island->isFixed() || (island->flags & ISLAND_DEAD)) continue;
        const Motion m = islandMotion(island);
        if (!(m.mass > 0)) continue;
        history[island->GetId()].push_back({t, island->tetCount(), m.centre, m.velocity, m.fastest, length(m.spin),
                                            m.residual, isAwake(island), fastestMove(island)});
    }
}

struct Neighbour {
    int32_t id = -1;
    char kind = 'a'; // f fixed, r resting, a awake
    int32_t contacts = 0, sliding = 0;
    double volume = 0, mu = 0, slip = 0, approach = 0, parting = 0; // volume-weighted normal
                                                                    // speed and resting parting speed
    Vec3 push{0, 0, 0}; // volume-weighted normal pushing on the listed island
};

void classifyAwake(CScene* scene, double t, const History& history, const Object* projectile, const PileScene& pile) {
    std::printf("  classify %.2f s after the shot:\n", t);
    auto& table = scene->contactTable();
    for (Island** ip = scene->IslandsBegin(); ip != scene->IslandsEnd(); ++ip) {
        auto* island = static_cast<CIsland*>(*ip);
        if (!isAwake(island)) continue;
        const Motion m = islandMotion(island);
        char name[32];
        const auto it = history.find(island->GetId());
        // Travel over the last second (or since the island has its present tetrahedra).
        Travel moved;
        double since = t, vmin = 1e30, vmax = 0;
        int32_t splitsSeen = 0;
        if (it != history.end() && !it->second.empty()) {
            const auto& h = it->second;
            size_t j = h.size() - 1;
            while (j > 0 && h[j - 1].t >= t - 1.0 - 1e-9 && h[j - 1].tets == h.back().tets) --j;
            moved = travel(h, j, h.size() - 1);
            for (size_t q = j; q < h.size(); ++q) {
                const double v = length(h[q].velocity);
                vmin = std::min(vmin, v);
                vmax = std::max(vmax, v);
            }
            for (size_t q = 1; q < h.size(); ++q) splitsSeen += h[q].tets != h[q - 1].tets;
            since = t - h[j].t;
        }
        std::printf(
            "    island %d %s %u tets flags %x: centre (%.3f %.3f %.3f) v (%.4f %.4f %.4f) |v| %.4f [%.4f..%.4f] "
            "spin %.4f rad/s residual %.4f fastest %.4f; over %.2f s net %.4f path %.4f drop %.4f "
            "(net/path %.2f, net/s %.4f) tet changes %d\n",
            island->GetId(), objectName(island, projectile, pile, name), island->tetCount(), island->flags, m.centre.x,
            m.centre.y, m.centre.z, m.velocity.x, m.velocity.y, m.velocity.z, length(m.velocity),
            vmin < 1e30 ? vmin : 0.0, vmax, length(m.spin), m.residual, m.fastest, since, moved.net, moved.path,
            moved.drop, moved.path > 0 ? moved.net / moved.path : 0.0, since > 0 ? moved.net / since : 0.0, splitsSeen);
        // Tetrahedra of the island hanging on frozen corners (a resting part of the same body).
        int32_t hanging = 0;
        for (const CStaticTet* tet : island->tets) {
            bool frozen = false;
            for (const CStaticNode* c : tet->nodes) frozen = frozen || (c->flags & kNodeFrozen);
            hanging += frozen;
        }
        if (hanging) std::printf("      %d tets hang on frozen corners\n", hanging);
        std::vector<Neighbour> neighbours;
        int32_t apart = 0; // glued or without overlap
        for (uint32_t i = 0; i < table.capacity(); ++i) {
            const CContact* c = table.slot(i);
            if (!c) continue;
            if (c->tet0->island != island && c->tet1->island != island) continue;
            if (c->tet0->island == island && c->tet1->island == island) continue;
            if ((c->flags & CONTACT_GLUED) || !(c->overlapVolume > 0)) {
                ++apart;
                continue;
            }
            const bool first = c->tet0->island == island;
            const CIsland* other = first ? c->tet1->island : c->tet0->island;
            const int32_t oid = other ? other->id : -1;
            auto nb =
                std::find_if(neighbours.begin(), neighbours.end(), [&](const Neighbour& x) { return x.id == oid; });
            if (nb == neighbours.end()) {
                Neighbour x;
                x.id = oid;
                x.kind = !other ? '?' : other->isFixed() ? 'f' : other->isResting() ? 'r' : 'a';
                const double f0 = c->tet0->material ? c->tet0->material->friction : 0.0;
                const double f1 = c->tet1->material ? c->tet1->material->friction : 0.0;
                x.mu = std::min(f0, f1);
                neighbours.push_back(x);
                nb = neighbours.end() - 1;
            }
            const double s = first ? c->overlapVolume : -c->overlapVolume;
            nb->push = Vec3(nb->push.x + s * c->normal.x, nb->push.y + s * c->normal.y, nb->push.z + s * c->normal.z);
            nb->volume += c->overlapVolume;
            nb->approach += c->overlapVolume * c->normalSpeed;
            nb->parting += c->overlapVolume * c->restingPartingSpeed();
            nb->contacts += 1;
            nb->sliding += c->frictionScale < 1.0;
            nb->slip = std::max(nb->slip, c->tangentialSpeed);
        }
        Vec3 total(0, 0, 0);
        for (const Neighbour& nb : neighbours) {
            total = Vec3(total.x + nb.push.x, total.y + nb.push.y, total.z + nb.push.z);
            const double len = length(nb.push);
            const double tilt = len > 0 ? std::acos(std::clamp(nb.push.y / len, -1.0, 1.0)) * 180 / kPi : -1;
            std::printf(
                "      with %d (%c) %d contacts vol %.2e push (%.2f %.2f %.2f) tilt %.1f deg (friction angle "
                "%.1f) sliding %d slip max %.4f vn %.5f rp %.5f\n",
                nb.id, nb.kind, nb.contacts, nb.volume, len > 0 ? nb.push.x / len : 0.0,
                len > 0 ? nb.push.y / len : 0.0, len > 0 ? nb.push.z / len : 0.0, tilt, std::atan(nb.mu) * 180 / kPi,
                nb.sliding, nb.slip, nb.volume > 0 ? nb.approach / nb.volume : 0.0,
                nb.volume > 0 ? nb.parting / nb.volume : 0.0);
        }
        const double len = length(total);
        if (len > 0)
            std::printf("      all supports push (%.2f %.2f %.2f) tilt %.1f deg\n", total.x / len, total.y / len,
                        total.z / len, std::acos(std::clamp(total.y / len, -1.0, 1.0)) * 180 / kPi);
        else
            std::printf("      no contacts\n");
        if (apart) std::printf("      %d contacts glued or apart\n", apart);
    }
}

// --classify, once the shot sleeps or its time is up: every island awake in some Step from 3 s after
// the shot on, with what it did from 3 s until its last awake Step: the centre's net travel, path and
// drop, its largest and mean speed, its fastest node, its largest spin and rms node speed off the
// rigid fit (a body that travels far for its speed moves as a rigid body; one whose fastest node is
// far faster than its centre, and that hardly travels, rings or jitters in place).
void classifySince(const History& history, double from) {
    std::printf("  classify from %.2f s after the shot until each island's last awake Step:\n", from);
    for (const auto& [id, h] : history) {
        size_t first = h.size(), last = h.size();
        for (size_t q = 0; q < h.size(); ++q) {
            if (h[q].t < from - 1e-9) continue;
            if (first == h.size()) first = q;
            if (h[q].awake) last = q;
        }
        if (first == h.size() || last == h.size()) continue;
        double vmax = 0, vsum = 0, fastest = 0, spin = 0, residual = 0, vmaxAt = h[first].t, move = 0;
        int32_t corrected = 0; // Steps in which a node moved as fast as a node counts as moving, none that fast
        for (size_t q = first; q <= last; ++q) {
            const double v = length(h[q].velocity);
            if (v > vmax) vmaxAt = h[q].t;
            vmax = std::max(vmax, v);
            vsum += v;
            fastest = std::max(fastest, h[q].fastest);
            spin = std::max(spin, h[q].spin);
            residual = std::max(residual, h[q].residual);
            move = std::max(move, h[q].move);
            corrected += h[q].move >= kRestSpeed && h[q].fastest < kRestSpeed;
        }
        const Travel moved = travel(h, first, last);
        std::printf(
            "    island %d %u tets: awake until %.3f s, net %.4f path %.4f drop %.4f, |v| at %.2f s %.4f, max %.4f "
            "(at %.3f s) mean %.4f, fastest node %.4f, move %.4f (%d of %d Steps moved, no node that fast), "
            "spin max %.4f rad/s, residual max %.4f, tet changes %s\n",
            id, h[last].tets, h[last].t, moved.net, moved.path, moved.drop, h[first].t, length(h[first].velocity), vmax,
            vmaxAt, vsum / double(last - first + 1), fastest, move, corrected, int32_t(last - first + 1), spin,
            residual, h[first].tets == h[last].tets ? "none" : "some");
    }
}

// Where each cube node lay just before the shot and how many tetrahedra it had (--heights).
struct NodeBefore {
    Vec3 position;
    uint32_t tets;
};
using Before = std::map<const CStaticNode*, NodeBefore>;

void recordBefore(const PileScene& pile, Before& before) {
    for (Object* cube : pile.cubes)
        for (const CStaticNode* n : static_cast<CObject*>(cube)->nodes)
            before[n] = {n->position, static_cast<const CNode*>(n)->tets.size()};
}

// The last solve's vertical impulses of the active contacts on one node: normal damper, load and
// friction, over the node's weight's impulse.
Vec3 contactPushOn(CScene* scene, const CNode* node) {
    auto& table = scene->contactTable();
    const double weight = node->mass * 9.81 * kStep;
    double damper = 0, load = 0, friction = 0;
    for (uint32_t i = 0; i < table.capacity(); ++i) {
        const CContact* c = table.slot(i);
        if (!c || !(c->flags & CONTACT_ACTIVE) || (c->flags & CONTACT_GLUED)) continue;
        double w0[4], w1[4];
        c->weights(w0, w1);
        double w = 0; // the node's signed weight: tet0's corners push along the normal
        for (int k = 0; k < 4; ++k) {
            if (c->tet0->nodes[k] == node) w += w0[k];
            if (c->tet1->nodes[k] == node) w -= w1[k];
        }
        if (w == 0) continue;
        const Vec3 v = materialPointVelocity(c);
        const Vec3& n = c->normal;
        const double vn = v.x * n.x + v.y * n.y + v.z * n.z;
        const double kn = c->normalCoefficient;
        damper -= w * kn * vn * n.y;
        load += w * kn * c->restingPartingSpeed() * n.y;
        friction -= w * (c->frictionStep * c->tangent.y + c->frictionAnchor.y) * c->frictionScale;
    }
    return Vec3(damper / weight, load / weight, friction / weight);
}

void heightReport(CScene* scene, double t, const PileScene& pile, const Before& before) {
    for (size_t c = 0; c < pile.cubes.size(); ++c) {
        const auto* o = static_cast<const CObject*>(pile.cubes[c]);
        int32_t woken = 0, frozen = 0, risen = 0; // risen: by more than 1e-4
        double sum = 0, lowest = 0, highest = 0;
        const CNode* top = nullptr;
        // Islands hanging on frozen corners: the woken part of the body, not pieces broken off it.
        std::vector<const CIsland*> hanging, loose;
        auto hangs = [&](const CIsland* island) {
            if (std::find(hanging.begin(), hanging.end(), island) != hanging.end()) return true;
            if (std::find(loose.begin(), loose.end(), island) != loose.end()) return false;
            for (const CStaticTet* tet : island->tets)
                for (const CStaticNode* k : tet->nodes)
                    if (k->flags & kNodeFrozen) {
                        hanging.push_back(island);
                        return true;
                    }
            loose.push_back(island);
            return false;
        };
        for (const CStaticNode* n : o->nodes) {
            if (n->flags & kNodeFrozen) {
                ++frozen;
                continue;
            }
            const auto it = before.find(n);
            if (it == before.end() || !n->island || !hangs(n->island)) continue;
            const double dy = n->position.y - it->second.position.y;
            if (!woken || dy < lowest) lowest = dy;
            if (!woken || dy > highest) highest = dy, top = static_cast<const CNode*>(n);
            sum += dy;
            risen += dy > 1e-4;
            ++woken;
        }
        if (!woken || !frozen) continue;
        std::printf(
            "H %.4f cube %zu: %d free nodes hanging on its %d frozen ones; height change mean %.6f lowest %.6f "
            "highest %.6f, %d risen by more than 1e-4\n",
            t, c, woken, frozen, sum / woken, lowest, highest, risen);
        const double mg = top->mass * 9.81;
        // The separation stress as the last fracture pass left it (an upper bound where it proved the
        // node below its threshold without solving the tensor).
        const NodeFracture& fracture = top->fracture();
        std::printf(
            "  rose most: rest (%.3f %.3f %.3f), %u tets (before the shot %u), separation stress %.0f%s of %.4g\n",
            top->restPosition.x, top->restPosition.y, top->restPosition.z, top->tets.size(), before.at(top).tets,
            fracture.separationStress, fracture.stressBounded ? " (bound)" : "", fracture.fractureThreshold);
        for (const CStaticTet* st : top->tets) {
            const auto* tet = static_cast<const CTet*>(st);
            int32_t corners = 0;
            for (const CStaticNode* k : tet->nodes) corners += (k->flags & kNodeFrozen) != 0;
            const TetStressState& state = tet->stressState();
            Vec3 f(0, 0, 0);
            if (state.stressFrame)
                for (int k = 0; k < 4; ++k)
                    if (tet->nodes[k] == top)
                        addElasticForce(tet->rotation, state.stress, tet->gradient(k), tet->restVolume, f);
            std::printf("    tet %d: %d frozen corners, stress yy %.0f Pa, elastic force y %.2f\n", tet->id, corners,
                        state.stress.diag.y, f.y / mg);
        }
        const Vec3 push = contactPushOn(scene, top);
        std::printf("    contacts y: damper %.3f load %.3f friction %.3f\n", push.x, push.y, push.z);
    }
}

// Runs shot k; returns the seconds from the shot until everything slept, or -1.
double runShot(ZEL* zel, int32_t k, double seconds, double nudge, const Trace& trace) {
    const double speeds[4] = {6, 10, 14, 20};
    const double densities[3] = {3000, 10000, 20000};
    const double speed = speeds[k / 12] + nudge, density = densities[k % 3];
    const bool angled = (k / 6) % 2 != 0, off = (k / 3) % 2 != 0;

    CScene* scene = static_cast<CScene*>(zel->CreateScene());
    if (!scene) return -1;
    scene->SetGravity(Vec3(0, -9.81, 0));
    scene->SetTempMemoryLimit(0x1800000);
    const PileShape shape;
    PileShot shot = pileShot(shape);
    PileScene pile = buildPile(scene, shape);
    pile.projectileMaterial->SetReal(MATERIAL_DENSITY, density);
    if (off) shot.centre = Vec3(shot.centre.x + 0.6, shot.centre.y, shot.centre.z + 0.4);
    const double tilt = angled ? 30 * kPi / 180 : 0;
    shot.velocity = Vec3(speed * std::sin(tilt), -speed * std::cos(tilt), 0);

    const int32_t shotStep = shot.frame * kStepsPerFrame;
    const int32_t reportStep = shotStep + static_cast<int32_t>(std::lround(kReportAfter / kStep));
    const int32_t endStep = shotStep + static_cast<int32_t>(std::lround(seconds / kStep));
    Object* projectile = nullptr;
    int64_t splits = 0;
    double asleep = -1;
    History history;
    Before before;
    for (int32_t s = 0; s < endStep; ++s) {
        if (s == shotStep && k == trace.heightShot) recordBefore(pile, before);
        if (s == shotStep)
            projectile = fireProjectile(scene, pile.projectileMaterial, shot.centre, shot.edge, shot.velocity);
        scene->Step(kStep, nullptr, 0);
        scene->UpdateIslands();
        if (s < shotStep) continue;
        ZelSceneStats stats;
        zelGetSceneStats(scene, &stats);
        splits += stats.nodesSplit;
        const double t = (s + 1 - shotStep) * kStep;
        // Whole frames, as the demo counts them: nothing wakes a scene that sleeps entirely.
        if (stats.activeIslands == 0 && (s + 1) % kStepsPerFrame == 0) {
            asleep = t;
            break;
        }
        if (k == trace.timelineShot && (s + 1 - shotStep) % trace.timelineSteps == 0) timelineLine(scene, t, splits);
        if (k == trace.heightShot && (s + 1 - shotStep) % trace.heightSteps == 0) heightReport(scene, t, pile, before);
        if (k == trace.shot && t >= trace.from && t < trace.from + trace.length) traceContacts(scene, t);
        if (k == trace.classifyShot && t >= 1.9) {
            recordHistory(scene, t, history);
            const int32_t after = s + 1 - shotStep;
            if (after % 192 == 0 && after >= 3 * 192) classifyAwake(scene, t, history, projectile, pile);
        }
        if (s + 1 == reportStep) {
            std::printf("  shot %d awake %.1f s after it:\n", k, kReportAfter);
            listAwake(scene, projectile, pile);
        }
    }
    if (k == trace.classifyShot) classifySince(history, kReportAfter);
    std::printf("shot %2d: %4.1f units/s %s %s density %5.0f, %4lld splits, asleep %s %.3f s\n", k, speed,
                angled ? "30 deg" : "down  ", off ? "off   " : "centre", density, static_cast<long long>(splits),
                asleep >= 0 ? "at" : "NOT", asleep >= 0 ? asleep : seconds);
    std::fflush(stdout);
    zel->DestroyScene(scene);
    return asleep;
}

} // namespace

int main(int argc, char** argv) {
    int32_t first = 0, last = 47;
    double seconds = 4.0, nudge = 0;
    Trace trace;
    int32_t positional = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--timeline") && i + 2 < argc) {
            trace.timelineShot = std::atoi(argv[i + 1]);
            trace.timelineSteps = std::max(1, std::atoi(argv[i + 2]));
            i += 2;
        } else if (!std::strcmp(argv[i], "--heights") && i + 2 < argc) {
            trace.heightShot = std::atoi(argv[i + 1]);
            trace.heightSteps = std::max(1, std::atoi(argv[i + 2]));
            i += 2;
        } else if (!std::strcmp(argv[i], "--classify") && i + 1 < argc) {
            trace.classifyShot = std::atoi(argv[i + 1]);
            i += 1;
        } else if (!std::strcmp(argv[i], "--nudge") && i + 1 < argc) {
            nudge = std::atof(argv[i + 1]);
            i += 1;
        } else if (!std::strcmp(argv[i], "--trace") && i + 3 < argc) {
            trace.shot = std::atoi(argv[i + 1]);
            trace.from = std::atof(argv[i + 2]);
            trace.length = std::atof(argv[i + 3]);
            i += 3;
        } else if (positional == 0) {
            first = std::atoi(argv[i]), ++positional;
        } else if (positional == 1) {
            last = std::atoi(argv[i]), ++positional;
        } else if (positional == 2) {
            seconds = std::atof(argv[i]), ++positional;
        } else {
            std::fprintf(stderr,
                         "usage: %s [first last [seconds]] [--trace shot from length] [--timeline shot steps] "
                         "[--classify shot] [--heights shot steps] [--nudge speed]\n",
                         argv[0]);
            return 2;
        }
    }
    if (first < 0 || last > 47 || first > last || !(seconds > 0)) {
        std::fprintf(stderr, "shotRange: shots 0..47, seconds above 0\n");
        return 2;
    }
    ZEL* zel = GetZEL(ZEL_VERSION, 0, "");
    if (!zel) {
        std::fprintf(stderr, "shotRange: Couldn't get ZEL - probably wrong version number\n");
        return 1;
    }
    DemoTaskPool::start(zel, 0);
    int32_t within = 0, later = 0, awake = 0;
    for (int32_t k = first; k <= last; ++k) {
        const double t = runShot(zel, k, seconds, nudge, trace);
        if (t < 0)
            ++awake;
        else if (t <= kReportAfter)
            ++within;
        else
            ++later;
    }
    std::printf("asleep within %.0f s: %d, later: %d, still awake after %.1f s: %d (of %d)\n", kReportAfter, within,
                later, seconds, awake, last - first + 1);
    DemoTaskPool::stop();
    return 0;
}
