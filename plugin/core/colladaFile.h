// The COLLADA 1.4.1 render mesh an export writes per object ("<object>.dae"): the prepared
// render surface in world space with normals, tangents, binormals and UV sets, one fixed
// Lambert material, and per face vertex the tetrahedron flag words as an extra source "flag"
// (input semantic FLAG) that ties the surface to the simulated tetrahedra.
//
// Ownership: ColladaMesh is a plain value filled by the caller; the writer writes to a stream
// the caller opens and closes. Threads: any.
#pragma once

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

struct ColladaUVSet {
    std::string name;       // the UV set's name as the host gives it
    std::vector<double> uv; // u, v per UV
    std::vector<int> ids;   // UV index per face vertex; -1 where the face vertex has none
};

struct ColladaMesh {
    std::vector<double> positions; // x y z per vertex, world space
    std::vector<double> normals;   // x y z per normal, world directions (not renormalised)
    std::vector<double> tangents;  // x y z per tangent; empty when the mesh has none
    std::vector<double> binormals; // as many as tangents
    std::vector<int> faceSizes;    // vertex count per face
    std::vector<int> vertexIds;    // per face vertex, face by face
    std::vector<int> normalIds;    // per face vertex
    std::vector<int> tangentIds;   // per face vertex; used only when there are tangents
    std::vector<int> flags;        // 1 or 2 words per face vertex (FaceVertexTetFlags)
    std::vector<ColladaUVSet> uvSets;
};

// "YYYY-MM-DDThh:mm:ssZ" of a time as UTC.
std::string colladaDate(std::time_t time);

// One source of three floats per element (ids "<name>-<source>" and "<name>-<source>-array").
void exportSourceXyz(std::FILE* file, const std::string& name, const char* source, const std::vector<double>& xyz);

// Writes the whole document. False, with error set to "ints per flag = <k>", when the flag
// words are not 1 or 2 per face vertex: the file then ends after the flag source's start tag.
// Also false, writing nothing, when the per-face-vertex arrays disagree with the face sizes.
bool writeColladaFile(std::FILE* file, const std::string& name, const ColladaMesh& mesh, const std::string& date,
                      std::string& error);
