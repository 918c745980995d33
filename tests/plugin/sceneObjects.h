// Scenes for the command tests: scene nodes with object shapes attached at given indices, a
// tetrahedral mesh (one OBJ file per shape of tetrahedra) with driven-vertex blind data, and
// the world matrices set directly on the scene node's inputs.
#pragma once

#include "pluginFixture.h"

#include <gtest/gtest.h>

#include <maya/MFnDependencyNode.h>
#include <maya/MFnMesh.h>
#include <maya/MIntArray.h>
#include <maya/MSelectionList.h>
#include <maya/MStringArray.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sceneObjects {

// A clean folder of the test's own under the build's test folder.
inline std::string freshFolder(const std::string& prefix) {
    std::string dir = testFolder(prefix);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    dir.pop_back();
    return dir;
}

// The command's own error messages, without the host's closing "<command>: command failed".
inline std::vector<std::string> commandErrors(const mayaapi::Host& h) {
    std::vector<std::string> out;
    for (const std::string& text : h.messageTexts("error"))
        if (text.size() < 16 || text.compare(text.size() - 16, 16, ": command failed") != 0) out.push_back(text);
    return out;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One tetrahedron per corner list (outward winding when the corners are ordered like
// (0,0,0) (0,1,0) (1,0,0) (0,0,1)); `extraFaces` adds lone triangles that break the form.
inline std::string tetObj(const std::string& path, const std::vector<std::array<double, 3>>& points,
                          const std::vector<std::array<int, 4>>& tets, int extraFaces = 0) {
    std::ofstream out(path);
    for (auto& p : points) out << "v " << p[0] << " " << p[1] << " " << p[2] << "\n";
    for (auto& t : tets) {
        const int a = t[0] + 1, b = t[1] + 1, c = t[2] + 1, d = t[3] + 1;
        out << "f " << a << " " << b << " " << c << "\nf " << a << " " << c << " " << d << "\nf " << a << " " << d
            << " " << b << "\nf " << d << " " << c << " " << b << "\n";
    }
    for (int i = 0; i < extraFaces; ++i) out << "f 1 2 3\n";
    return path;
}

inline const std::vector<std::array<double, 3>> kUnitTetPoints = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}};

inline MPlug plugOf(const std::string& node, const std::string& attr, int index = -1) {
    MSelectionList sel;
    sel.add(MString(node.c_str()));
    MObject obj;
    sel.getDependNode(0, obj);
    MPlug plug = MFnDependencyNode(obj).findPlug(attr.c_str(), true);
    return index < 0 ? plug : plug.elementByLogicalIndex(unsigned(index));
}

// Gives every vertex of the mesh held by the plug the int blind data "driven" (type 2003):
// 1 for the listed vertices, 0 for the others.
inline bool markDriven(MPlug plug, const std::vector<int>& driven) {
    MObject mesh;
    if (!plug.getValue(mesh)) return false;
    MFnMesh fn(mesh);
    MStringArray longNames, shortNames, formats;
    longNames.append("driven");
    shortNames.append("dri");
    formats.append("int");
    if (!fn.isBlindDataTypeUsed(2003)) fn.createBlindDataType(2003, longNames, shortNames, formats);
    MIntArray vertices, values;
    for (int v = 0; v < fn.numVertices(); ++v) {
        vertices.append(v);
        int value = 0;
        for (int d : driven) value = value || d == v;
        values.append(value);
    }
    if (!fn.setIntBlindData(vertices, MFn::kMeshVertComponent, 2003, "driven", values)) return false;
    return bool(plug.setValue(mesh));
}

// Transform `name` with shape `name`Shape and a material node `name`Mat, attached to the scene
// node at `index`: its material list feeds drivenTetMaterials, the OBJ goes into drivenTetMesh
// (with driven blind data when `driven` is given) and a translation into drivenTetTransform.
inline bool addObject(mayaapi::Host& h, const std::string& scene, const std::string& name, int index,
                      const std::string& obj, double x, const std::vector<int>* driven = nullptr) {
    const std::string i = std::to_string(index);
    const std::string script = "createNode transform -n " + name + "; createNode ZELObject -n " + name + "Shape -p " +
                               name + "; createNode ZELPhysMaterial -n " + name + "Mat; connectAttr " + name +
                               "Mat.physMaterialsOut " + name + "Shape.physicalMaterials[0]; connectAttr " + name +
                               "Shape.outputPhysicalMaterials " + scene + ".drivenTetMaterials[" + i +
                               "]; hostImportObj -attr " + scene + ".drivenTetMesh[" + i + "] \"" + obj +
                               "\"; setAttr " + scene + ".drivenTetTransform[" + i +
                               "] -type matrix 1 0 0 0 0 1 0 0 0 0 1 0 " + std::to_string(x) + " 0 0 1";
    if (!h.run(script).status) return false;
    return !driven || markDriven(plugOf(scene, "drivenTetMesh", index), *driven);
}

} // namespace sceneObjects
