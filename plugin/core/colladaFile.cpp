/*
 * Writes one render mesh as a complete COLLADA document, streaming text straight to the caller's
 * file. The writer first checks that the index arrays agree with the face sizes, then emits the
 * asset, material and effect head, the data sources, the polygon list that indexes them, and the
 * scene that instances the geometry. The pieces are tied together only by id strings built from
 * the object name, so a source's id and the references to it must change together. The order of
 * the inputs and of the numbers written per corner must match as well.
 */
#include "colladaFile.h"

namespace {

// Each pair is an element name and its complete typed value, written as the children of lambert in
// table order. The COLLADA schema fixes the order of these children, so entries can't be
// rearranged freely.
const char* const kLambertParams[][2] = {
    {"emission", "<color>0 0 0 1.0</color>"},      {"ambient", "<color>0 0 0 1.0</color>"},
    {"diffuse", "<color>0.5 0.5 0.5 1.0</color>"}, {"reflective", "<color>1.0 1.0 1.0 1.0</color>"},
    {"reflectivity", "<float>1.0</float>"},        {"transparent", "<color>0 0 0 1.0</color>"},
    {"transparency", "<float>1.0</float>"},        {"index_of_refraction", "<float>0</float>"},
};

// Leaves the COLLADA root element open; writeTail closes it, so the two must be used as a pair
// around the geometry library.
void writeHead(std::FILE* f, const std::string& date) {
    std::fprintf(f, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n");
    std::fprintf(f, "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n");
    std::fprintf(f, " <asset>\n  <created>%s</created>\n  <modified>%s</modified>\n", date.c_str(), date.c_str());
    std::fprintf(f, "  <unit meter=\"0.01\" name=\"centimeter\"/>\n  <up_axis>Y_UP</up_axis>\n </asset>\n");
    // The id lambert1 is what the instance_material in writeTail targets, and it leads on to the
    // effect lambert1-fx below.
    std::fprintf(f,
                 " <library_materials>\n  <material id=\"lambert1\" name=\"lambert1\">\n"
                 "   <instance_effect url=\"#lambert1-fx\"/>\n  </material>\n </library_materials>\n");
    std::fprintf(f,
                 " <library_effects>\n  <effect id=\"lambert1-fx\">\n   <profile_COMMON>\n"
                 "    <technique sid=\"common\">\n     <lambert>\n");
    for (const auto& p : kLambertParams) std::fprintf(f, "      <%s>\n       %s\n      </%s>\n", p[0], p[1], p[0]);
    std::fprintf(f,
                 "     </lambert>\n     <extra>\n      <technique profile=\"MAYA\"/>\n     </extra>\n"
                 "    </technique>\n   </profile_COMMON>\n  </effect>\n </library_effects>\n");
}

// The name must be the same text that was used for the geometry id, because instance_geometry
// refers to it as "#name". The symbol LAMBERT likewise has to equal the material attribute of the
// polylist, since that is how the faces get bound to lambert1.
void writeTail(std::FILE* f, const char* n) {
    std::fprintf(f, " <library_visual_scenes>\n  <visual_scene id=\"VisualScene\">\n   <node id=\"%s\" name=\"%s\">\n",
                 n, n);
    // The node is untransformed: every position and direction is already in world space.
    std::fprintf(f,
                 "    <translate>0 0 0</translate>\n    <rotate>0 0 1 0</rotate>\n    <rotate>0 1 0 0</rotate>\n"
                 "    <rotate>1 0 0 0</rotate>\n    <scale>1 1 1</scale>\n");
    std::fprintf(f,
                 "    <instance_geometry url=\"#%s\">\n     <bind_material>\n      <technique_common>\n"
                 "       <instance_material symbol=\"LAMBERT\" target=\"#lambert1\"/>\n      </technique_common>\n"
                 "     </bind_material>\n    </instance_geometry>\n   </node>\n  </visual_scene>",
                 n);
    std::fprintf(f,
                 " </library_visual_scenes>\n <scene>\n  <instance_visual_scene url=\"#VisualScene\"/>\n </scene>\n"
                 "</COLLADA>\n");
}

} // namespace

std::string colladaDate(std::time_t time) {
    // gmtime_r fills this local struct instead of a shared static one, which lets several threads
    // format dates at once. tm_year counts from 1900 and tm_mon from 0, hence the two corrections
    // below: time 0 gives 1970-01-01T00:00:00Z.
    std::tm utc{};
    gmtime_r(&time, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                  utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

void exportSourceXyz(std::FILE* f, const std::string& name, const char* source, const std::vector<double>& xyz) {
    const char* n = name.c_str();
    // Integer division drops an incomplete last triple. Seven values give count 2, so 6 floats are
    // announced and written, and the array count always agrees with the accessor's 2 elements of
    // stride 3.
    const size_t count = xyz.size() / 3;
    std::fprintf(f, "    <source id=\"%s-%s\" name=\"%s\">\n", n, source, source);
    std::fprintf(f, "     <float_array id=\"%s-%s-array\" count=\"%zu\">\n", n, source, 3 * count);
    // %g keeps six significant digits, so 1234.5678 is written as 1234.57.
    for (size_t i = 0; i < count; ++i) std::fprintf(f, "     %g %g %g\n", xyz[3 * i], xyz[3 * i + 1], xyz[3 * i + 2]);
    std::fprintf(f, "     </float_array>\n     <technique_common>\n");
    std::fprintf(f, "      <accessor source=\"#%s-%s-array\" count=\"%zu\" stride=\"3\">\n", n, source, count);
    std::fprintf(f,
                 "       <param name=\"X\" type=\"float\"/>\n       <param name=\"Y\" type=\"float\"/>\n"
                 "       <param name=\"Z\" type=\"float\"/>\n");
    std::fprintf(f, "      </accessor>\n     </technique_common>\n    </source>\n");
}

bool writeColladaFile(std::FILE* f, const std::string& name, const ColladaMesh& mesh, const std::string& date,
                      std::string& error) {
    const char* n = name.c_str();
    const size_t faceVertices = mesh.vertexIds.size();
    const bool withTangents = !mesh.tangents.empty();
    // All length checks come before the first write, so a refusal here leaves the stream
    // untouched. Faces of sizes 3 and 4, for example, need exactly 7 vertex ids, 7 normal ids and
    // 7 ids in each UV set, and 7 tangent ids if there are tangents. These checks also keep the
    // corner loop at the end inside its arrays.
    size_t corners = 0;
    bool consistent = mesh.binormals.size() == mesh.tangents.size();
    for (int size : mesh.faceSizes) {
        consistent = consistent && size >= 0;
        // A negative size has already made the mesh inconsistent; it adds 0 because converting it
        // to size_t would wrap to a huge number.
        corners += size >= 0 ? size_t(size) : 0;
    }
    consistent = consistent && corners == faceVertices && mesh.normalIds.size() == faceVertices &&
                 (!withTangents || mesh.tangentIds.size() == faceVertices);
    for (const ColladaUVSet& set : mesh.uvSets) consistent = consistent && set.ids.size() == faceVertices;
    if (!consistent) {
        error = "inconsistent render mesh arrays";
        return false;
    }
    writeHead(f, date);
    std::fprintf(f, " <library_geometries>\n  <geometry id=\"%s\" name=\"%s\">\n   <mesh>\n", n, n);
    exportSourceXyz(f, name, "position", mesh.positions);
    exportSourceXyz(f, name, "normal", mesh.normals);
    if (withTangents) {
        exportSourceXyz(f, name, "geotangent", mesh.tangents);
        exportSourceXyz(f, name, "geobinormal", mesh.binormals);
    }

    std::fprintf(f, "    <source id=\"%s-flag\" name=\"flag\">\n", n);
    // chosen: a mesh without face vertices has no flag width; it is refused like a bad width.
    const size_t perVertex = faceVertices ? mesh.flags.size() / faceVertices : 0;
    if (perVertex == 0 || perVertex > 2) {
        error = "ints per flag = " + std::to_string(perVertex);
        return false;
    }
    // The array count is in words while the accessor count below is in face vertices: 5 face
    // vertices with 2 words each give count 10 here, then count 5 with stride 2.
    std::fprintf(f, "     <int_array id=\"%s-flag-array\" count=\"%zu\">\n", n, faceVertices * perVertex);
    // Flags are written in face-vertex order without sharing equal entries, so the index of a
    // corner's flag is simply the running corner number used in the index list.
    for (size_t i = 0; i < faceVertices; ++i) {
        if (perVertex == 1)
            std::fprintf(f, "     %d\n", mesh.flags[i]);
        else
            std::fprintf(f, "     %d %d\n", mesh.flags[2 * i], mesh.flags[2 * i + 1]);
    }
    std::fprintf(f, "     </int_array>\n     <technique_common>\n");
    std::fprintf(f, "      <accessor source=\"#%s-flag-array\" count=\"%zu\" stride=\"%zu\">\n", n, faceVertices,
                 perVertex);
    for (size_t j = 0; j < perVertex; ++j) std::fprintf(f, "       <param name=\"FLAG%zu\" type=\"int\"/>\n", j);
    std::fprintf(f, "      </accessor>\n     </technique_common>\n    </source>\n");

    for (const ColladaUVSet& set : mesh.uvSets) {
        const char* s = set.name.c_str();
        // As in exportSourceXyz, the count is in whole elements, here pairs, so an odd trailing
        // value is left out of both the data and the announced counts.
        const size_t count = set.uv.size() / 2;
        std::fprintf(f, "    <source id=\"%s-%s\" name=\"%s\">\n", n, s, s);
        std::fprintf(f, "     <float_array id=\"%s-%s-array\" count=\"%zu\">\n", n, s, 2 * count);
        for (size_t i = 0; i < count; ++i) std::fprintf(f, "     %g %g\n", set.uv[2 * i], set.uv[2 * i + 1]);
        std::fprintf(f, "     </float_array>\n     <technique_common>\n");
        std::fprintf(f, "      <accessor source=\"#%s-%s-array\" count=\"%zu\" stride=\"2\">\n", n, s, count);
        std::fprintf(f, "       <param name=\"S\" type=\"float\"/>\n       <param name=\"T\" type=\"float\"/>\n");
        std::fprintf(f, "      </accessor>\n     </technique_common>\n    </source>\n");
    }

    // COLLADA polygons reach positions through a vertices element, so the VERTEX input below names
    // this "-Vtx" id and not the position source.
    std::fprintf(f,
                 "    <vertices id=\"%s-Vtx\">\n     <input semantic=\"POSITION\" source=\"#%s-position\"/>\n"
                 "    </vertices>\n",
                 n, n);
    std::fprintf(f, "    <polylist count=\"%zu\" material=\"LAMBERT\">\n", mesh.faceSizes.size());
    std::fprintf(f, "     <input semantic=\"VERTEX\" source=\"#%s-Vtx\" offset=\"%d\"/>\n", n, 0);
    std::fprintf(f, "     <input semantic=\"NORMAL\" source=\"#%s-normal\" offset=\"%d\"/>\n", n, 1);
    // Offsets 0 and 1 are taken by vertex and normal. With tangents the rest are tangent 2, flag 3
    // and UV sets from 4; without them the flag is 2 and UV sets start at 3. The loop that fills
    // the p element must write its numbers in this same order.
    int offset = 2;
    if (withTangents) {
        // One index serves both: tangents and binormals are stored pairwise.
        std::fprintf(f, "     <input semantic=\"TANGENT\" source=\"#%s-geotangent\" offset=\"%d\"/>\n", n, offset);
        std::fprintf(f, "     <input semantic=\"BINORMAL\" source=\"#%s-geobinormal\" offset=\"%d\"/>\n", n, offset);
        ++offset;
    }
    std::fprintf(f, "     <input semantic=\"FLAG\" source=\"#%s-flag\" offset=\"%d\"/>\n", n, offset++);
    // The set attribute is the position in uvSets, while the offset also counts the inputs before
    // it: without tangents, set 0 has offset 3.
    for (size_t k = 0; k < mesh.uvSets.size(); ++k)
        std::fprintf(f, "     <input semantic=\"TEXCOORD\" source=\"#%s-%s\" offset=\"%d\" set=\"%zu\"/>\n", n,
                     mesh.uvSets[k].name.c_str(), offset++, k);

    std::fprintf(f, "     <vcount>");
    for (size_t face = 0; face < mesh.faceSizes.size(); ++face) {
        // Breaks the list into lines of 16 sizes; whitespace has no meaning between the numbers.
        if (face % 16 == 0) std::fprintf(f, "\n     ");
        std::fprintf(f, " %d", mesh.faceSizes[face]);
    }
    std::fprintf(f, "\n     </vcount>\n     <p>\n");
    // Runs on across faces and is never reset, because the id arrays are stored face by face. The
    // earlier length check guarantees that it ends at faceVertices.
    size_t corner = 0;
    for (size_t face = 0; face < mesh.faceSizes.size(); ++face) {
        std::fprintf(f, "     ");
        for (int l = 0; l < mesh.faceSizes[face]; ++l, ++corner) {
            // Every corner writes one number per distinct offset: with tangents and one UV set
            // that is 5, so a quad's line holds 20 numbers. The leading space is left out only for
            // the first corner of a face.
            std::fprintf(f, "%s%d %d", l ? " " : "", mesh.vertexIds[corner], mesh.normalIds[corner]);
            if (withTangents) std::fprintf(f, " %d", mesh.tangentIds[corner]);
            // The corner number itself is the flag index, matching the order in which the flag
            // source was written.
            std::fprintf(f, " %zu", corner);
            for (const ColladaUVSet& set : mesh.uvSets) std::fprintf(f, " %d", set.ids[corner]);
        }
        std::fprintf(f, "\n");
    }
    std::fprintf(f, "     </p>\n    </polylist>\n   </mesh>\n  </geometry>\n </library_geometries>\n");
    writeTail(f, n);
    return true;
}
