// iv_dump: loads an Inventor scene (ASCII or binary) with Coin and prints the scene graph it
// holds, so that two scenes can be compared node by node and field by field, and the values of
// one can be checked exactly.
//
//   iv_dump scene.iv
//
// One line per node, indented by two blanks per level: its type, and its name in quotes when it
// has one. Under it one line per field that holds a value read from the file (fields at their
// default are left out): "  .name: values", with " ~" when the field is marked ignored. A list
// is its number of values in brackets and the values; a float is printed with nine significant
// digits (so that it reads back as the same float; -0 is "-0"), a string in double quotes with
// '"', '\' and every byte outside printable ASCII as \xNN. Exit status 0 when the scene reads
// without error; 1 otherwise, with the reasons on stderr. A Texture2 image that cannot be found
// is no error of the scene (see coin_reader.h).
#include <Inventor/fields/SoFieldData.h>
#include <Inventor/fields/SoMFColor.h>
#include <Inventor/fields/SoMFFloat.h>
#include <Inventor/fields/SoMFInt32.h>
#include <Inventor/fields/SoMFString.h>
#include <Inventor/fields/SoMFUInt32.h>
#include <Inventor/fields/SoMFVec2f.h>
#include <Inventor/fields/SoMFVec3f.h>
#include <Inventor/fields/SoSFColor.h>
#include <Inventor/fields/SoSFFloat.h>
#include <Inventor/fields/SoSFInt32.h>
#include <Inventor/fields/SoSFString.h>
#include <Inventor/fields/SoSFUInt32.h>
#include <Inventor/fields/SoSFVec2f.h>
#include <Inventor/fields/SoSFVec3f.h>
#include <Inventor/nodes/SoGroup.h>

#include <cstdio>
#include <string>

#include "coin_reader.h"

static std::string quoted(const char *s)
{
    std::string out = "\"";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; p++) {
        if (*p < 0x20 || *p >= 0x7F || *p == '"' || *p == '\\') {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", *p);
            out += hex;
        } else {
            out += char(*p);
        }
    }
    return out + "\"";
}

static std::string number(float f)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", double(f));
    return text;
}

static std::string number(int32_t i) { return std::to_string(i); }
static std::string number(uint32_t i) { return std::to_string(i); }
static std::string number(const SbVec2f &v) { return number(v[0]) + " " + number(v[1]); }
static std::string number(const SbVec3f &v)
{
    return number(v[0]) + " " + number(v[1]) + " " + number(v[2]);
}
static std::string number(const SbColor &c)
{
    return number(c[0]) + " " + number(c[1]) + " " + number(c[2]);
}

template <class MFIELD>
static bool list_values(const SoField *field, std::string *out)
{
    if (!field->isOfType(MFIELD::getClassTypeId()))
        return false;
    const MFIELD *list = static_cast<const MFIELD *>(field);
    *out = "[" + std::to_string(list->getNum()) + "]";
    for (int i = 0; i < list->getNum(); i++)
        *out += " " + number((*list)[i]);
    return true;
}

template <class SFIELD>
static bool single_value(const SoField *field, std::string *out)
{
    if (!field->isOfType(SFIELD::getClassTypeId()))
        return false;
    *out = number(static_cast<const SFIELD *>(field)->getValue());
    return true;
}

// The numbers as the reader holds them; strings in full; any other field as Coin writes it.
static std::string values(const SoField *field)
{
    std::string out;
    if (list_values<SoMFFloat>(field, &out) || list_values<SoMFInt32>(field, &out) ||
        list_values<SoMFUInt32>(field, &out) || list_values<SoMFVec2f>(field, &out) ||
        list_values<SoMFVec3f>(field, &out) || list_values<SoMFColor>(field, &out) ||
        single_value<SoSFFloat>(field, &out) || single_value<SoSFInt32>(field, &out) ||
        single_value<SoSFUInt32>(field, &out) || single_value<SoSFVec2f>(field, &out) ||
        single_value<SoSFVec3f>(field, &out) || single_value<SoSFColor>(field, &out))
        return out;
    if (field->isOfType(SoSFString::getClassTypeId()))
        return quoted(static_cast<const SoSFString *>(field)->getValue().getString());
    if (field->isOfType(SoMFString::getClassTypeId())) {
        const SoMFString *list = static_cast<const SoMFString *>(field);
        out = "[" + std::to_string(list->getNum()) + "]";
        for (int i = 0; i < list->getNum(); i++)
            out += " " + quoted((*list)[i].getString());
        return out;
    }
    SbString text;
    const_cast<SoField *>(field)->get(text);
    return text.getString();
}

static void dump(const SoNode *node, int depth)
{
    const std::string indent(size_t(2 * depth), ' ');
    std::string line = indent + node->getTypeId().getName().getString();
    if (node->getName().getLength() > 0)
        line += " " + quoted(node->getName().getString());
    std::puts(line.c_str());

    const SoFieldData *fields = node->getFieldData();
    for (int i = 0; fields && i < fields->getNumFields(); i++) {
        const SoField *field = fields->getField(node, i);
        if (field->isDefault())
            continue;
        std::string text = indent + "  ." + fields->getFieldName(i).getString() + ": " + values(field);
        if (field->isIgnored())
            text += " ~";
        std::puts(text.c_str());
    }
    if (node->isOfType(SoGroup::getClassTypeId())) {
        const SoGroup *group = static_cast<const SoGroup *>(node);
        for (int i = 0; i < group->getNumChildren(); i++)
            dump(group->getChild(i), depth + 1);
    }
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: iv_dump scene.iv\n");
        return 2;
    }
    coin_reader::ERRORS errors = {"iv_dump", false};
    coin_reader::start(&errors);
    SoSeparator *root = coin_reader::read_scene(errors, argv[1], false);
    if (!root)
        return 1;
    for (int i = 0; i < root->getNumChildren(); i++)
        dump(root->getChild(i), 0);
    root->unref();
    if (errors.count > 0) {
        std::fprintf(stderr, "iv_dump: %s: %d read errors\n", argv[1], errors.count);
        return 1;
    }
    return 0;
}
