// tinyobj_read: reads an OBJ file with tinyobjloader, as the yardstick for meshport's reading
// speed and memory. Polygons are kept as they are (no triangulation); the material library is
// looked for in the file's directory. Prints what was read; status 1 when loading failed.
#include <cstdio>
#include <string>
#include <vector>

#include <tiny_obj_loader.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "Usage: tinyobj_read FILE.obj\n");
        return 2;
    }
    std::string path = argv[1];
    size_t slash = path.rfind('/');
    std::string dir = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);

    tinyobj::attrib_t attrib;
    std::vector<tinyobj::shape_t> shapes;
    std::vector<tinyobj::material_t> materials;
    std::string warn, err;
    bool ok = tinyobj::LoadObj(&attrib, &shapes, &materials, &warn, &err, path.c_str(),
                               dir.c_str(), /*triangulate=*/false);
    if (!warn.empty())
        std::fprintf(stderr, "tinyobj_read: warning: %.500s\n", warn.c_str());
    if (!ok) {
        std::fprintf(stderr, "tinyobj_read: %s: %s\n", path.c_str(), err.c_str());
        return 1;
    }

    size_t faces = 0, corners = 0, lines = 0, points = 0;
    for (const auto &s : shapes) {
        faces += s.mesh.num_face_vertices.size();
        corners += s.mesh.indices.size();
        lines += s.lines.num_line_vertices.size();
        points += s.points.indices.size();
    }
    std::printf("vertices %zu texcoords %zu normals %zu shapes %zu faces %zu corners %zu "
                "lines %zu points %zu materials %zu\n",
                attrib.vertices.size() / 3, attrib.texcoords.size() / 2,
                attrib.normals.size() / 3, shapes.size(), faces, corners, lines, points,
                materials.size());
    return 0;
}
