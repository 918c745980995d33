/*
 * Compares the text that the description writers put into a stream with exact expected strings.
 * writtenText lends each lambda a temporary stream and returns what arrived there. The object line
 * cases all start from crate() and change a few fields, so each expected text shows what those
 * fields do.
 */
#include "sceneDescriptionFile.h"

#include "writtenText.h"

#include <gtest/gtest.h>

namespace {

// Fills only texture slot 0, so a case that wants a second texture must set both textureFound[1]
// and texturePath[1].
ObjectLine crate() {
    ObjectLine line;
    line.name = "crate";
    line.hasRenderMesh = true;
    line.textureFound[0] = true;
    line.texturePath[0] = "C:/tex/wood.bmp";
    line.vertexShader = "defaultVertexShader.cg";
    line.fragmentShader = "defaultFragmentShader.cg";
    line.material = "wood";
    line.glueAll = true;
    return line;
}

TEST(SceneDescriptionFile, HeadersAndMaterialLine) {
    EXPECT_EQ(writtenText([](std::FILE* f) {
                  writeDescriptionHeader(f, DescriptionKind::Scene, "s1");
                  writeSceneMaterialLine(f, "s1", "wood");
              }),
              "#\n# ZEL scene file exported from Maya node \"s1\"\n#\ns1.zel_material wood\n\n");
    EXPECT_EQ(writtenText([](std::FILE* f) { writeDescriptionHeader(f, DescriptionKind::Projectile, "s1"); }),
              "#\n# ZEL projectile file exported from Maya node \"s1\"\n#\n");
}

TEST(SceneDescriptionFile, ObjectLines) {
    ObjectLine both = crate();
    both.textureFound[1] = true;
    // The backslash path checks that both separators end a directory: "maps\\bump.bmp" is listed
    // as bump.bmp, just as "C:/tex/wood.bmp" is listed as wood.bmp.
    both.texturePath[1] = "maps\\bump.bmp";
    both.selfCollision = true;
    both.glueAll = false;
    // With slot 0 not found, the object line names defaultTexture.bmp and leaves slot 1 out, yet
    // plain.bmp still gets its '#' line.
    ObjectLine onlySecond = crate();
    onlySecond.textureFound[0] = false;
    onlySecond.textureFound[1] = true;
    onlySecond.texturePath[1] = "plain.bmp";
    // Slot 0 is still marked as found here, but without a render mesh the .dae name, the texture
    // names and the '#' lines all disappear.
    ObjectLine noMesh = crate();
    noMesh.hasRenderMesh = false;

    struct Case {
        ObjectLine line;
        const char* text;
    };
    const Case cases[] = {
        {crate(),
         "# wood.bmp => \"C:/tex/wood.bmp\"\n"
         "crate.vtm crate.dae wood.bmp defaultVertexShader.cg defaultFragmentShader.cg wood -glue 1 1\n"},
        {both,
         "# wood.bmp => \"C:/tex/wood.bmp\"\n# bump.bmp => \"maps\\bump.bmp\"\n"
         "crate.vtm crate.dae wood.bmp bump.bmp defaultVertexShader.cg defaultFragmentShader.cg wood -selfcollision\n"},
        {onlySecond,
         "# plain.bmp => \"plain.bmp\"\n"
         "crate.vtm crate.dae defaultTexture.bmp defaultVertexShader.cg defaultFragmentShader.cg wood -glue 1 1\n"},
        {noMesh, "crate.vtm defaultVertexShader.cg defaultFragmentShader.cg wood -glue 1 1\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(writtenText([&](std::FILE* f) { writeObjectLine(f, c.line); }), c.text) << c.text;
}

} // namespace
