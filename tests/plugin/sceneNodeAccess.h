// Tests' view of the scene node instances the loaded library made: the node's members are read
// directly (the test program compiles the same class, so the layout agrees); engine objects are
// reached only through their virtual interfaces, which run the library's own code. Non-virtual
// member functions must not be called on these instances: they would run the test program's
// copies, with the test program's globals.
#pragma once

#include "ZelSceneNode.h"

#include <maya/MFnDependencyNode.h>
#include <maya/MSelectionList.h>

#include <string>

inline MObject dependNodeNamed(const std::string& name) {
    MSelectionList sel;
    MObject obj;
    if (sel.add(MString(name.c_str()))) sel.getDependNode(0, obj);
    return obj;
}

inline ZelSceneNode* sceneNode(const std::string& name) {
    return static_cast<ZelSceneNode*>(MFnDependencyNode(dependNodeNamed(name)).userNode());
}
