// A tetrahedron of a dynamic object: a co-rotational linear element with plasticity,
// strain-driven material changes, the tensile/compressive split that feeds node fracture, and
// links to its face neighbours.
//
// Ownership: lives in its object's tetrahedron block; owns its TetSolverData block
// ("TetSolverData", allocated by the island initialisation) and, where it has them, its stress
// block (breakable tetrahedra, or after a host stress query) and material block (plastic or
// strain-driven ones), freed with it. State most tetrahedra never use lives in those blocks so
// that the record stays small (328 bytes); the vectors it keeps are packed to 24 bytes, and of
// the four shape-function gradients, which sum to zero, corner 0's is worked out from the others
// where it is read (firstGradient gives the number computeRestInverse did, to the bit).
// Threads: per-step updates run in parallel over disjoint tetrahedra; construction, linking and
// unlinking on one thread.
#pragma once

#include "scene/CStaticTet.h"
#include "core/PackedVec3.h"
#include "core/eigenSym3.h"
#include "fracture/nodeFracture.h"
#include "prefetchLines.h"
#include "scene/tetModel.h"

// A tetrahedron's last computed stress and its tensile/compressive split, the input of its
// corner nodes' separation tensors. Only breakable tetrahedra compute it every Step (the island
// initialisation gives them the block); others get it on the first host query that needs the
// stress, so that bodies that cannot break do not carry 200 bytes per tetrahedron for it.
struct TetStressState {
    PackedSymTensor stress{}; // normal xx, yy, zz; shear yz, xz, xy
    PackedSymTensor tensileStress{};
    PackedSymTensor compressiveStress{};
    int32_t stressFrame = 0; // scene frame of the last stress computation; 0 none
    bool hasTensile = false;
    bool hasCompressive = false;
    // The split of `stress` is not stored: CTet::stressSplit works it out from the stress when
    // read. The post-solve pass defers the split of a finite stress, since only the nodes that a
    // cheap bound cannot settle read it (the decomposition fails on NaN entries alone).
    bool splitPending = false;
    SeparationBoundTerms boundTerms{0.0, 0.0}; // of `stress` (separationBoundTerms), set with it
};

// A stress's tensile and compressive parts, as CTet::splitStress stores them.
struct TetStressSplit {
    PackedSymTensor tensile;
    PackedSymTensor compressive;
    bool hasTensile;
    bool hasCompressive;
};

// Plastic strain and the strain-driven Young's modulus and toughness: only tetrahedra whose
// material creeps or changes with strain use them (the island initialisation gives those the
// block, as do the object readers and copies for tetrahedra that stored them); the others read
// zeros, which is what they held before they had a block.
struct TetMaterialState {
    PackedSymTensor plasticStrain{}; // xx, yy, zz, then engineering yz, xz, xy
    double ownYoungs = 0.0;
    double ownToughness = 0.0;
};

class CTet final : public CStaticTet {
public:
    CTet(CScene* scene, CObject* object, CStaticNode* const* nodes, CMaterial* material, int32_t slotId);
    ~CTet() override;

    int32_t GetGroup() override { return group; }
    void SetGroup(int32_t value) override;
    int32_t GetTag() override { return tag; }
    void SetTag(int32_t value) override;
    uint32_t GetNumericFailureCount(bool reset) override;
    void GetRotation(Mat33* out) override;
    double GetStrain(bool elastic) override;
    void GetStrains(double* elastic, double* total) override;
    void GetRestWeights(const Vec3& point, double weights[4]) override;
    void GetBarycentric(const Vec3& point, double weights[4]) override;

    void setTag(int32_t value);
    void addElasticForceOnNode(const CNode* node, Vec3* force) const override;
    // Gradients and rest volume from the rest positions (clears the rest-stale flag).
    void computeRestInverse();
    // Stress from the stiffness blocks into the stress block, stamped with the scene's frame
    // (needs solverData; nothing when the block cannot be had). A pending split of the stress it
    // replaces is stored first, as the split would have been when it was deferred.
    void computeStress();
    // Sets the block's stress and the terms the separation bound reads of it (needs the block).
    void storeStress(const SymTensor& stress);
    // The tensile/compressive split of the block's stress; false (split cleared) on a failed
    // decomposition. Needs the block.
    bool splitStress();
    // The post-solve pass's update: computeStress once a frame, then splitStress, deferred
    // (splitPending) where the stress is finite and the split cannot fail. False on a failed
    // decomposition, as splitStress; true when the block cannot be had (nothing is computed).
    bool updateStressAndSplit();
    // The split splitStress would store for the current stress: the stored one, or where it is
    // pending the same decomposition into the result (bit for bit), the block left as it is.
    // Any thread while no thread writes the block.
    TetStressSplit stressSplit() const;
    void computeStrain(SymTensor& total) const;
    // The rest gradients as engine vectors, for the element functions that take arrays.
    void restGradients(Vec3 out[4]) const;
    // Starts fetching every cache line of the record from the flags on. The walks over
    // tetrahedra (fill, post-solve, node separation) read fields spread from the flags to the
    // last gradient, and records follow each other at 328 bytes, so which fields share a line
    // varies from one tetrahedron to the next: one fetch per field would leave lines out.
    void prefetchRecord() const {
        const char* from = reinterpret_cast<const char*>(&flags);
        prefetchLines(from, size_t(reinterpret_cast<const char*>(this + 1) - from));
    }
    // The same for the stress block, if any (reads stressBlock: best once the record is near).
    void prefetchStressBlock() const {
        if (stressBlock) prefetchLines<1>(stressBlock, sizeof(TetStressState));
    }
    // Corner c's rest-shape gradient (0..3).
    Vec3 gradient(int c) const {
        return c ? Vec3(laterGradients[c - 1]) : firstGradient(laterGradients[0], laterGradients[1], laterGradients[2]);
    }
    // Rotation from the corners' current positions (polar decomposition of the deformation).
    void updateRotation(const Vec3 current[4]);

    // Face links: entry f is the tetrahedron across face f, or null.
    void linkNeighbours();
    // bits 0: every link; otherwise only links to tetrahedra whose flags share a bit.
    void unlinkNeighbours(uint32_t bits);
    int countNeighbours() const;
    // A quarter of `mass` added to or taken from each corner node's mass (when fracture moves
    // the tetrahedron to other corners, and around updates of `mass`).
    void addMassToNodes() const;
    void removeMassFromNodes() const;
    // Before destruction: unlink faces, leave the corner nodes (queueing them when stale).
    void unlinkAll();
    void checksum(uint32_t* crc) const;
    // The stress and split, or the all-zero state (frame 0, both flags false) while none was
    // ever computed.
    const TetStressState& stressState() const { return stressBlock ? *stressBlock : kNoStressState; }
    // The stress block, allocated ("TetStressState") on first use; null (error 2 set) when the
    // allocator refuses. Any thread, one per tetrahedron.
    TetStressState* ensureStressBlock();
    // Plastic strain and own values, or zeros while the tetrahedron has no block.
    const TetMaterialState& materialState() const { return materialBlock ? *materialBlock : kNoMaterialState; }
    // The block, allocated ("TetMaterialState") on first use; null (error 2 set) when refused.
    TetMaterialState* ensureMaterialState();

    // The three 32-bit fields first: they share the 8-byte slot that ends CStaticTet.
    int32_t group; // -id at construction
    uint32_t failureCount = 0;
    int32_t tag = TET_UNTAGGED;            // 0x7fffffff = untagged
    PackedMat33 rotation;                  // rows; identity at construction
    double restVolume = 0.0;               // signed, length cubed
    void* solverData = nullptr;            // TetSolverData block or null
    PackedVec3 laterGradients[3];          // rest-shape gradients of corners 1..3 (corner 0's: gradient(0))
    TetStressState* stressBlock = nullptr; // owned; null until the stress is first computed
    CTet* faceNeighbours[4] = {};
    double mass = 0.0;                         // density x restVolume
    TetMaterialState* materialBlock = nullptr; // owned; null: no plasticity or strain-driven values

private:
    static const TetStressState kNoStressState;
    static const TetMaterialState kNoMaterialState;
};
