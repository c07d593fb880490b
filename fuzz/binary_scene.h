// Reads back a binary scene as a reader of "#Inventor V2.1 binary" walks it: the header, then
// nodes to the very end of the file. A node is an optional "DEF" and name, its type, a word of
// flags (2: it has children), the number of fields, the fields, and for a group the number of
// its children and the children; a field is its name, its value and a word of flags. How long a
// value is depends on the field's type, which the table below gives for every field the scene
// writer writes: a field missing from it is a fault too (add its row with the node writer).
// Every string must fit its length word, end in zero bytes up to a whole word and be no longer
// than a reader takes.
#ifndef FUZZ_BINARY_SCENE_H
#define FUZZ_BINARY_SCENE_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace fuzz {

struct BINARY_WALK {
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    int depth = 0;

    [[noreturn]] void fault(const char *what) const
    {
        std::fprintf(stderr, "fuzz: binary scene, byte %zu: %s\n", at, what);
        std::abort();
    }

    uint32_t word()
    {
        if (size - at < 4)
            fault("the file ends inside a word");
        const uint8_t *p = data + at;
        at += 4;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }

    std::string string()
    {
        const uint32_t len = word();
        if (len > 10 * 1024)
            fault("a string longer than a reader takes");
        const size_t padded = (size_t(len) + 3) / 4 * 4;
        if (size - at < padded)
            fault("the file ends inside a string");
        std::string s(reinterpret_cast<const char *>(data + at), len);
        if (s.find('\0') != std::string::npos)
            fault("a zero byte inside a string");
        for (size_t k = len; k < padded; k++)
            if (data[at + k] != 0)
                fault("a string's last word is not filled with zero bytes");
        at += padded;
        return s;
    }

    // words per value, and whether the field is a list; 0 words: a string
    struct FIELD_TYPE {
        const char *node, *field;
        int words;
        bool list;
    };
    static const FIELD_TYPE *type_of(const std::string &node, const std::string &field)
    {
        static const FIELD_TYPE types[] = {
            {"ShapeHints", "vertexOrdering", 0, false}, {"ShapeHints", "shapeType", 0, false},
            {"ShapeHints", "faceType", 0, false},       {"Info", "string", 0, false},
            {"Coordinate3", "point", 3, true},          {"TextureCoordinate2", "point", 2, true},
            {"TextureCoordinateBinding", "value", 0, false},
            {"Normal", "vector", 3, true},              {"NormalBinding", "value", 0, false},
            {"MaterialBinding", "value", 0, false},     {"BaseColor", "rgb", 3, true},
            {"Material", "ambientColor", 3, true},      {"Material", "diffuseColor", 3, true},
            {"Material", "specularColor", 3, true},     {"Material", "emissiveColor", 3, true},
            {"Material", "shininess", 1, true},         {"Material", "transparency", 1, true},
            {"LightModel", "model", 0, false},          {"Transform", "translation", 3, false},
            {"Texture2", "filename", 0, false},
            {"IndexedFaceSet", "coordIndex", 1, true},  {"IndexedFaceSet", "normalIndex", 1, true},
            {"IndexedFaceSet", "textureCoordIndex", 1, true},
            {"IndexedFaceSet", "materialIndex", 1, true},
            {"IndexedLineSet", "coordIndex", 1, true},  {"IndexedLineSet", "materialIndex", 1, true},
            {"PointSet", "startIndex", 1, false},       {"PointSet", "numPoints", 1, false},
        };
        for (const FIELD_TYPE &t : types)
            if (node == t.node && field == t.field)
                return &t;
        return nullptr;
    }

    void node()
    {
        if (++depth > 64)
            fault("nodes nested too deeply");
        std::string type = string();
        if (type == "DEF") {
            string();
            type = string();
        }
        if (type.empty())
            fault("a node without a type");
        const uint32_t flags = word();
        if (flags & ~uint32_t(2))
            fault("unknown node flags");
        const uint32_t fields = word();
        if (fields > 255)
            fault("more fields than the format counts");
        for (uint32_t f = 0; f < fields; f++) {
            const std::string name = string();
            const FIELD_TYPE *t = type_of(type, name);
            if (!t)
                fault(("a field the walker does not know: " + type + "." + name).c_str());
            const uint32_t values = t->list ? word() : 1;
            if (t->words == 0) {
                for (uint32_t v = 0; v < values; v++)
                    string();
            } else {
                if (uint64_t(values) * uint32_t(t->words) * 4 > size - at)
                    fault("the file ends inside a list");
                at += size_t(values) * size_t(t->words) * 4;
            }
            if (word() & ~uint32_t(1))
                fault("unknown field flags");
        }
        if (flags & 2) {
            const uint32_t children = word();
            for (uint32_t c = 0; c < children; c++)
                node();
        }
        depth--;
    }

    void scene()
    {
        static const char header[] = "#Inventor V2.1 binary  \n";
        if (size < sizeof header - 1 || std::memcmp(data, header, sizeof header - 1) != 0)
            fault("not the header of a binary scene");
        at = sizeof header - 1;
        while (at < size)
            node();
    }
};

inline void walk_binary_scene(const uint8_t *data, size_t size) { BINARY_WALK{data, size}.scene(); }

}  // namespace fuzz

#endif
