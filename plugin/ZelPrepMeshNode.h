// "ZELPrepMesh": turns an artist's render surface into the prepared render mesh that the object
// shape node skins onto the simulated tetrahedra. It brings the surface, the tetrahedral cage
// (four triangles a tetrahedron) and an optional splinter cage into world space, runs the
// splinterizer (splinter mode) and the preparation driver under the progress window, and
// outputs the result in the cage's object space with two tetrahedron words per face vertex
// (`outputFlags`: word 0 bits 0-28 the piece's tetrahedron, bits 29-30 the tetrahedron face of
// an interior face, bit 31 set on interior faces; word 1 bits 0-28 the vertex's tetrahedron).
//
// Ownership: the host creates instances through creator() and deletes them; attribute handles
// and the type id are static, filled by initialize(). The splinterizer, the driver and the
// converter live for one compute. A compute writes both outputs or neither.
// Threads: the host's evaluation thread only; the progress state of the node type is shared by
// all its nodes, and so is the outputs' storable flag (it belongs to the attribute definitions).
#pragma once

#include <maya/MDataBlock.h>
#include <maya/MIntArray.h>
#include <maya/MObject.h>
#include <maya/MPlug.h>
#include <maya/MPxNode.h>
#include <maya/MStatus.h>
#include <maya/MTypeId.h>

#include <vector>

class ZelPrepMeshNode : public MPxNode {
public:
    ZelPrepMeshNode() = default;
    ~ZelPrepMeshNode() override;

    MStatus compute(const MPlug& plug, MDataBlock& block) override;

    static void* creator();
    static MStatus initialize();

    // Output vertices split by tetrahedron pair: each driver vertex gets one output vertex per
    // distinct (piece tetrahedron, vertex tetrahedron) key of the face vertices using it, numbered
    // in order of first appearance. flags holds wordsPerVertex words per flag entry, flagIndices
    // one entry per face vertex. Returns, per face vertex, its output vertex; *sourceOf gives
    // the driver vertex of every output vertex.
    static std::vector<int> splitVerticesByTet(int faceVertexCount, const int* vertexIndices, const int* flags,
                                               const int* flagIndices, int wordsPerVertex, std::vector<int>* sourceOf);

    static MTypeId id;                    // 0x10D484
    static MObject inputMesh;             // the render surface
    static MObject tetMesh;               // the tetrahedral cage, four triangles a tetrahedron
    static MObject splinterMesh;          // optional polygon cage of splinter bricks
    static MObject breakable;             // bool, false: driver option 2; allows splinter mode
    static MObject uvScale;               // double, 1.0: scale handed with every UV set
    static MObject run;                   // enum "auto" 0, "wait" 1, "once" 2
    static MObject outputMesh;            // the prepared mesh, in the cage's object space
    static MObject outputFlags;           // int array: two tetrahedron words per face vertex
    static MObject inputMeshTransform;    // world matrix of the render surface
    static MObject tetMeshTransform;      // world matrix of the cage
    static MObject splinterMeshTransform; // world matrix of the splinter cage
    static MObject outputStorable;        // bool, false: makes both outputs storable (type-wide)
    static MObject surfaceTetMeshMatch;   // bool, false: driver option 3 (wins over breakable)

private:
    // compute's steps, in order, and what they hand on to each other.
    struct ComputeState;
    static bool readInputs(MDataBlock& block, ComputeState& st);
    static bool convertCage(ComputeState& st);
    static void registerUVSets(ComputeState& st);
    static bool runDriver(ComputeState& st);
    static MStatus createOutputMesh(ComputeState& st);
    static void setOutputNormals(ComputeState& st);
    static bool setOutputUVs(ComputeState& st);
    static void addFaceGroups(ComputeState& st);
    static MIntArray outputFlagWords(const ComputeState& st);
};

// The node type's progress callback handed to the driver: 0 go on, 1 stop.
int prepareMeshProgress(int value, int fraction);
