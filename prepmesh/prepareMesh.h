// prepareMesh: the driver between the prepare-mesh node and the preparation tools. It keeps the
// registered UV sets, colour sets, unbreakable boxes and face IDs, runs the surface clipper (or,
// with bricks, the brick path) once per run, and leaves the prepared render mesh in flat output
// arrays with two FaceVertexTetFlags words per face vertex.
//
// Ownership: the driver deep-copies every registration and owns every output array until clear()
// or destruction; the arrays given to run() are only read during the call. Tool objects live
// only inside one run(). Threads: one caller at a time; the progress callback is called on it.
// Results: 0 success, -1 failure with the text in message() (1 from setLogFile). After a failed
// run every output count is 0, so a caller that judges by numOutVertices reads no missing array.
#pragma once

#include "ColorSetRecord.h"
#include "ProgressCallback.h"
#include "ToolMessage.h"
#include "UVSetRecord.h"
#include "UnbreakableBox.h"

class FaceReduce;
class newTetClip;

class prepareMesh {
public:
    static constexpr int kMaxSets = 16; // output slots per kind of set

    prepareMesh();
    ~prepareMesh();
    prepareMesh(const prepareMesh&) = delete;
    prepareMesh& operator=(const prepareMesh&) = delete;

    int setLogFile(const char* path);
    void logMessage();
    // Copies path into dest with suffix put in front of its extension (after the last separator);
    // dest must hold strlen(path) + strlen(suffix) + 1 characters.
    static void insertFileSuffix(char* dest, const char* path, const char* suffix);
    int setProgress(ProgressCallback cb, int start, int end);

    int registerUVSet(int numUVs, const double* uvs, int numIndices, const int* indices, double uvScale);
    int registerColorSet(int numColors, const double* colors, int numIndices, const int* indices, double red,
                         double green, double blue, double alpha);
    int registerUnbreakableBox(double x0, double y0, double z0, double x1, double y1, double z1);
    int registerFaceIDs(int numFaces, const int* faceIDs, int numFaceVertices, const int* faceVertFlags);

    int run(int numVertices, const double* vertices, int numNormals, const double* normals, int numTangents,
            const double* tangents, const double* binormals, int numFaces, const int* faceGroups,
            const int* faceVertexCounts, const int* faceVertexIndices, const int* normalIndices,
            const int* tangentIndices, int numBricks, const int* brickFaceCounts, const int* brickFaces,
            int numTetNodes, const double* tetNodes, int numTets, const int* tets, int options);

    int getUVCount(int k) const;       // -1 for k > 1
    const double* getUVs(int k) const; // null for k > 1
    const int* getUVIndices(int k) const;
    int getColorCount(int k) const;
    const double* getColors(int k) const;
    const int* getColorIndices(int k) const;

    void clear();
    const char* message() const { return message_.text(); }

    // Outputs. Set k exists for k below the number of registered sets of its kind.
    int numOutUVs[kMaxSets];
    double* outUVs[kMaxSets];    // (u, v) per entry
    int* outUVIndices[kMaxSets]; // per output face vertex
    int numOutColors[kMaxSets];
    double* outColors[kMaxSets]; // (red, green, blue, alpha) per entry
    int* outColorIndices[kMaxSets];
    int numFaceIDs;
    int* faceIDs; // registerFaceIDs: one per face
    int numFaceVertFlags;
    int* faceVertFlags; // registerFaceIDs: one per face vertex
    int numOutVertices;
    double* outVertices; // x, y, z per vertex
    int numOutNormals;
    double* outNormals;
    int numOutTangents; // entries of outTangents and of outBinormals
    double* outTangents;
    double* outBinormals;
    int numOutFlags;       // flag entries
    int numFlagsPerVertex; // words per entry: 2
    int* outFlags;         // piece tetrahedron word, then vertex tetrahedron word
    int numOutFaces;
    int* outFaceGroups; // group (face id) per face; -1 on interior faces
    int* outFaceVertexCounts;
    int* outVertexIndices; // per output face vertex, faces in order
    int* outNormalIndices;
    int* outTangentIndices;
    int* outFlagIndices;
    // Entries allocated in the value arrays of the brick path (>= the count; the rest is spare
    // room for the T-junction pass). 0 means no spare room is known: the pass grows the array.
    int capOutNormals;
    int capOutTangents; // for outTangents and outBinormals alike
    int capOutUVs[kMaxSets];
    int capOutColors[kMaxSets];
    int numOutTetFaces;
    int* outTetFaces;   // (face << 29) | tetrahedron
    int* vertexReport;  // option 8: one int per input vertex ...
    int* faceReport;    // ... one per input face ...
    int* tetFaceReport; // ... four per tetrahedron; one block, vertexReport first

private:
    friend int fixTJunctions(prepareMesh& driver); // reports through the driver's message and log
    int fail(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    int failRun(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
    // failRun with the text a helper has already written into the message buffer.
    int failRunAsWritten();
    int progress(int percent);
    void zeroOutputCounts();
    void freeOutputs();
    int clipPath(newTetClip& clip, int numVertices, const double* vertices, int numNormals, const double* normals,
                 int numTangents, const double* tangents, const double* binormals, int numFaces, const int* faceGroups,
                 const int* faceVertexCounts, const int* faceVertexIndices, const int* normalIndices,
                 const int* tangentIndices, int numTetNodes, const double* tetNodes, int numTets, const int* tets,
                 int options);
    int sizeOutputs(int numFaces);
    // Splinter mode, in prepareMeshBricks.cpp: assign bricks, reduce faces, repair T-junctions.
    int brickPath(int numVertices, const double* vertices, int numNormals, const double* normals, int numTangents,
                  const double* tangents, const double* binormals, int numFaces, const int* faceGroups,
                  const int* faceVertexCounts, const int* faceVertexIndices, const int* normalIndices,
                  const int* tangentIndices, int numBricks, const int* brickFaceCounts, const int* brickFaces,
                  int numTetNodes, const double* tetNodes, int numTets, const int* tets);
    int checkBrickIndices(int numNormals, int numTangents, int numFaces, const int* faceVertexCounts,
                          const int* normalIndices, const int* tangentIndices);
    int copyReduced(const FaceReduce& reduced, int numNormals, const double* normals, int numTangents,
                    const double* tangents, const double* binormals, int numFaces, const int* faceGroups,
                    const int* faceVertexCounts, const int* normalIndices, const int* tangentIndices);

    ProgressCallback progress_ = defaultProgress;
    int start_ = 0;
    int end_ = 0;
    int range_ = 0;
    int numUVSets_ = 0;
    int numColorSets_ = 0;
    UVSetRecord* uvSets_ = nullptr;
    ColorSetRecord* colorSets_ = nullptr;
    UnbreakableBoxList boxes_;
    char logPath_[1024];
    ToolMessage message_; // the last message and the log file
};
