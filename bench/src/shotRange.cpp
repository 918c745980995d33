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
// Prints one line per shot ("asleep at T" or "asleep NOT T"), the awake islands 3 s after the
// shot (object, nodes, tetrahedra, mass, largest and mean node speed), and a summary. --trace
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
// anchor length, normal and tangential coefficients, friction step), and before them the island's
// resting loads and friction impulses of the last solve over its weight's impulse and its fastest
// node's move over the last sub-step (units/s, what the rest rule judges). Internal
// records are read between Steps only; nothing is changed.
// --timeline prints, every `steps` Steps after the shot, the splits so far, the awake islands (how
// many have a node faster than 0.01 units/s, how many one between 0.001 and 0.01) and the fastest
// node: whether pieces still split late, and when the motion dies down.
// Run: build/bench/src/shotRange 0 15 & ... (three processes of 16 shots, about 3 minutes).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "CContact.h"
#include "CIsland.h"
#include "CNode.h"
#include "CObject.h"
#include "CScene.h"
#include "CStaticTet.h"
#include "DemoTaskPool.h"
#include "demoScene.h"
#include "zel.h"
#include "zelStats.h"

namespace {

constexpr double kStep = 1.0 / 192; // the host's Step, s
constexpr int32_t kStepsPerFrame = 8;
constexpr double kReportAfter = 3.0; // s after the shot: the awake islands are listed
constexpr double kPi = 3.14159265358979323846;
// The contact pass solves a contact unless its normal points against its pair's summed normal by
// more than this share of the sum's length (sin 5 degrees).
constexpr double kAgreementSlack = 0.087155742747658174;

struct Trace {
    int32_t shot = -1;
    double from = 0, length = 0; // s after the shot
    int32_t timelineShot = -1;
    int32_t timelineSteps = 0; // Steps between two timeline lines
};

double length(const Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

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
        if (!island->isActive() || (island->flags & ISLAND_DEAD)) continue;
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
        if (!island->isActive() || (island->flags & ISLAND_DEAD)) continue;
        double fastest = 0;
        for (CStaticNode** np = island->nodesBegin(); np != island->nodesEnd(); ++np)
            fastest = std::max(fastest, length((*np)->velocity));
        ++awake;
        fast += fastest > 0.01;
        slow += fastest > 0.001 && fastest <= 0.01;
        top = std::max(top, fastest);
    }
    std::printf("TL %.4f splits %lld awake %d (above 0.01: %d, 0.001-0.01: %d) fastest %.4f\n", t,
                static_cast<long long>(splits), awake, fast, slow, top);
}

void traceContacts(CScene* scene, double t) {
    for (Island** ip = scene->IslandsBegin(); ip != scene->IslandsEnd(); ++ip) {
        auto* island = static_cast<CIsland*>(*ip);
        if (!island->isActive() || (island->flags & ISLAND_DEAD) || island->tetCount() > 60) continue;
        Vec3 momentum(0, 0, 0), centre(0, 0, 0);
        double mass = 0;
        for (CStaticNode** np = island->nodesBegin(); np != island->nodesEnd(); ++np) {
            const auto* node = static_cast<const CNode*>(*np);
            momentum = Vec3(momentum.x + node->mass * node->velocity.x, momentum.y + node->mass * node->velocity.y,
                            momentum.z + node->mass * node->velocity.z);
            centre = Vec3(centre.x + node->mass * node->position.x, centre.y + node->mass * node->position.y,
                          centre.z + node->mass * node->position.z);
            mass += node->mass;
        }
        if (!(mass > 0)) continue;
        std::printf("T %.4f island %d mean velocity (%.5f %.5f %.5f) centre (%.6f %.6f %.6f)\n", t, island->GetId(),
                    momentum.x / mass, momentum.y / mass, momentum.z / mass, centre.x / mass, centre.y / mass,
                    centre.z / mass);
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
        double fastestMove = 0;
        for (CStaticNode** np = island->nodesBegin(); np != island->nodesEnd(); ++np) {
            const auto* node = static_cast<const CNode*>(*np);
            const Vec3 d(node->position.x - node->previousPosition.x, node->position.y - node->previousPosition.y,
                         node->position.z - node->previousPosition.z);
            fastestMove = std::max(fastestMove, length(d) / kStep);
        }
        const double weight = mass * 9.81 * kStep;
        std::printf("  impulses / weight: loads (%.3f %.3f %.3f) friction (%.3f %.3f %.3f) fastest move %.5f\n",
                    loads.x / weight, loads.y / weight, loads.z / weight, friction.x / weight, friction.y / weight,
                    friction.z / weight, fastestMove);
        for (uint32_t i = 0; i < table.capacity(); ++i) {
            const CContact* c = table.slot(i);
            if (!c || (c->tet0->island != island && c->tet1->island != island)) continue;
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
            std::printf("    side %d corners %s rp %.5f", c->tet0->island == island ? 0 : 1, corners,
                        c->restingPartingSpeed());
            if (third) std::printf(" x: island %d flags %x", third->id, third->flags);
            if (other) std::printf(" other flags %x", other->flags);
            // Over both orders of the pair's tetrahedra, each normal turned to point as c's does.
            Vec3 pairSum(0, 0, 0);
            for (uint32_t j = 0; j < table.capacity(); ++j) {
                const CContact* d = table.slot(j);
                if (!d || (d->flags & CONTACT_GLUED) || d->stepStamp != c->stepStamp || !(d->overlapVolume > 0))
                    continue;
                const bool same = d->tet0->island == c->tet0->island && d->tet1->island == c->tet1->island;
                const bool swapped = d->tet0->island == c->tet1->island && d->tet1->island == c->tet0->island;
                if (!same && !swapped) continue;
                const double v = same ? d->overlapVolume : -d->overlapVolume;
                pairSum = Vec3(pairSum.x + v * d->normal.x, pairSum.y + v * d->normal.y, pairSum.z + v * d->normal.z);
            }
            const double agree =
                pairSum.x * n.x + pairSum.y * n.y + pairSum.z * n.z + kAgreementSlack * length(pairSum);
            std::printf(" stamp %d frame %d pair (%.2e %.2e %.2e)%s", c->stepStamp, scene->frameNumber(), pairSum.x,
                        pairSum.y, pairSum.z, agree > 0 ? "" : " DISAGREES");
            std::printf("\n");
            std::printf(
                "   %u-%u other %d%s %s%s vol %.2e pen %.4f n (%.2f %.2f %.2f) vn %.5f vt %.5f fs %.3f |a| "
                "%.3g kn %.3g kt %.3g step %.3g\n",
                c->tetId0, c->tetId1, other ? other->id : -1,
                other && other->isResting() ? "r" : (other && other->isFixed() ? "f" : ""),
                (c->flags & CONTACT_ACTIVE) ? "A" : "-", (c->flags & CONTACT_PERSISTENT) ? "P" : "-", c->overlapVolume,
                c->penetration, n.x, n.y, n.z, c->normalSpeed, c->tangentialSpeed, c->frictionScale,
                length(c->frictionAnchor), c->normalCoefficient, c->tangentialCoefficient, c->frictionStep);
        }
    }
}

// Runs shot k; returns the seconds from the shot until everything slept, or -1.
double runShot(ZEL* zel, int32_t k, double seconds, const Trace& trace) {
    const double speeds[4] = {6, 10, 14, 20};
    const double densities[3] = {3000, 10000, 20000};
    const double speed = speeds[k / 12], density = densities[k % 3];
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
    for (int32_t s = 0; s < endStep; ++s) {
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
        if (k == trace.shot && t >= trace.from && t < trace.from + trace.length) traceContacts(scene, t);
        if (s + 1 == reportStep) {
            std::printf("  shot %d awake %.1f s after it:\n", k, kReportAfter);
            listAwake(scene, projectile, pile);
        }
    }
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
    double seconds = 4.0;
    Trace trace;
    int32_t positional = 0;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--timeline") && i + 2 < argc) {
            trace.timelineShot = std::atoi(argv[i + 1]);
            trace.timelineSteps = std::max(1, std::atoi(argv[i + 2]));
            i += 2;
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
                         "usage: %s [first last [seconds]] [--trace shot from length] [--timeline shot steps]\n",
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
        const double t = runShot(zel, k, seconds, trace);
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
