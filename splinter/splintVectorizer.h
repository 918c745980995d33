// Turns raster layers of a crack drawing into one flat mesh of closed prism cells: vertex
// texels become vertices, crack lines become straight edges, dangling parts are pruned, the
// faces of the planar graph become cells, and each cell is extruded by its layer's thickness.
//
// Ownership: the vectoriser owns its layers and the output arrays (malloc'd); the output fields
// stay valid until reset of the output by the next generate() or destruction. A caller reads an
// output array only when its count is above 0.
// Threads: one thread at a time per object; objects share nothing.
// Results: 0 success, -1 failure (warnings do not fail); message() holds the last text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

class splintVectorizer {
public:
    splintVectorizer();
    ~splintVectorizer();
    splintVectorizer(const splintVectorizer&) = delete;
    splintVectorizer& operator=(const splintVectorizer&) = delete;

    // Frees every layer; the output arrays stay.
    int reset();
    // 0, or 1 when the path is null or cannot be opened for writing (nothing changes then).
    int setLogFile(const char* path);
    // pixels: width x height packed pixels, image row 0 first. -1 when the grid cannot be held.
    int addLayer(int width, int height, const int* pixels, double sizeX, double sizeY, double thickness, double originX,
                 double originY);
    // options bit 0: nonconvex (two-edge bends between cells stay).
    int generate(double topZ, double dirX, double dirY, double dirZ, int options);
    const char* message() const { return message_; }
    static int classifyPixel(int packedPixel);

    int outVertexCount = 0;
    double* outPoints = nullptr; // x, y, z per output vertex
    int outFaceCount = 0;
    int* outFaceSizes = nullptr;   // vertex count of every face
    int* outFaceIndices = nullptr; // 0-based vertex numbers, face after face

    static constexpr int kTrailCapacity = 1048576; // texels one trail may walk
    static constexpr int kNonconvex = 1;

private:
    struct Vertex {
        bool alive = true;
        int partner = -1;
        int index = 0;               // output number from 1
        std::vector<int32_t> texels; // grid indices in gathering order
        double x = 0, y = 0, z = 0;
        std::vector<int> ownEdges; // edges whose first vertex this is, in creation order
        std::vector<int> edges;    // every edge at the vertex; size() is the degree
    };
    struct Edge {
        int first = -1, second = -1; // first < second in creation order
        int f1 = -1;                 // face left of first -> second; -1 none (outer)
        int f2 = -1;                 // face left of second -> first
    };
    struct Layer {
        int width = 0, height = 0;
        std::vector<int32_t> grid; // class grid (width + 2) x (height + 2)
        std::vector<int> owners;   // vertex owning each cell, -1 none
        double sizeX = 0, sizeY = 0, thickness = 0, originX = 0, originY = 0;
        std::vector<Vertex> vertices; // creation order = list order; removed ones stay, not alive
        int vertexCount = 0;
        std::vector<Edge> edges;
        std::vector<std::vector<int>> faces; // vertex rings; list order
    };

    void say(const char* format, ...);
    int makeSplinters(Layer& layer, double z);
    void floodVertex(Layer& layer, int vertex, int32_t texel);
    int extendTrail(Layer& layer, int start, int32_t texel, int direction);
    void clearTrail(Layer& layer);
    bool touchesVertex(const Layer& layer, int32_t texel, int vertex) const;
    int getVertex(Layer& layer);
    int findEdge(const Layer& layer, int a, int b) const;
    int getEdge(Layer& layer, int a, int b);
    void removeEdge(Layer& layer, int v, int e);
    void removeVertex(Layer& layer, int v);
    void copyVertex(Layer& layer, int target, int source);
    int farEnd(const Layer& layer, int e, int v) const {
        return layer.edges[e].first == v ? layer.edges[e].second : layer.edges[e].first;
    }
    bool prune(Layer& layer);
    int identifyFace(Layer& layer, int a, int b, int& face);
    int traceFaces(Layer& layer);
    void simplify(Layer& layer);
    void removeFaceVertex(Layer& layer, int face, int v);
    void extrude(Layer& layer, double z);
    void orientOutput(double nx, double ny, double nz);
    int makeOutput();
    void freeOutput();

    FILE* log_ = nullptr;
    std::vector<Layer> layers_;
    int options_ = 0;
    int stride_ = 0;
    int offset_[8] = {};
    std::vector<int32_t> trail_;
    std::vector<int> facePath_;
    std::vector<int> faceEdges_;
    char message_[1024] = {};
};
