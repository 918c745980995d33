// The one conversion between the host's scene units and the engine's: engine positions are scene
// positions times the scene node's "scale", and what the engine hands back is divided again.
//
// Ownership: a plain value. Threads: any.
// Both directions multiply (the reverse by a reciprocal computed once), so a position read back
// is the product the outputs have always been written from.
#pragma once

class SceneScale {
public:
    explicit SceneScale(double enginePerScene)
        : enginePerScene_(enginePerScene), scenePerEngine_(1.0 / enginePerScene) {}

    double toEngine(double sceneLength) const { return sceneLength * enginePerScene_; }
    double toScene(double engineLength) const { return engineLength * scenePerEngine_; }
    double enginePerScene() const { return enginePerScene_; }

private:
    double enginePerScene_; // engine units per scene unit; the artist keeps it positive
    double scenePerEngine_; // 1 / enginePerScene_
};
