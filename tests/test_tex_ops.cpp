// The texture table and texture map lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdms/pdms.h"
#include "store_test.h"

using namespace pdms;

namespace {

using store_test::Level;

// Room for exactly 25 textures: add_texture's growth test fills these slots and expects the 26th
// entry to double the table to 50.
OBJECT *new_object()
{
    OBJ_SIZES sizes{};
    sizes.max_textures = 25;
    return gen_object(nullptr, &sizes);
}

// The file name points at a string literal, so a map from here must never have its filename freed;
// only copies made by the store own theirs. Reserved_word is 0 and reserved_byte is 4, which lets
// the comparison cases change either one to a different value.
TEX_MAP base_map()
{
    return TEX_MAP{MAP_KD, const_cast<char *>("wood.rgb"), 0.5f, 2.0f, {0.1f, 0.2f, 0.3f}, {1, 2, 3}, 0, 4};
}

// Borrows both name and maps without copying, so the caller's string and array must outlive the
// returned TEXTURE.
TEXTURE texture(const char *name, int32_t num_maps = 0, TEX_MAP *maps = nullptr)
{
    return TEXTURE{const_cast<char *>(name), num_maps, maps};
}

}  // namespace

// tex_map_cmp returns 1 for equal, -1 for different and 0 when a map pointer is null, so its
// result can't be read like strcmp's.
TEST(tex_map_cmp, every_field_but_reserved_word)
{
    struct Case { const char *title; void (*change)(TEX_MAP &); int expected; };
    // Each case changes one field of a fresh copy, so a failure points to that field alone. The
    // static array gives the same text at another address, which a comparison of pointers would
    // call different.
    const Case cases[] = {
        {"equal", [](TEX_MAP &) {}, 1},
        {"reserved_word", [](TEX_MAP &m) { m.reserved_word = 99; }, 1},
        {"same file name in other storage", [](TEX_MAP &m) { static char other[] = "wood.rgb"; m.filename = other; }, 1},
        {"type", [](TEX_MAP &m) { m.type = MAP_KA; }, -1},
        {"file name", [](TEX_MAP &m) { m.filename = const_cast<char *>("oak.rgb"); }, -1},
        {"no file name", [](TEX_MAP &m) { m.filename = nullptr; }, -1},
        {"base", [](TEX_MAP &m) { m.base = 0.25f; }, -1},
        {"gain", [](TEX_MAP &m) { m.gain = 1.0f; }, -1},
        {"origin w", [](TEX_MAP &m) { m.origin[2] = 0.0f; }, -1},
        {"scale u", [](TEX_MAP &m) { m.scale[0] = 5.0f; }, -1},
        {"reserved_byte", [](TEX_MAP &m) { m.reserved_byte = 0; }, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        TEX_MAP a = base_map(), b = base_map();
        c.change(b);
        EXPECT_EQ(tex_map_cmp(&a, &b), c.expected);
        // Swapped arguments must give the same answer: the result says only whether the maps
        // differ, not which comes first.
        EXPECT_EQ(tex_map_cmp(&b, &a), c.expected);
    }
    TEX_MAP a = base_map(), b = base_map();
    a.filename = b.filename = nullptr;
    EXPECT_EQ(tex_map_cmp(&a, &b), 1);  // both without a file name
    EXPECT_EQ(tex_map_cmp(&a, nullptr), 0);
}

// Here 0 means equal, the opposite of tex_map_cmp's 1. A missing name on one side counts as a
// match, so names decide only when both are present.
TEST(texcmp, names_and_maps)
{
    // The two lists differ only in their second map, so a comparison that stopped after the first
    // would wrongly report them equal.
    TEX_MAP m1[] = {base_map(), base_map()}, m2[] = {base_map(), base_map()};
    m2[1].type = MAP_BUMP;
    struct Case { const char *title; TEXTURE a, b; int expected; };
    const Case cases[] = {
        {"same name, no maps", texture("wood"), texture("wood"), 0},
        {"other name", texture("wood"), texture("oak"), -1},
        {"no name on one side", texture(nullptr), texture("oak"), 0},
        {"map counts differ", texture("wood", 2, m1), texture("wood", 1, m1), -1},
        {"equal maps", texture("wood", 2, m1), texture("wood", 2, m1), 0},
        {"second map differs", texture("wood", 2, m1), texture("wood", 2, m2), -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(texcmp(&c.a, &c.b), c.expected);
    }
}

TEST(add_tex_maps, deep_copy)
{
    TEX_MAP src[] = {base_map(), base_map()};
    // With one name missing, copying the list takes two allocations, the list and "wood.rgb",
    // which are the two failure points tried below.
    src[1].filename = nullptr;
    src[0].reserved_word = 77;
    TEX_MAP *copy = add_tex_maps(2, src);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy[0].filename, src[0].filename);
    EXPECT_STREQ(copy[0].filename, "wood.rgb");
    EXPECT_EQ(copy[1].filename, nullptr);
    // The copy drops reserved_word (77 becomes 0), yet still compares equal because tex_map_cmp
    // ignores that field.
    EXPECT_EQ(copy[0].reserved_word, 0u);
    EXPECT_EQ(tex_map_cmp(&copy[0], &src[0]), 1);
    EXPECT_EQ(tex_map_cmp(&copy[1], &src[1]), 1);
    // The name goes first, since the list holds the only pointer to it.
    pdms_free(copy[0].filename);
    pdms_free(copy);

    Level level(0);
    for (uint64_t skip : {0, 1}) {  // the list, the file name
        // Lets skip allocations succeed, then fails one: 0 hits the list, 1 hits the file name.
        pdms_fail_allocations(skip, 1);
        EXPECT_EQ(add_tex_maps(2, src), nullptr);
    }
}

TEST(add_texture, matching_names_and_growth)
{
    Level level(1);
    OBJECT *obj = new_object();
    TEXTURE unnamed = texture(nullptr);
    EXPECT_EQ(add_texture(obj, &unnamed), 0);
    EXPECT_STREQ(obj->textures[0].name, "t0");
    // A second unnamed texture matches entry 0 instead of becoming a new one, so the next name
    // added gets index 1.
    EXPECT_EQ(add_texture(obj, &unnamed), 0);

    std::vector<std::string> names;
    for (int i = 1; i <= 25; i++) names.push_back("tex" + std::to_string(i));
    testing::internal::CaptureStderr();
    // Adds 24 of the 25 names. With "t0" the table holds 25 entries, exactly full, and the empty
    // stderr shows it has not grown yet. Name "texN" sits at index N.
    for (int i = 1; i < 25; i++) {
        TEXTURE t = texture(names[i - 1].c_str());
        ASSERT_EQ(add_texture(obj, &t), i);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // A full table grows before it is searched.
    TEXTURE again = texture("tex3");
    testing::internal::CaptureStderr();
    EXPECT_EQ(add_texture(obj, &again), 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "REALLOC: added more textures storage (50 new max)\n");
    EXPECT_EQ(obj->max_textures, 50u);
    // "tex25" was held back above; it takes index 25, the first slot beyond the old capacity.
    TEXTURE last = texture(names[24].c_str());
    EXPECT_EQ(add_texture(obj, &last), 25);

    // Stored names are cut to 79 characters, so the 100-character name is found afterwards by its
    // shortened form.
    std::string long_name(100, 'l');
    TEX_MAP maps[] = {base_map()};
    TEXTURE longer = texture(long_name.c_str(), 1, maps);
    EXPECT_EQ(add_texture(obj, &longer), 26);
    EXPECT_EQ(std::string(obj->textures[26].name), std::string(79, 'l'));
    EXPECT_NE(obj->textures[26].maps, maps);
    EXPECT_EQ(get_tex_index(obj, std::string(79, 'l').c_str()), 26);

    testing::internal::CaptureStderr();
    EXPECT_EQ(add_texture(nullptr, &last), -1);
    EXPECT_EQ(add_texture(obj, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "add_texture: ERROR : passed NULL object pointer\n"
              "add_texture: ERROR : passed NULL texture pointer\n");
}

// Adding this texture allocates three times, in order: its name, its map list, the map's file
// name. Each case fails one of them.
TEST(add_texture, failures_add_nothing)
{
    Level level(1);
    OBJECT *obj = new_object();
    TEX_MAP maps[] = {base_map()};
    TEXTURE t = texture("wood", 1, maps);
    struct Case { uint64_t skip; const char *message; };
    const Case cases[] = {
        {0, "ERROR: out of memory ... trying to add texture name\n"},
        {1, "ERROR: out of memory ... trying to add 1 texture maps\n"},
        {2, "ERROR: out of memory ... trying to add texture map file name <wood.rgb>\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.skip);
        pdms_fail_allocations(c.skip, 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(add_texture(obj, &t), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        // The count must stay 0 after each failure, also because the next case starts from the
        // same object.
        EXPECT_EQ(obj->num_textures, 0u);
    }
}

TEST(load_texture, reuses_or_replaces_the_list)
{
    OBJECT *obj = new_object();
    TEX_MAP five[5] = {base_map(), base_map(), base_map(), base_map(), base_map()};
    TEX_MAP three[3] = {base_map(), base_map(), base_map()};
    three[1].filename = const_cast<char *>("stone.rgb");
    three[2].filename = nullptr;
    TEXTURE wide = texture("wall", 5, five), narrow = texture("wall", 3, three), one = texture("floor", 1, five);
    ASSERT_EQ(add_texture(obj, &wide), 0);
    ASSERT_EQ(add_texture(obj, &one), 1);

    // Kept to tell reuse from replacement: going from five maps to three must leave both the list
    // and the name at the same addresses.
    TEX_MAP *list = obj->textures[0].maps;
    char *name = obj->textures[0].name;
    EXPECT_EQ(load_texture(obj, &narrow), 0);
    EXPECT_EQ(obj->textures[0].maps, list);
    EXPECT_EQ(obj->textures[0].name, name);
    ASSERT_EQ(obj->textures[0].num_maps, 3);
    EXPECT_STREQ(obj->textures[0].maps[1].filename, "stone.rgb");
    EXPECT_EQ(obj->textures[0].maps[2].filename, nullptr);
    EXPECT_EQ(texcmp(&narrow, &obj->textures[0]), 0);

    // "floor" holds one map, so three do not fit in its list; only the resulting content is
    // checked, not the address.
    TEXTURE floor3 = texture("floor", 3, three);
    EXPECT_EQ(load_texture(obj, &floor3), 1);
    ASSERT_EQ(obj->textures[1].num_maps, 3);
    EXPECT_EQ(texcmp(&floor3, &obj->textures[1]), 0);

    // A name not in the table is added, here at index 2 after "wall" and "floor".
    TEXTURE fresh = texture("new");
    EXPECT_EQ(load_texture(obj, &fresh), 2);
    EXPECT_EQ(get_tex_index(obj, "new"), 2);
    EXPECT_EQ(get_tex_index(obj, "none"), -1);

    Level level(1);
    // The list was first made for five maps but now counts three, and loading five asks for a new
    // allocation: the earlier size is not remembered.
    TEXTURE wall5 = texture("wall", 5, five);
    pdms_fail_allocations(0, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(load_texture(obj, &wall5), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: out of memory ... trying to add 5 texture maps\n"
              "load_texture: ERROR: out of memory: trying to allocate texture map list\n");
    // The failed load leaves the old list and its count in place, so the entry stays usable.
    EXPECT_EQ(obj->textures[0].num_maps, 3);
    EXPECT_EQ(obj->textures[0].maps, list);
}

// tex_map_cpy returns 1 on success and 0 on failure, including a null destination.
TEST(tex_map_cpy, copies_the_file_name)
{
    TEX_MAP src = base_map(), dst{};
    EXPECT_EQ(tex_map_cpy(&dst, &src), 1);
    EXPECT_NE(dst.filename, src.filename);
    EXPECT_EQ(tex_map_cmp(&dst, &src), 1);
    pdms_free(dst.filename);

    Level level(1);
    TEX_MAP other{};
    // A type unlike the source's MAP_KD, so a copy that changed fields before its allocation
    // failed would show.
    other.type = MAP_BUMP;
    pdms_fail_allocations(0, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(tex_map_cpy(&other, &src), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: tex_map_cpy: cannot allocate space for filename\n");
    EXPECT_EQ(other.filename, nullptr);
    EXPECT_EQ(other.type, MAP_BUMP);
    EXPECT_EQ(tex_map_cpy(nullptr, &src), 0);
}
