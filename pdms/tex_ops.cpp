// The texture table and texture map lists.
#include "pdms/pdms.h"

#include <cstdio>
#include <cstring>

namespace pdms {

constexpr size_t NAME_MAX_CHARS = 79;  // the longest name a table entry keeps
// Entries added to the table's capacity each time realloc_textures runs.
constexpr uint32_t TEXTURE_STEP = 25;

// Clears each pointer after freeing it, because load_texture may keep the list with a smaller
// num_maps and the slots past that count must not hold freed names. A null list is skipped, so an
// entry without maps can be passed as it is.
static void release_filenames(TEX_MAP *maps, int32_t count)
{
    for (int32_t i = 0; maps && i < count; i++) {
        pdms_free(maps[i].filename);
        maps[i].filename = nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Texture maps

TEX_MAP *alloc_tex_maps(uint32_t n)
{
    // n is widened before the multiplication, so the byte count is worked out in size_t and not in
    // 32 bits.
    TEX_MAP *maps = static_cast<TEX_MAP *>(pdms_malloc(size_t(n) * sizeof(TEX_MAP)));
    if (!maps && pdms_verbose >= 3) std::fprintf(stderr, "ALLOC_TEX_MAPS: insufficient memory for %u texture maps\n", n);
    return maps;
}

// Everything of a map but its file name and reserved_word.
static void copy_map_values(TEX_MAP *dst, const TEX_MAP *src)
{
    dst->type = src->type;
    dst->base = src->base;
    dst->gain = src->gain;
    std::memcpy(dst->origin, src->origin, sizeof dst->origin);
    std::memcpy(dst->scale, src->scale, sizeof dst->scale);
    dst->reserved_byte = src->reserved_byte;
}

// Makes a deep copy: the new list has its own file names, so the caller keeps ownership of maps
// and must release the result with free_tex_maps. Null means either nothing to copy or no memory,
// so callers such as add_texture check for an empty list beforehand.
TEX_MAP *add_tex_maps(int32_t count, const TEX_MAP *maps)
{
    if (count <= 0 || !maps) return nullptr;
    TEX_MAP *list = alloc_tex_maps(uint32_t(count));
    if (!list) {
        if (pdms_verbose >= 1) std::fprintf(stderr, "ERROR: out of memory ... trying to add %d texture maps\n", count);
        return nullptr;
    }
    for (int32_t i = 0; i < count; i++) {
        copy_map_values(&list[i], &maps[i]);
        // copy_map_values skips these two fields, so they are set here; the null filename stands
        // for a source map that has none.
        list[i].reserved_word = 0;
        list[i].filename = nullptr;
        if (maps[i].filename && !(list[i].filename = pdms_copy_text(maps[i].filename, SIZE_MAX))) {
            if (pdms_verbose >= 1)
                std::fprintf(stderr, "ERROR: out of memory ... trying to add texture map file name <%s>\n",
                             maps[i].filename);
            // Map i got no name, so only the i maps before it are released along with the list: a
            // failure at i = 2 frees names 0 and 1.
            free_tex_maps(list, i);
            return nullptr;
        }
    }
    return list;
}

// count must cover only maps whose filename has been set, since each of those pointers is read and
// freed before the list itself.
void free_tex_maps(TEX_MAP *maps, int32_t count)
{
    for (int32_t i = 0; maps && i < count; i++) pdms_free(maps[i].filename);
    pdms_free(maps);
}

// Unlike strcmp, returns 1 for equal maps, -1 for different ones and 0 when a pointer is null.
// reserved_word takes no part in the comparison.
int tex_map_cmp(const TEX_MAP *a, const TEX_MAP *b)
{
    if (!a || !b) {
        if (pdms_verbose >= 2) std::fprintf(stderr, "tex_map_cmp: WARNING: NULL texture map pointer\n");
        return 0;
    }
    // Two maps without a file name agree on this point; a name on one side only is a difference.
    if (a->filename && b->filename) {
        if (std::strcmp(a->filename, b->filename) != 0) return -1;
    } else if (a->filename || b->filename) {
        return -1;
    }
    if (a->type != b->type || a->base != b->base || a->gain != b->gain) return -1;
    for (int i = 0; i < 3; i++)
        if (a->origin[i] != b->origin[i]) return -1;
    for (int i = 0; i < 3; i++)
        if (a->scale[i] != b->scale[i]) return -1;
    if (a->reserved_byte != b->reserved_byte) return -1;
    return 1;
}

// The destination's previous file name is left alone: it may not be a name this store made.
int tex_map_cpy(TEX_MAP *dst, const TEX_MAP *src)
{
    if (!dst || !src) {
        if (pdms_verbose >= 2) std::fprintf(stderr, "tex_map_cpy: WARNING: NULL texture map pointer\n");
        return 0;
    }
    // src must be a different map from dst, because its filename is read only after this one is
    // cleared. If the copy then fails, dst has a null filename and its other values are untouched.
    dst->filename = nullptr;
    if (src->filename && !(dst->filename = pdms_copy_text(src->filename, SIZE_MAX))) {
        if (pdms_verbose >= 1) std::fprintf(stderr, "ERROR: tex_map_cpy: cannot allocate space for filename\n");
        return 0;
    }
    copy_map_values(dst, src);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// The texture table

TEXTURE *alloc_textures(uint32_t n)
{
    TEXTURE *table = static_cast<TEXTURE *>(pdms_malloc(size_t(n) * sizeof(TEXTURE)));
    if (!table && pdms_verbose >= 3) std::fprintf(stderr, "ALLOC_TEXTURES: insufficient memory for %u textures\n", n);
    return table;
}

// Makes room for TEXTURE_STEP more entries, or makes the first table when obj has none. The
// object's pointer and capacity change only on success. Growth may move the table, so pointers to
// its entries must be taken again afterwards.
int realloc_textures(OBJECT *obj)
{
    if (pdms_verbose >= 3)
        std::fprintf(stderr, "REALLOC: texture %u exceeded texture table storage\n", obj->num_textures);
    // A capacity of 50 becomes 75. One above UINT32_MAX - 25 would wrap, so cap becomes 0, which
    // skips the allocation and ends in the failure return below.
    uint32_t cap = obj->max_textures > UINT32_MAX - TEXTURE_STEP ? 0 : obj->max_textures + TEXTURE_STEP;
    TEXTURE *table = nullptr;
    if (cap) {
        table = obj->textures ? static_cast<TEXTURE *>(pdms_realloc(obj->textures, size_t(cap) * sizeof(TEXTURE)))
                              : alloc_textures(cap);
    }
    if (!table) {
        if (pdms_verbose >= 1) std::fprintf(stderr, "REALLOC: could not reallocate memory for %d texture", int(cap));
        return 0;
    }
    obj->textures = table;
    obj->max_textures = cap;
    if (pdms_verbose >= 1) std::fprintf(stderr, "REALLOC: added more textures storage (%d new max)\n", int(cap));
    return 1;
}

// Returns 0 for a match and -1 otherwise. Names are compared only when both are present, so an
// unnamed texture matches any entry with equal maps.
int texcmp(const TEXTURE *t, const TEXTURE *entry)
{
    if (!t || !entry) return -1;
    if (t->name && entry->name && std::strcmp(t->name, entry->name) != 0) return -1;
    if (t->num_maps != entry->num_maps) return -1;
    if (t->num_maps <= 0) return 0;
    for (int32_t i = 0; i < t->num_maps; i++) {
        const TEX_MAP *a = t->maps ? &t->maps[i] : nullptr;
        const TEX_MAP *b = entry->maps ? &entry->maps[i] : nullptr;
        // Only -1 counts as a difference; the 0 that tex_map_cmp gives for a null pointer does
        // not.
        if (tex_map_cmp(a, b) == -1) return -1;
    }
    return 0;
}

// Returns the index of a matching entry or of the new one, and -1 on failure. t must not point
// into obj's own table, which may move before t is read.
int add_texture(OBJECT *obj, const TEXTURE *t)
{
    if (!obj || !t) {
        if (pdms_verbose >= 1)
            std::fprintf(stderr, !obj ? "add_texture: ERROR : passed NULL object pointer\n"
                                      : "add_texture: ERROR : passed NULL texture pointer\n");
        return -1;
    }
    if ((obj->num_textures >= obj->max_textures || !obj->textures) && !realloc_textures(obj)) {
        if (pdms_verbose >= 1) std::fprintf(stderr, "add_texture: ERROR : cannot reallocate textures\n");
        return -1;
    }
    for (uint32_t k = 0; k < obj->num_textures; k++)
        if (texcmp(t, &obj->textures[k]) == 0) return int(k);

    uint32_t index = obj->num_textures;
    // Sixteen bytes hold the longest generated name, "t4294967295", with its terminator.
    char generated[16];
    const char *name = t->name;
    if (!name) {
        std::snprintf(generated, sizeof generated, "t%u", index);
        name = generated;
        if (pdms_verbose >= 3) std::fprintf(stderr, "add_texture: unnamed texture %u named %s\n", index, name);
    } else if (pdms_verbose >= 3) {
        std::fprintf(stderr, "add_texture: adding texture %u named %s\n", index, name);
    }
    char *copy = pdms_copy_text(name, NAME_MAX_CHARS);
    if (!copy) {
        if (pdms_verbose >= 1) std::fprintf(stderr, "ERROR: out of memory ... trying to add texture name\n");
        return -1;
    }
    if (pdms_verbose >= 3) std::fprintf(stderr, "add_texture: texture %u stored as %s\n", index, copy);

    // The slot lies past num_textures, so it is not part of the table until the count goes up at
    // the end. A failure before that only has to free the name copy, and the slot is filled again
    // by the next addition.
    TEXTURE *entry = &obj->textures[index];
    entry->num_maps = 0;
    entry->maps = nullptr;
    if (t->num_maps > 0 && t->maps) {
        if (!(entry->maps = add_tex_maps(t->num_maps, t->maps))) {
            pdms_free(copy);
            return -1;
        }
        entry->num_maps = t->num_maps;
    }
    entry->name = copy;
    obj->num_textures++;
    return int(index);
}

// Gives the lowest index with that name. Names need not be unique, as add_texture appends a
// texture whose name is known but whose maps differ.
int get_tex_index(const OBJECT *obj, const char *name)
{
    if (!obj || !name || !obj->textures) return -1;
    for (uint32_t k = 0; k < obj->num_textures; k++)
        if (obj->textures[k].name && std::strcmp(obj->textures[k].name, name) == 0) return int(k);
    return -1;
}

// Replaces the maps of the first entry with t's name and keeps its index, so indices already
// handed out still lead to that name. A texture with no name or an unknown one goes to
// add_texture, which also deals with null arguments.
int load_texture(OBJECT *obj, const TEXTURE *t)
{
    if (!obj || !t || !t->name || !*t->name) return add_texture(obj, t);
    int k = get_tex_index(obj, t->name);
    if (k < 0) return add_texture(obj, t);

    TEXTURE *entry = &obj->textures[k];
    // A positive num_maps without a list counts as no maps, and the entry then ends with num_maps
    // 0.
    int32_t count = t->num_maps > 0 && t->maps ? t->num_maps : 0;

    // Copy everything first, so that a failure leaves the entry as it was.
    TEX_MAP *fresh = nullptr;
    if (count > 0 && !(fresh = add_tex_maps(count, t->maps))) {
        if (pdms_verbose >= 1)
            std::fprintf(stderr, "load_texture: ERROR: out of memory: trying to allocate texture map list\n");
        return -1;
    }

    // num_maps is the only record of the list's size. A list of 5 reused for 2 maps counts as 2
    // from then on, so a later load of 4 takes the other branch and gets a new list.
    if (entry->maps && entry->num_maps >= count) {
        // The entry's list has room: it is reused, and its old file names are released.
        release_filenames(entry->maps, entry->num_maps);
        for (int32_t i = 0; i < count; i++) {
            copy_map_values(&entry->maps[i], &fresh[i]);
            entry->maps[i].filename = fresh[i].filename;
        }
        // The file names now belong to the entry, so only the array is freed; free_tex_maps would
        // release the names too.
        pdms_free(fresh);
    } else {
        release_filenames(entry->maps, entry->num_maps);
        pdms_free(entry->maps);
        entry->maps = fresh;
    }
    entry->num_maps = count;
    return k;
}

}  // namespace pdms
