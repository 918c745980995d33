// Per-frame report of the engine demo: the state line printed for every frame (wall time,
// active tetrahedra, islands by kind, pieces, contacts, largest penetration, island solves and
// conjugate-gradient iterations, worst residual, collision events, splits, nodes added, energy,
// error code) and the frame's boundary triangles as an OBJ file.
//
// Ownership: the writer owns its open "frames.txt"; it reads the scene through the public
// interface and, for the counts the host cannot see (islands, contacts, penetration, splits),
// the read-only statistics query (zelStats.h); it keeps no engine pointer between calls. Threads: the stepping
// thread, between Steps.
// Everything written to "frames.txt" and the OBJ files depends only on the simulated state, so
// runs with different thread counts must produce identical files; the wall times go to the
// standard output only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "zelStats.h"

class Scene;

// What the demo's milestones are read from, as of the end of a frame.
struct DemoFrameState {
    int32_t awakeIslands = 0;       // islands neither fixed nor resting
    int32_t pieces = 0;             // connected pieces of the movable objects
    int64_t splits = 0;             // nodes split during the frame
    int32_t mostSplitsAdmitted = 0; // most splits one material was charged in one Step of the frame
    int32_t splitBudget = 0;        // that material's budget per Step
    bool finite = true;             // every node position finite
};

class DemoFrameWriter {
public:
    explicit DemoFrameWriter(std::string folder) : folder_(std::move(folder)) {}
    ~DemoFrameWriter();
    DemoFrameWriter(const DemoFrameWriter&) = delete;
    DemoFrameWriter& operator=(const DemoFrameWriter&) = delete;

    bool open();
    // Rows on the standard output: the first frame's and every printEvery-th (>= 1).
    void setPrintEvery(int32_t frames) { printEvery_ = frames < 1 ? 1 : frames; }
    void printHeader();
    void beginFrame(Scene* scene);
    // Collects the per-Step reports (solved contacts, collision events) the scene hands out.
    void afterStep(Scene* scene);
    DemoFrameState endFrame(Scene* scene, int32_t frame, double seconds, int32_t error);
    // Appends a line to "frames.txt" (and prints it).
    void note(const char* line);

private:
    bool writeObj(Scene* scene, int32_t frame) const;

    std::string folder_;
    FILE* frames_ = nullptr;
    int64_t nodesAtStart_ = 0;
    int64_t contacts_ = 0;        // most registered contacts after one Step of the frame
    double penetration_ = 0;      // largest contact penetration after a Step of the frame
    int64_t collisionEvents_ = 0; // material-pair events summed over the frame's Steps
    int64_t splits_ = 0;          // nodes split by the fracture pass of each Step's last sub-step
    uint64_t solvesAtStart_ = 0;  // process-wide island solves and iterations at the frame's start
    uint64_t iterationsAtStart_ = 0;
    double worstResidual_ = 0; // largest member residual / relError after a Step of the frame
                               // (recorded only when a joint contact-island solve misses relError)
    ZelStepPhaseTimes phases_; // the engine's phase times summed over the frame's Steps
    int32_t mostAdmitted_ = 0; // most splits charged to one material in one Step of the frame
    int32_t budget_ = 0;       // that material's split budget
    int32_t printEvery_ = 1;   // frames per row on the standard output
};
