/*
 * Gathers the tetrahedra of the first scene node's objects into one world-space list, finds which
 * overlap, and replaces the active selection with the objects they belong to. A run reads the
 * scene's plug arrays, then appends object after object to two parallel arrays: the tetrahedra and
 * the index of their object. The engine takes these through boxes, candidate box pairs and
 * tetrahedron overlaps. The object index, a physical plug index, leads from an overlap back to the
 * node to select. Some errors are only remembered while the run goes on, so the command can change
 * the selection and still fail.
 */
#include "ZelIntersect.h"

#include "EngineBuffer.h"
#include "TetPolyConverter.h"
#include "exportObjects.h"

#include <maya/MArgDatabase.h>
#include <maya/MDagPath.h>
#include <maya/MFnDagNode.h>
#include <maya/MFnDependencyNode.h>
#include <maya/MFnMatrixData.h>
#include <maya/MFnMesh.h>
#include <maya/MGlobal.h>
#include <maya/MIntArray.h>
#include <maya/MItDependencyNodes.h>
#include <maya/MMatrix.h>
#include <maya/MPointArray.h>
#include <maya/MStringArray.h>

#include <algorithm>
#include <new>
#include <vector>

namespace {

// The plug arrays are read side by side: physical index i stands for the same object in each of
// them.
struct SceneArrays {
    MPlug meshes, transforms, materials;
    unsigned count = 0; // objects gathered from, the mesh elements
};

class Intersector {
public:
    MStatus run(const MArgList& args);
    // The objects the search selected, as selection strings; empty when no search ran.
    const MStringArray& madeSelection() const { return made_; }

private:
    // Returns false so that a caller can show the failure, mark the run as failed and leave in one
    // return statement.
    bool failCall(const char* call, const MStatus& status) {
        showCallFailure(call, status);
        failed_ = true;
        return false;
    }
    bool error(const char* format, int a = 0, int b = 0) {
        showCommandError(format, a, b);
        failed_ = true;
        return false;
    }
    bool readScene(const MObject& sceneNode, SceneArrays& scene);
    bool gatherObject(const SceneArrays& scene, unsigned i);

    bool find_ = false;
    MObjectArray selected_;
    std::vector<int> marked_; // object indices of selected objects (find flag only)
    // Grows in step with groups_: entry k of both describes the same tetrahedron.
    std::vector<TetCorners> tets_;
    std::vector<int32_t> groups_; // object index per tetrahedron
    MStringArray made_;
    bool failed_ = false;
};

bool Intersector::readScene(const MObject& sceneNode, SceneArrays& scene) {
    MFnDependencyNode fn(sceneNode);
    MStatus status;
    scene.meshes = fn.findPlug("drivenTetMesh", true, &status);
    if (!status) return failCall("findPlug", status);
    const unsigned shapes = scene.meshes.numElements(&status);
    if (!status) return failCall("numElements", status);
    scene.materials = fn.findPlug("drivenTetMaterials", true, &status);
    if (!status) return failCall("findPlug", status);
    const unsigned materials = scene.materials.numElements(&status);
    if (!status) return failCall("numElements", status);
    if (shapes != materials)
        return error("Error: scene has %d shapes but %d physical materials", int(shapes), int(materials));
    scene.transforms = fn.findPlug("drivenTetTransform", true, &status);
    if (!status) return failCall("findPlug", status);
    const unsigned transforms = scene.transforms.numElements(&status);
    if (!status) return failCall("numElements", status);
    // A transform count that differs is reported, and the gathering still pairs shape i with
    // transform i up to the first element that cannot be read.
    if (shapes != transforms) error("Error: scene has %d shapes but %d transforms", int(shapes), int(transforms));
    // With 4 shapes and no transforms the mismatch is shown, count becomes 0 and nothing is
    // gathered, yet true is returned and run goes on to its end.
    scene.count = transforms == 0 ? 0 : shapes;
    return true;
}

bool Intersector::gatherObject(const SceneArrays& scene, unsigned i) {
    MMatrix matrix;
    if (!readElementMatrix(scene.transforms, i, matrix)) {
        failed_ = true;
        return false;
    }

    MStatus status;
    const MPlug materialElement = scene.materials.elementByPhysicalIndex(i, &status);
    if (!status) return failCall("elementByPhysicalIndex", status);
    MObject objectNode;
    // Result 0 means objectNode was found. 2, no connection, gets its message here; other values
    // only mark the run as failed.
    const int found = connectedNode(materialElement, objectNode, status);
    if (found == 2) return error("drivenTetMaterials[%d] attribute has no connection", int(i));
    if (found != 0) {
        failed_ = true;
        return false;
    }
    // An empty selection neither restricts nor marks. Without the find flag an unselected object
    // is skipped, and true keeps the loop going; with the flag all objects are gathered and the
    // selected ones marked for the pair filter in run.
    if (selected_.length() != 0) {
        const bool selected = containsNode(selected_, objectNode);
        if (!find_ && !selected) return true;
        if (find_ && selected) marked_.push_back(int(i));
    }

    const MPlug meshElement = scene.meshes.elementByPhysicalIndex(i, &status);
    if (!status) return failCall("elementByPhysicalIndex", status);
    MObject meshObject;
    status = meshElement.getValue(meshObject);
    if (!status) return failCall("getValue", status);
    MPointArray points;
    std::vector<int> triangles;
    if (!readTetMeshTriangles(meshObject, points, triangles)) {
        failed_ = true;
        return false;
    }
    const int vertexCount = int(points.length());
    const int faceCount = int(triangles.size() / 3);
    std::vector<double> positions;
    positions.reserve(size_t(vertexCount) * 3);
    for (unsigned k = 0; k < points.length(); ++k)
        positions.insert(positions.end(), {points[k].x, points[k].y, points[k].z});
    TetPolyConverter converter;
    if (converter.asTetMesh(vertexCount, positions.data(), faceCount, triangles.data()) != 0)
        return error("Error: asTetMesh() failed");

    // The tetrahedra were recovered from the untransformed points; now positions is overwritten
    // with world-space ones. The vertex order stays the same, so the converter's indices still
    // fit.
    for (unsigned k = 0; k < points.length(); ++k) {
        const MPoint p = points[k] * matrix;
        positions[3 * k] = p.x;
        positions[3 * k + 1] = p.y;
        positions[3 * k + 2] = p.z;
    }
    for (int t = 0; t < converter.tetCount; ++t) {
        TetCorners corners{};
        for (int c = 0; c < 4; ++c) {
            const double* p = &positions[3 * size_t(converter.tets[4 * t + c])];
            corners.corner[c] = Vec3(p[0], p[1], p[2]);
        }
        tets_.push_back(corners);
        groups_.push_back(int32_t(i));
    }
    converter.release();
    return true;
}

MStatus Intersector::run(const MArgList& args) {
    find_ = args.flagIndex("f", "find") != MArgList::kInvalidArgIndex;
    MSelectionList active;
    MGlobal::getActiveSelectionList(active);
    findExportObjects(selected_, active);

    MObject sceneNode;
    for (MItDependencyNodes it; !it.isDone(); it.next())
        if (isSceneNode(it.item())) {
            sceneNode = it.item();
            break;
        }
    SceneArrays scene;
    if (!sceneNode.isNull() && !readScene(sceneNode, scene)) return MStatus::kFailure;
    // Stops at the first object that fails. Those gathered before it are still searched and
    // selected, but the command reports failure.
    for (unsigned i = 0; i < scene.count; ++i)
        if (!gatherObject(scene, i)) break;

    MSelectionList selection = active;
    if (!tets_.empty()) {
        std::vector<int> objects; // in order of first appearance in the overlap list
        {
            EngineBuffer<TetBox> boxes(computeTetBoxes(tets_.data(), uint32_t(tets_.size())));
            const int32_t axis = largestVarianceAxis(boxes.array.data, boxes.array.count);
            // Candidates come from the boxes alone, along the axis of largest variance; groups_
            // lets the search leave out pairs within one object.
            EngineBuffer<TetPair> pairs(
                findOverlappingBoxPairs(boxes.array.data, boxes.array.count, axis, groups_.data()));
            boxes.release();
            EngineBuffer<TetOverlap> overlaps(
                computeTetOverlaps(tets_.data(), uint32_t(tets_.size()), pairs.array.data, pairs.array.count));
            pairs.release();
            auto marked = [&](int object) {
                return std::find(marked_.begin(), marked_.end(), object) != marked_.end();
            };
            for (uint32_t k = 0; k < overlaps.array.count; ++k) {
                // Two objects can overlap in many tetrahedra, hence the lookup before each push:
                // overlaps of objects 2 and 5, then 5 and 3, give the list 2, 5, 3.
                const int a = groups_[overlaps.array.data[k].first];
                const int b = groups_[overlaps.array.data[k].second];
                // One marked member is enough to keep both: with 2 marked, the pair 2 and 5 stays
                // and 3 and 5 goes. If no object was marked, every overlap counts.
                if (find_ && !marked_.empty() && !marked(a) && !marked(b)) continue;
                for (int object : {a, b})
                    if (std::find(objects.begin(), objects.end(), object) == objects.end()) objects.push_back(object);
            }
        }
        // The search ran, so its answer replaces the old selection even when it is empty.
        selection.clear();
        for (int object : objects) {
            MStatus status;
            const MPlug element = scene.materials.elementByPhysicalIndex(unsigned(object), &status);
            if (!status) {
                failCall("elementByPhysicalIndex", status);
                break;
            }
            MObject node;
            if (connectedNode(element, node, status) != 0) continue;
            MDagPath path;
            if (MFnDagNode(node).getPath(path)) selection.add(path, MObject::kNullObj, false);
        }
        selection.getSelectionStrings(made_);
    }
    MGlobal::setActiveSelectionList(selection, MGlobal::kReplaceList);
    return failed_ ? MStatus::kFailure : MStatus::kSuccess;
}

} // namespace

void* ZelIntersect::creator() { return new ZelIntersect; }

MStatus ZelIntersect::doIt(const MArgList& args) {
    MSyntax syntax;
    syntax.addFlag("f", "find");
    MStatus parsed;
    const MArgDatabase checked(syntax, args, &parsed);
    if (!parsed) return parsed;
    MStatus status = MStatus::kFailure;
    MStringArray made;
    // If run throws, status is still kFailure and made still empty, since neither has been
    // assigned yet.
    try {
        Intersector intersector;
        status = intersector.run(args);
        made = intersector.madeSelection();
    } catch (const std::bad_alloc&) {
        showCommandError("Error: out of memory");
    }
    // The result names the objects the search selected (none when no overlap was found), so a
    // script and the user see the answer, not only the changed selection.
    clearResult();
    for (unsigned i = 0; i < made.length(); ++i) appendToResult(made[i]);
    return status;
}
