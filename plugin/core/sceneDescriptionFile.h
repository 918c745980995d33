// The scene description ("<node>.scene") and projectile description ("<node>.projectile") an
// export writes per scene node: a header, in the scene description the material-list line,
// then one line per exported object naming its mesh files, textures, shaders, material and
// simulation switches.
//
// No ownership: the writers write to streams the caller opens and closes. Any thread.
#pragma once

#include <cstdio>
#include <string>

enum class DescriptionKind { Scene, Projectile };

void writeDescriptionHeader(std::FILE* file, DescriptionKind kind, const std::string& sceneNodeName);

// "<node>.zel_material <material>" and an empty line; written once, before every object line.
void writeSceneMaterialLine(std::FILE* file, const std::string& sceneNodeName, const std::string& materialName);

struct ObjectLine {
    std::string name;           // the object's file stem
    bool hasRenderMesh = false; // a ".dae" was written; textures are named only then
    bool textureFound[2] = {false, false};
    std::string texturePath[2]; // as the file texture node holds it
    std::string vertexShader, fragmentShader;
    std::string material; // the object's first material name
    bool selfCollision = false;
    bool glueAll = false; // the scene node's switch
};

// Texture comment lines (render mesh only), then the object line itself.
void writeObjectLine(std::FILE* file, const ObjectLine& line);
