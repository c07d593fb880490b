// pdms: the polygon object store.
// An OBJECT owns growable tables of vertices, edges, normals, texture vertices, elements,
// materials, textures and group names. Entries are only ever appended and are referred to by
// their 0-based position, which never changes; a table may move when it grows, so only
// indices survive an add. Every message goes to standard error, gated by pdms_verbose.
#ifndef PDMS_PDMS_H
#define PDMS_PDMS_H

#include <cstddef>
#include <cstdint>

namespace pdms {

// ---------------------------------------------------------------------------------------------
// Records

typedef double MATRIX[16];  // 4 x 4 transform; the identity has 1 at 0, 5, 10 and 15

struct LINKED_LIST;
struct POLY_DATA;
struct TEX_MAP;

struct VERTEX {
    float   x, y, z;    // position
    float   w;          // weight, 1 when the file gives none; no output uses it
    int32_t material;   // material current when read, -1 for none
    int32_t group;      // group name current when read
    int32_t flags;      // vertex flag word
};

struct EDGE {
    int32_t      vert1, vert2;  // the two vertex indices the edge connects
    int32_t      nccw1, ncw2;   // two further edge values
    LINKED_LIST *ll;            // attached list or null
    int32_t      flags;         // edge flag word
};

struct TVERTEX {
    float u, v, w;  // texture coordinates; the writer outputs u and v
};

struct VECTOR {
    float x, y, z;
};

struct VERTEX_COLOR {
    float r, g, b;  // 0 to 1
};

// Element types
constexpr int32_t ELM_POLYGON = 1;  // f, fo
constexpr int32_t ELM_LINE    = 2;  // l
constexpr int32_t ELM_POINT   = 3;  // p

// Render flags of an element, from the reader's interpolation state
constexpr uint32_t RFLAG_C_INTERP = 0x20000000u;
constexpr uint32_t RFLAG_D_INTERP = 0x10000000u;
constexpr uint32_t RFLAG_BEVEL    = 0x08000000u;

struct ELEMENT {
    int32_t      type;      // ELM_POLYGON, ELM_LINE or ELM_POINT
    POLY_DATA   *poly;      // vertex data, owned by a stored polygon; null for lines and points
    LINKED_LIST *ll;        // attached list or null
    int32_t      material;  // index into materials, -1 for none
    int32_t      texture;   // index into textures, -1 for none
    int32_t      group;     // index into group_names
    char        *text;      // attached text or null
    int32_t      eflags;    // element flag word
    uint32_t     rflags;    // render flag word (RFLAG_...)
};

constexpr int32_t  MAX_VPE        = 512;          // most vertices a stored polygon keeps
constexpr uint32_t POLY_VNORMALS  = 0x04000000u;  // nlist holds one normal index per vertex

struct POLY_DATA {
    int32_t  nverts;    // number of vertices, at most MAX_VPE
    int32_t *vlist;     // nverts vertex indices
    int32_t *tvlist;    // nverts texture vertex indices, or null
    int32_t *nlist;     // nverts normal indices with POLY_VNORMALS, else one (the face normal); or null
    int32_t  smth_grp;  // smoothing group current when read
    uint32_t flags;     // POLY_VNORMALS; other bits are carried along
};

// Which colour terms of a material are in use
constexpr uint32_t ambient_on  = 0x80000000u;
constexpr uint32_t diffuse_on  = 0x40000000u;
constexpr uint32_t specular_on = 0x20000000u;

struct MATERIAL {
    char    *name;             // an entry holds a private copy of at most 79 characters
    float    ambient[3];       // Ka
    float    diffuse[3];       // Kd
    float    specular[3];      // Ks
    float    transmission[3];  // Tf
    float    spec_exponent;    // Ns
    float    dissolve;         // d; 1 is opaque
    float    refraction;       // Ni
    char    *aux_text;         // optional text; an entry holds a private copy
    int32_t  num_maps;         // records in maps
    TEX_MAP *maps;             // texture maps; an entry owns its copy, file names included
    uint32_t reserved;         // always zero
    uint32_t illum_flags;      // ambient_on, diffuse_on, specular_on
};

// Map kinds
enum : int32_t {
    MAP_KA = 0, MAP_KD, MAP_KS, MAP_D, MAP_NS, MAP_BUMP, MAP_DECAL,
    MAP_REFL_SPHERE, MAP_REFL_CUBE_FRONT, MAP_REFL_CUBE_BACK, MAP_REFL_CUBE_LEFT,
    MAP_REFL_CUBE_RIGHT, MAP_REFL_CUBE_TOP, MAP_REFL_CUBE_BOTTOM
};

struct TEX_MAP {
    int32_t  type;           // MAP_...
    char    *filename;       // image file name, owned by the list holding the record; or null
    float    base, gain;     // -mm
    float    origin[3];      // -o
    float    scale[3];       // -s
    uint32_t reserved_word;  // zero when made; never read, compared or copied
    uint8_t  reserved_byte;  // zero when made; copied and compared
};

struct TEXTURE {
    char    *name;      // an entry holds a private copy of at most 79 characters
    int32_t  num_maps;  // records in maps
    TEX_MAP *maps;      // an entry owns its copy
};

struct LINKED_LIST {
    LINKED_LIST *next;    // following node, null at the end
    intptr_t     value1;  // data words: an integer or a reference
    intptr_t     value2;
};

struct OBJECT {
    VERTEX   *verts;
    EDGE     *edges;
    VECTOR   *norms;
    TVERTEX  *tverts;
    ELEMENT  *elems;
    MATERIAL *materials;
    TEXTURE  *textures;
    char    **group_names;
    void     *spare_table;
    uint32_t  num_verts, num_edges, num_tverts, num_norms, num_elems;
    uint32_t  num_spare_a, num_materials, num_textures, num_spare_b, num_group_names;
    uint32_t  max_verts, max_edges, max_norms, max_tverts, max_elems;
    uint32_t  max_spare_a, max_materials, max_textures, max_spare_b, max_group_names;
    MATRIX    matrix;       // the identity at creation
    float     fparams[16];  // attribute values, copied by copy_object only
    int32_t   iparams[2];
    float     fparams2[6];
    int32_t   spare[3];
    float     fparams3[5];
    char      name[80];     // at most 79 characters
    int32_t   spare_i1;
    int32_t   spare_i2;
    char     *mtllib;       // material library path (heap copy) or null
    char     *maplib;       // texture map library path (heap copy) or null
};

// Only the capacities are read: they size the tables of a new object.
struct OBJ_SIZES {
    uint32_t num_verts, num_edges, num_tverts, num_norms, num_elems;
    uint32_t num_spare_a, num_materials, num_textures, num_spare_b, num_group_names;
    uint32_t max_verts, max_edges, max_norms, max_tverts, max_elems;
    uint32_t max_spare_a, max_materials, max_textures, max_spare_b, max_group_names;
};

struct BODY {
    int32_t  body_id;
    MATRIX   matrix;        // body_ident at creation
    float    fparams[16];   // 0 0 0 0 0 0 1 1 1 0 0 0 0 0 0 0 at creation
    int32_t  iparams[2];
    uint32_t num_children;  // entries in use in childlist
    uint32_t max_children;  // capacity of childlist
    BODY   **childlist;     // owned by the body; the children belong to the registry
    BODY    *parent;        // null for a root
};

// ---------------------------------------------------------------------------------------------
// Process-wide state

extern int32_t pdms_verbose;  // a message of level n is written when this is n or more
void set_pdms_verbose();      // level 1
void clear_pdms_verbose();    // level 0

// The level-1 messages that say why a run fails (an input that cannot be read, a malformed
// statement, an output that cannot be written, a material library that cannot be found) are
// also written at level 0 while failure reports are on. They are off at start.
extern int32_t pdms_failure_reports;
void set_pdms_failure_reports();
void clear_pdms_failure_reports();
inline bool pdms_failure_reported() { return pdms_verbose >= 1 || pdms_failure_reports != 0; }

// Every block alloc_object and alloc_body hand out, so that free_pdms can release them
extern OBJECT **object_base;
extern uint32_t num_object_base, max_objects_base;
extern BODY   **body_base;
extern uint32_t num_body_base, max_bodies_base;

// Every allocation of the store goes through these; pdms_free leaves pooled polygon storage to
// the release of its object. For tests: after `skip` more successful allocations the next
// `count` ones fail; pdms_fail_allocations(0, 0) turns failures off.
void *pdms_malloc(size_t size);
void *pdms_realloc(void *block, size_t size);
void  pdms_free(void *block);
void  pdms_fail_allocations(uint64_t skip, uint64_t count);

// A copy of at most max_len characters of text through pdms_malloc, or null.
char *pdms_copy_text(const char *text, size_t max_len);

// For the table growth and new pool blocks: has the system supply the pages of the size bytes at
// block now, in one request, rather than at one fault each when they are first written. Only a
// hint.
void  pdms_prefault(void *block, size_t size);

// A program that fills the store from one thread may have another ask for those pages while the
// filling goes on: with a handler installed, pdms_prefault hands each request to it instead, a
// growing table hands it, besides its new room, the room its block already holds after that, up
// to a megabyte ahead of the filling, and new pool blocks from 64 KiB on are handed to it as
// well. The handler must not touch the store; the storage it is told of may be moved or released
// before it gets to it. Null: no handler.
using pdms_prefault_handler = void (*)(void *block, size_t size);
void  pdms_set_prefault_handler(pdms_prefault_handler handler);
void  pdms_prefault_ahead(void *block, size_t size);  // to the handler only, if there is one

// Gives the system back the pages that obj's vertex, edge, texture vertex, normal and element
// tables hold past their capacity (asked for ahead of a growth that did not come), so that they
// take no memory until a later growth writes them. Nothing else changes.
void  pdms_release_spare_room(OBJECT *obj);

// For a program about to end: gives the system back the pages of the store's large blocks (the
// tables of a megabyte and more, and the pooled polygon storage) on several threads, where the
// end of the process would free them on one; with one processor, on the calling thread, while
// the program's other threads go on. With a small store it does nothing. Those blocks then read
// as zeros: the store is not to be used again, except to be freed, which then leaves on the heap
// what their records referred to.
void  pdms_discard_store();

// ---------------------------------------------------------------------------------------------
// Objects and geometry tables (gen_obj)
// Allocations return null on failure; adds return 1, or 0 when the table could not grow, and
// then nothing changes. Adds copy the caller's record; the new index is the count before.

OBJECT  *gen_object(const char *name, const OBJ_SIZES *sizes);
void     default_obj_sizes(OBJ_SIZES *sizes);
OBJECT  *alloc_object(uint32_t n);
VERTEX  *alloc_verts(uint32_t n);
EDGE    *alloc_edges(uint32_t n);
TVERTEX *alloc_tverts(uint32_t n);
VECTOR  *alloc_norms(uint32_t n);
int add_edge(OBJECT *obj, const EDGE *e);
// add_vert, add_tvert and add_normal in general: growing the table, and with the level-3 report.
// The three inline below take the common case at the caller: room in the table, no report.
int add_vert_general(OBJECT *obj, const VERTEX *v);
int add_tvert_general(OBJECT *obj, const TVERTEX *tv);
int add_normal_general(OBJECT *obj, const VECTOR *n);

inline int add_vert(OBJECT *obj, const VERTEX *v)
{
    if (obj->num_verts >= obj->max_verts || !obj->verts || pdms_verbose >= 3) [[unlikely]]
        return add_vert_general(obj, v);
    obj->verts[obj->num_verts++] = *v;
    return 1;
}

inline int add_tvert(OBJECT *obj, const TVERTEX *tv)
{
    if (obj->num_tverts >= obj->max_tverts || !obj->tverts || pdms_verbose >= 3) [[unlikely]]
        return add_tvert_general(obj, tv);
    obj->tverts[obj->num_tverts++] = *tv;
    return 1;
}

inline int add_normal(OBJECT *obj, const VECTOR *n)
{
    if (obj->num_norms >= obj->max_norms || !obj->norms || pdms_verbose >= 3) [[unlikely]]
        return add_normal_general(obj, n);
    obj->norms[obj->num_norms++] = *n;
    return 1;
}
int realloc_verts(OBJECT *obj);
int realloc_edges(OBJECT *obj);
int realloc_tverts(OBJECT *obj);
int realloc_norms(OBJECT *obj);

// Vertex colours (vert_colors), a table of their own beside the vertex table, copied and released
// with their object. add_vert_color gives an existing vertex its colour (again): 1, or 0 when
// the vertex is not in the table or memory ran out. get_vert_color: 1 with the colour, 0 when
// the vertex has none. get_vert_colors: the colour of every vertex up to the last one with a
// colour (white for those without), *count of them; null and 0 when no vertex has one.
int                 add_vert_color(OBJECT *obj, uint32_t vertex, const VERTEX_COLOR *color);
int                 get_vert_color(const OBJECT *obj, uint32_t vertex, VERTEX_COLOR *color);
uint32_t            num_vert_colors(const OBJECT *obj);  // vertices that have a colour
const VERTEX_COLOR *get_vert_colors(const OBJECT *obj, uint32_t *count);
void                pdms_drop_vert_colors(const OBJECT *obj);  // for the release; every object's when null

// Transforms (matrix)
extern const MATRIX ident;       // for objects
extern const MATRIX body_ident;  // for bodies
void copy_mat(MATRIX dst, const MATRIX src);

// ---------------------------------------------------------------------------------------------
// Elements and polygon data (elm_ops, poly_ops)
// A stored polygon owns a deep copy of its POLY_DATA; ll and text are kept by reference.

int        add_element(OBJECT *obj, const ELEMENT *e);  // 1, or 0 when the table cannot grow
// add_element of a polygon of e's other fields whose data are data: the stored copy, or null when
// the table cannot grow or the copy cannot be made (the element is kept without data then).
POLY_DATA *add_polygon_element(OBJECT *obj, const ELEMENT *e, const POLY_DATA *data);
ELEMENT   *alloc_elems(uint32_t n);
int        realloc_elems(OBJECT *obj);
POLY_DATA *add_poly_data(OBJECT *obj, const POLY_DATA *src);  // new copy, or null
int32_t   *add_int_list(int32_t count, const int32_t *src);   // new copy, or null
int32_t   *get_elm_vlist(const ELEMENT *e);
int32_t    get_elm_nv(const ELEMENT *e);
int32_t   *set_elm_vlist(ELEMENT *e, int32_t *vlist);
int32_t    set_elm_nv(ELEMENT *e, int32_t nverts);
void       elm_default(ELEMENT *e);
void       poly_default(ELEMENT *e);
int        elmdup(OBJECT *obj, uint32_t index);
int        elmcpy(ELEMENT *dst, const ELEMENT *src);  // 1, or 0 for a null argument
int        elmswap(ELEMENT *a, ELEMENT *b);

// Pooled polygon storage (poly_ops). add_element keeps each stored polygon's record and lists in
// large blocks that the object owns, not in heap blocks of their own (add_poly_data and
// add_int_list still give their caller heap blocks). Pooled storage is released with its object
// by free_obj or free_pdms; free_poly_data, free_elem and pdms_free leave a pooled record or list
// in place until then, and pdms_realloc gives the caller a heap copy of one.
POLY_DATA *add_obj_poly_data(OBJECT *obj, const POLY_DATA *src);  // copy held by obj, or null
int32_t   *alloc_obj_int_list(OBJECT *obj, int32_t count);        // room held by obj, or null; no message

// Lists of count entries, up to max_lists of them, placed where that many calls of
// alloc_obj_int_list would place them, but only as far as one block reaches: a full block is
// followed by a new one where alloc_obj_int_list would start it. The lists lie stride bytes apart from first; taken is
// 0 when the new block could not be had.
struct INT_LIST_RUN {
    int32_t *first;
    size_t   stride;
    uint32_t taken;
};
INT_LIST_RUN alloc_obj_int_lists(OBJECT *obj, int32_t count, uint32_t max_lists);

// For the allocation seam and the release: how many bytes from block on may be read when it lies
// in obj's pooled storage (any object's when obj is null), else 0; and the release of obj's
// pooled storage (every object's when obj is null).
size_t pdms_pooled_room(const OBJECT *obj, const void *block);
void   pdms_drop_pool(const OBJECT *obj);

// Three-way comparisons: 0 equal, 1 first greater, -1 otherwise
int pdms_int_cmp(const void *a, const void *b);
int pdms_double_cmp(const void *a, const void *b);
int elm_double_cmp(const ELEMENT *a, const ELEMENT *b);

// Vertex lists of lines and points (elm_verts). add_element keeps no vertex data for a line or
// point; these keep its vertex list, at most MAX_VPE of them, beside the element table. The
// lists are copied by copy_object and released with their object by free_obj and free_pdms.
// add_elm_verts returns 1, or 0 when element index is not a line or point, already has a list,
// or memory ran out. get_elm_verts returns the list's length and sets *vlist, or 0 and null.
int     add_elm_verts(OBJECT *obj, uint32_t index, int32_t count, const int32_t *vlist);
int32_t get_elm_verts(const OBJECT *obj, uint32_t index, const int32_t **vlist);
uint32_t num_elm_verts(const OBJECT *obj);  // elements that have a list
void    pdms_drop_elm_verts(const OBJECT *obj);  // for the release; every object's when null

// ---------------------------------------------------------------------------------------------
// Group names
// A name is found as the first entry that holds each of its words; 0 for a null or empty name,
// -1 when nothing could be stored.

int    add_group_name(OBJECT *obj, const char *name);
char **alloc_group_names(uint32_t n);
int    realloc_group_names(OBJECT *obj);
int    compare_groups(const OBJECT *obj, int32_t a, int32_t b);  // 0 same, 1 share a word, -1
int    elmcmpgroups(const OBJECT *obj, const ELEMENT *a, const ELEMENT *b);
int    elm_add_group(OBJECT *obj, uint32_t index, const char *name);

// ---------------------------------------------------------------------------------------------
// Materials (mtl_ops)
// Adds and loads return the entry's index, or -1 on failure.

int       add_material(OBJECT *obj, const MATERIAL *m);   // matching entry, or a new one
int       load_material(OBJECT *obj, const MATERIAL *m);  // overwrites the entry of that name
MATERIAL *alloc_materials(uint32_t n);
int       realloc_materials(OBJECT *obj);
int       mtlcmp(const MATERIAL *m, const MATERIAL *entry);  // 0 match, -1
void      mtl_default(MATERIAL *m);
int       get_mtl_index(const OBJECT *obj, const char *name);
int       mtlcpy(MATERIAL *dst, const MATERIAL *src);
int       mtlswap(MATERIAL *a, MATERIAL *b);
int       add_mtl_group(OBJECT *obj, uint32_t index);

// For the release: forgets the name index kept for obj's materials, or for every object's when
// obj is null, since the address of a released object may be handed out again.
void pdms_drop_mtl_index(const OBJECT *obj);

// ---------------------------------------------------------------------------------------------
// Textures and texture maps (tex_ops)

int      add_texture(OBJECT *obj, const TEXTURE *t);
int      load_texture(OBJECT *obj, const TEXTURE *t);
TEXTURE *alloc_textures(uint32_t n);
int      realloc_textures(OBJECT *obj);
int      texcmp(const TEXTURE *t, const TEXTURE *entry);  // 0 match, -1
int      get_tex_index(const OBJECT *obj, const char *name);
TEX_MAP *add_tex_maps(int32_t count, const TEX_MAP *maps);  // deep copy, or null
void     free_tex_maps(TEX_MAP *maps, int32_t count);           // the list and its file names
TEX_MAP *alloc_tex_maps(uint32_t n);
int      tex_map_cmp(const TEX_MAP *a, const TEX_MAP *b);  // 1 equal, -1 different, 0 null
int      tex_map_cpy(TEX_MAP *dst, const TEX_MAP *src);

// ---------------------------------------------------------------------------------------------
// Bodies, copies and release (gen_obj)

BODY   *gen_body(int32_t id, uint32_t n);
BODY   *alloc_body(uint32_t n);
BODY  **alloc_childlist(uint32_t n);
int     add_child(BODY *parent, BODY *child);
BODY   *gen_child(BODY *parent, int32_t id, uint32_t n);
int     realloc_children(BODY *body);
BODY   *copy_body(BODY *dst, const BODY *src);        // a new body when dst is null
OBJECT *copy_object(OBJECT *dst, const OBJECT *src);  // a new object when dst is null
void    free_elem(ELEMENT *e);                        // its POLY_DATA and lists, ll, text; clears them
void    free_poly_data(POLY_DATA *p);                 // its three lists, not the record; clears them
void    free_obj(OBJECT *obj);                        // its tables and all they hold; leaves it empty
void    free_pdms();                                  // every object and body; the store is empty again
int     stor_env(const char *name, int32_t *result);  // 1 when the variable is set

// ---------------------------------------------------------------------------------------------
// Linked lists (linked_ops)

LINKED_LIST *alloc_ll(uint32_t count);
LINKED_LIST *realloc_ll(LINKED_LIST *table, int32_t count);
LINKED_LIST *insert_ll(LINKED_LIST *list, intptr_t value1, intptr_t value2);  // new first node
LINKED_LIST *append_ll(LINKED_LIST *list, intptr_t value1, intptr_t value2);  // new last node
void         free_ll(LINKED_LIST *list);

// ---------------------------------------------------------------------------------------------
// Face normals (norm_ops) and vectors (vector_ops)

// The two passes give every polygon without vertex normals its normals and return the number of
// normals afterwards, negated when memory ran out (the polygons from there on keep what they had).
// gen_single_normals appends one face normal per polygon, in table order. gen_smooth_normals
// shades smooth within smoothing groups: a polygon of group 0 keeps its face normal (with
// one_surface, every polygon counts as group 1). For each pair of vertex and group, the
// normalised sum of the unnormalised face normals of the group's polygons at that vertex is
// appended, in the order the pairs are first used (polygons in table order, corners in list
// order); a corner whose sum has no direction takes its polygon's face normal. The face normals
// follow, one per polygon that uses one, in table order. Smoothed polygons get one normal index
// per corner and POLY_VNORMALS.
int    gen_single_normals(OBJECT *obj);
// The same, telling besides the most corners a polygon of obj has (0 without polygons), read on
// the way; -1 where the pass did not read every polygon or memory ran out.
int    gen_single_normals(OBJECT *obj, int32_t *most_corners);
// The passes compute the normals of large objects on several threads, with the same result: after
// this call, of objects from min_elems elements on (0: the usual threshold), on at most threads
// threads (0: one per processor, up to eight).
void   set_parallel_normals(uint32_t min_elems, int threads = 0);
int    gen_smooth_normals(OBJECT *obj, int one_surface);
double calc_normal(const OBJECT *obj, const ELEMENT *e, VECTOR *normal);
double calc_norm(const int32_t *vlist, int32_t count, const VERTEX *verts, VECTOR *normal);
double normalize_vector(VECTOR *v);
double dot_prod(const VECTOR *a, const VECTOR *b);
void   vector_default(VECTOR *v);
void   set_plane_eq(const VECTOR *point, const VECTOR *normal, float plane[4]);

}  // namespace pdms

#endif
