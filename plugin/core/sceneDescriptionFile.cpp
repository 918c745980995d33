/*
 * Writes the text lines of an exported scene or projectile description straight to the caller's
 * stream, so the order of calls is the order in the file.
 */
#include "sceneDescriptionFile.h"

#include "exportNames.h"

void writeDescriptionHeader(std::FILE* file, DescriptionKind kind, const std::string& sceneNodeName) {
    std::fprintf(file, "#\n# ZEL %s file exported from Maya node \"%s\"\n#\n",
                 kind == DescriptionKind::Scene ? "scene" : "projectile", sceneNodeName.c_str());
}

void writeSceneMaterialLine(std::FILE* file, const std::string& sceneNodeName, const std::string& materialName) {
    std::fprintf(file, "%s.zel_material %s\n\n", sceneNodeName.c_str(), materialName.c_str());
}

void writeObjectLine(std::FILE* file, const ObjectLine& line) {
    // These comment lines keep the full texture path, because the object line below names only
    // what fileBaseName returns.
    if (line.hasRenderMesh)
        for (int k = 0; k < 2; ++k)
            if (line.textureFound[k])
                std::fprintf(file, "# %s => \"%s\"\n", fileBaseName(line.texturePath[k]).c_str(),
                             line.texturePath[k].c_str());
    std::fprintf(file, "%s.vtm", line.name.c_str());
    if (line.hasRenderMesh) {
        std::fprintf(file, " %s.dae", line.name.c_str());
        // The second texture is named only after a first one. If the first is not found, the
        // default takes its place and the second appears only in the comment lines.
        if (line.textureFound[0]) {
            std::fprintf(file, " %s", fileBaseName(line.texturePath[0]).c_str());
            if (line.textureFound[1]) std::fprintf(file, " %s", fileBaseName(line.texturePath[1]).c_str());
        } else {
            std::fprintf(file, " defaultTexture.bmp");
        }
    }
    std::fprintf(file, " %s %s %s", line.vertexShader.c_str(), line.fragmentShader.c_str(), line.material.c_str());
    if (line.selfCollision) std::fprintf(file, " -selfcollision");
    // The last switch also ends the line, so anything added to it must come before this.
    std::fprintf(file, line.glueAll ? " -glue 1 1\n" : "\n");
}
