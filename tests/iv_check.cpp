// iv_check: loads an Inventor scene with Coin and checks that every index of every
// IndexedFaceSet and IndexedLineSet refers to an entry of the node in effect for it, and that
// every PointSet has the coordinates and colours it draws. Exit status 0 when the scene
// reads without error and every index is in range; 1 otherwise, with the reasons on stderr.
//
//   iv_check scene.iv      (or - for standard input)
//
// A Texture2 image that cannot be found is not an error of the scene (see coin_reader.h).
#include <Inventor/actions/SoCallbackAction.h>
#include <Inventor/elements/SoLazyElement.h>
#include <Inventor/elements/SoTextureCoordinateElement.h>
#include <Inventor/nodes/SoIndexedFaceSet.h>
#include <Inventor/nodes/SoIndexedLineSet.h>
#include <Inventor/nodes/SoPointSet.h>

#include <cstdio>

#include "coin_reader.h"

struct FACE_SET_CHECK {
    int face_set;     // ordinal of the face set being checked, from 1
    int bad_indices;  // entries outside their node, over the whole scene
};

// Every entry other than -1 must lie in 0 .. count - 1. Reports the first offender of a list.
static bool check_list(const SoMFInt32 &list, int32_t count, const char *what, int face_set)
{
    for (int i = 0; i < list.getNum(); i++) {
        int32_t index = list[i];
        if (index == -1)
            continue;
        if (index < 0 || index >= count) {
            std::fprintf(stderr, "iv_check: face set %d: %s[%d] = %d outside 0 .. %d\n", face_set,
                         what, i, index, count - 1);
            return false;
        }
    }
    return true;
}

// Per-vertex lists must run parallel to coordIndex, -1 for -1.
static bool check_parallel(const SoMFInt32 &list, const SoMFInt32 &coords, const char *what,
                           int face_set)
{
    if (list.getNum() == 0 || (list.getNum() == 1 && list[0] == -1))  // unset: [ -1 ]
        return true;
    bool same = list.getNum() == coords.getNum();
    for (int i = 0; same && i < list.getNum(); i++)
        same = (list[i] == -1) == (coords[i] == -1);
    if (!same)
        std::fprintf(stderr, "iv_check: face set %d: %s (%d entries) does not run parallel to "
                     "coordIndex (%d entries)\n", face_set, what, list.getNum(), coords.getNum());
    return same;
}

// The material indices of an indexed binding; without a materialIndex list the coordinate
// indices select the materials of a per-vertex binding.
static bool check_materials(SoCallbackAction *action, const SoMFInt32 &materials,
                            const SoMFInt32 &coords, int n)
{
    SoMaterialBinding::Binding binding = action->getMaterialBinding();
    const int32_t count = SoLazyElement::getInstance(action->getState())->getNumDiffuse();
    const bool unset = materials.getNum() == 0 || (materials.getNum() == 1 && materials[0] == -1);
    if (binding == SoMaterialBinding::PER_VERTEX_INDEXED && unset)
        return check_list(coords, count, "coordIndex as materialIndex", n);
    if (binding == SoMaterialBinding::PER_FACE_INDEXED ||
        binding == SoMaterialBinding::PER_PART_INDEXED ||
        binding == SoMaterialBinding::PER_VERTEX_INDEXED)
        return check_list(materials, count, "materialIndex", n);
    return true;
}

static SoCallbackAction::Response check_face_set(void *data, SoCallbackAction *action,
                                                 const SoNode *node)
{
    FACE_SET_CHECK *check = static_cast<FACE_SET_CHECK *>(data);
    const SoIndexedFaceSet *faces = static_cast<const SoIndexedFaceSet *>(node);
    SoState *state = action->getState();
    int n = ++check->face_set;
    bool ok = check_list(faces->coordIndex, action->getNumCoordinates(), "coordIndex", n);
    ok &= check_list(faces->normalIndex, int32_t(action->getNumNormals()), "normalIndex", n);
    ok &= check_parallel(faces->normalIndex, faces->coordIndex, "normalIndex", n);
    // Without explicit texture coordinates Coin generates them and never reads the indices.
    if (SoTextureCoordinateElement::getType(state) == SoTextureCoordinateElement::EXPLICIT) {
        ok &= check_list(faces->textureCoordIndex, action->getNumTextureCoordinates(),
                         "textureCoordIndex", n);
        ok &= check_parallel(faces->textureCoordIndex, faces->coordIndex, "textureCoordIndex", n);
    }
    ok &= check_materials(action, faces->materialIndex, faces->coordIndex, n);
    if (!ok)
        check->bad_indices++;
    return SoCallbackAction::CONTINUE;
}

static SoCallbackAction::Response check_line_set(void *data, SoCallbackAction *action,
                                                 const SoNode *node)
{
    FACE_SET_CHECK *check = static_cast<FACE_SET_CHECK *>(data);
    const SoIndexedLineSet *lines = static_cast<const SoIndexedLineSet *>(node);
    int n = ++check->face_set;
    bool ok = check_list(lines->coordIndex, action->getNumCoordinates(), "coordIndex", n);
    ok &= check_materials(action, lines->materialIndex, lines->coordIndex, n);
    if (!ok)
        check->bad_indices++;
    return SoCallbackAction::CONTINUE;
}

// A point set draws the coordinates in effect, each with its own colour when bound per vertex.
static SoCallbackAction::Response check_point_set(void *data, SoCallbackAction *action,
                                                  const SoNode *)
{
    FACE_SET_CHECK *check = static_cast<FACE_SET_CHECK *>(data);
    int n = ++check->face_set;
    const int32_t points = action->getNumCoordinates();
    const int32_t colours = SoLazyElement::getInstance(action->getState())->getNumDiffuse();
    SoMaterialBinding::Binding binding = action->getMaterialBinding();
    if ((binding == SoMaterialBinding::PER_VERTEX || binding == SoMaterialBinding::PER_VERTEX_INDEXED) &&
        colours < points) {
        std::fprintf(stderr, "iv_check: face set %d: %d points with %d colours\n", n, points, colours);
        check->bad_indices++;
    }
    return SoCallbackAction::CONTINUE;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: iv_check scene.iv\n");
        return 2;
    }
    coin_reader::ERRORS errors = {"iv_check", true};
    coin_reader::start(&errors);
    SoSeparator *root = coin_reader::read_scene(errors, argv[1], true);
    if (!root)
        return 1;

    FACE_SET_CHECK check = {0, 0};
    SoCallbackAction action;
    action.addPreCallback(SoIndexedFaceSet::getClassTypeId(), check_face_set, &check);
    action.addPreCallback(SoIndexedLineSet::getClassTypeId(), check_line_set, &check);
    action.addPreCallback(SoPointSet::getClassTypeId(), check_point_set, &check);
    action.apply(root);
    root->unref();

    if (errors.count > 0 || check.bad_indices > 0) {
        std::fprintf(stderr, "iv_check: %s: %d read errors, %d face sets with bad indices\n",
                     argv[1], errors.count, check.bad_indices);
        return 1;
    }
    return 0;
}
