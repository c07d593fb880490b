// The material table.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "pdms/pdms.h"
#include "store_test.h"

using namespace pdms;

namespace {

using store_test::Level;

// Sizes not set here stay zero through the braces. The material capacity is a parameter so that a
// test can reach a full table quickly: with 1, the second add already has to grow it.
OBJECT *new_object(uint32_t max_materials = 25)
{
    OBJ_SIZES sizes{};
    sizes.max_elems = 10;
    sizes.max_materials = max_materials;
    sizes.max_group_names = 100;
    return gen_object(nullptr, &sizes);
}

// The OBJ reader's usemtl template.
MATERIAL usemtl(const char *name)
{
    MATERIAL m;
    mtl_default(&m);
    // The record only borrows the caller's string, so that string must outlive the record. Entries
    // in the table get a copy of their own.
    m.name = const_cast<char *>(name);
    m.aux_text = nullptr;
    // mtl_default leaves num_maps as it finds it, so without this line the count would be
    // indeterminate when the record is handed to the table.
    m.num_maps = 0;
    m.maps = nullptr;
    for (int i = 0; i < 3; i++) {
        m.ambient[i] = 0.2f;
        m.diffuse[i] = 0.8f;
    }
    m.illum_flags = ambient_on | diffuse_on;
    return m;
}

// The file name is borrowed, not copied, and may be null for a map that has no file.
TEX_MAP map(int32_t type, const char *file)
{
    return TEX_MAP{type, const_cast<char *>(file), 0.0f, 1.0f, {0, 0, 0}, {1, 1, 1}, 0, 0};
}

}  // namespace

TEST(add_material, matching_and_names)
{
    OBJECT *obj = new_object();
    // blue goes in first so that red lands at 1. A match on red then cannot be confused with index
    // 0, which an unnamed record gets.
    MATERIAL red = usemtl("red"), blue = usemtl("blue");
    EXPECT_EQ(add_material(obj, &blue), 0);
    EXPECT_EQ(add_material(obj, &red), 1);
    // The changed colour makes a match visible: the call still returns 1, and the entry keeps the
    // 0.8 of the first add instead of taking 0.5.
    red.diffuse[0] = 0.5f;
    EXPECT_EQ(add_material(obj, &red), 1);  // same name: nothing changes
    EXPECT_EQ(obj->materials[1].diffuse[0], 0.8f);
    // A different pointer with equal text shows that the table holds its own copy of the name.
    EXPECT_NE(obj->materials[1].name, red.name);
    EXPECT_STREQ(obj->materials[1].name, "red");
    EXPECT_EQ(obj->materials[1].illum_flags, ambient_on | diffuse_on);
    EXPECT_EQ(obj->materials[1].maps, nullptr);
    EXPECT_EQ(obj->materials[1].num_maps, 0);

    MATERIAL unnamed = usemtl(nullptr);
    EXPECT_EQ(add_material(obj, &unnamed), 0);  // an unnamed record matches every entry
    EXPECT_EQ(obj->num_materials, 2u);
    OBJECT *empty = new_object();
    // With no entry to match, the unnamed record is appended and gets a name made from its index,
    // here "m0".
    EXPECT_EQ(add_material(empty, &unnamed), 0);
    EXPECT_STREQ(empty->materials[0].name, "m0");

    // The name has 100 characters and the table keeps the first 79, so the cut falls exactly where
    // the y's begin. A lookup with the 79 x's then finds the entry.
    std::string long_name = std::string(79, 'x') + std::string(21, 'y');
    MATERIAL longer = usemtl(long_name.c_str());
    EXPECT_EQ(add_material(obj, &longer), 2);
    EXPECT_EQ(std::string(obj->materials[2].name), std::string(79, 'x'));
    EXPECT_EQ(get_mtl_index(obj, std::string(79, 'x').c_str()), 2);
}

TEST(add_material, growth)
{
    Level level(1);
    OBJECT *obj = new_object();
    std::vector<std::string> names;
    // Counting from 100 gives 26 distinct names, "m100" to "m125": 25 to fill the table and one
    // more to go past its first capacity.
    for (int i = 0; i < 26; i++) names.push_back(std::string("m") + std::to_string(100 + i));
    testing::internal::CaptureStderr();
    for (int i = 0; i < 25; i++) {
        MATERIAL m = usemtl(names[i].c_str());
        ASSERT_EQ(add_material(obj, &m), i);
    }
    // The 25 adds just fit the initial capacity, so no reallocation is reported yet.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // A full table grows even for a record that matches.
    MATERIAL third = usemtl(names[3].c_str());
    testing::internal::CaptureStderr();
    // The room is checked before the names are compared. The record matches entry 3 and adds
    // nothing, yet the capacity goes from 25 to 50.
    EXPECT_EQ(add_material(obj, &third), 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "realloc_materials: reallocating space for mtl table\n"
              "REALLOC: added more materials storage (50 new max)\n");
    EXPECT_EQ(obj->max_materials, 50u);
    MATERIAL last = usemtl(names[25].c_str());
    // The 26th name goes to index 25, the first slot of the added storage.
    EXPECT_EQ(add_material(obj, &last), 25);
}

TEST(add_material, failures)
{
    Level level(1);
    // Room for one material, so adding b has to enlarge the table before anything else is stored.
    OBJECT *obj = new_object(1);
    MATERIAL a = usemtl("a"), b = usemtl("b");
    ASSERT_EQ(add_material(obj, &a), 0);

    // skip is the number of allocations that succeed before the one that fails.
    struct Case { uint64_t skip; std::string message; };
    // The order of the cases matters. With skip 0 the enlargement itself fails and the capacity
    // stays 1. With skip 1 the table grows to 1 + 25 = 26 and the copy of the name fails. The
    // grown table remains, but the count of materials is still 1.
    const Case cases[] = {
        {0, "realloc_materials: reallocating space for mtl table\n"
            "REALLOC: could not reallocate memory for 26 material"
            "add_material: ERROR : cannot reallocate materials\n"},
        {1, "realloc_materials: reallocating space for mtl table\n"
            "REALLOC: added more materials storage (26 new max)\n"
            "ERROR: out of memory ... trying to add material name\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.skip);
        pdms_fail_allocations(c.skip, 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(add_material(obj, &b), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        EXPECT_EQ(obj->num_materials, 1u);
    }

    // the map list cannot be copied: nothing is added
    TEX_MAP maps[] = {map(MAP_KD, "wood.rgb")};
    b.num_maps = 1;
    b.maps = maps;
    // The last case left 26 slots, so no enlargement takes up an allocation here: one allocation
    // of the new entry succeeds and the next fails.
    pdms_fail_allocations(1, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(add_material(obj, &b), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(obj->num_materials, 1u);
    // Clears the injected failure. The same record is then accepted at index 1, the slot the
    // failed attempts left free.
    pdms_fail_allocations(0, 0);
    EXPECT_EQ(add_material(obj, &b), 1);
    EXPECT_STREQ(obj->materials[1].maps[0].filename, "wood.rgb");
    // The copy goes down to the file names of the maps, so the caller's array and strings are not
    // shared with the entry.
    EXPECT_NE(obj->materials[1].maps[0].filename, maps[0].filename);

    testing::internal::CaptureStderr();
    EXPECT_EQ(add_material(nullptr, &b), -1);
    EXPECT_EQ(add_material(obj, nullptr), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "add_material: ERROR : passed NULL object pointer\n"
              "add_material: ERROR : passed NULL material pointer\n");
}

TEST(load_material, overwrites_in_place_or_appends)
{
    OBJECT *obj = new_object();
    MATERIAL blue = usemtl("blue"), red = usemtl("red");
    // Two maps now and three in the later definition, so the replacement has to change the length
    // of the list as well as its contents.
    TEX_MAP old_maps[] = {map(MAP_KA, "old.rgb"), map(MAP_KD, "old2.rgb")};
    red.num_maps = 2;
    red.maps = old_maps;
    ASSERT_EQ(add_material(obj, &blue), 0);
    ASSERT_EQ(add_material(obj, &red), 1);
    // Kept to check that overwriting leaves the entry its own name string instead of taking the
    // definition's pointer.
    char *name = obj->materials[1].name;

    MATERIAL def;
    // Built from the defaults and not from usemtl, so its ambient is 0 and its flags are 0. The
    // entry must take these over from 0.2 and the two template flags, which shows that the
    // definition replaces the entry and is not merged into it.
    mtl_default(&def);
    def.name = const_cast<char *>("red");
    def.aux_text = nullptr;
    def.diffuse[0] = 1.0f;
    // The first map has a null file name, which must be carried over as null while the maps after
    // it are still copied.
    TEX_MAP new_maps[] = {map(MAP_DECAL, nullptr), map(MAP_KS, "shine.rgb"), map(MAP_KD, "new.rgb")};
    def.num_maps = 3;
    def.maps = new_maps;
    EXPECT_EQ(load_material(obj, &def), 1);
    const MATERIAL &e = obj->materials[1];
    EXPECT_EQ(e.name, name);
    EXPECT_STREQ(e.name, "red");
    EXPECT_EQ(e.diffuse[0], 1.0f);
    EXPECT_EQ(e.ambient[0], 0.0f);
    EXPECT_EQ(e.illum_flags, 0u);  // the definition's flags, none here
    ASSERT_EQ(e.num_maps, 3);
    EXPECT_EQ(e.maps[0].filename, nullptr);
    EXPECT_STREQ(e.maps[2].filename, "new.rgb");
    EXPECT_NE(e.maps, new_maps);

    // a definition without maps leaves the entry with none
    def.num_maps = 0;
    def.maps = nullptr;
    EXPECT_EQ(load_material(obj, &def), 1);
    EXPECT_EQ(obj->materials[1].num_maps, 0);
    EXPECT_EQ(obj->materials[1].maps, nullptr);

    MATERIAL green = usemtl("green");
    EXPECT_EQ(load_material(obj, &green), 2);
    EXPECT_EQ(obj->num_materials, 3u);

    // empty names: appended once, then found
    MATERIAL empty = usemtl("");
    EXPECT_EQ(load_material(obj, &empty), 3);
    EXPECT_EQ(load_material(obj, &empty), 3);
    EXPECT_STREQ(obj->materials[3].name, "");
}

TEST(load_material, failure_leaves_the_entry_as_it_was)
{
    Level level(0);
    OBJECT *obj = new_object();
    MATERIAL red = usemtl("red");
    ASSERT_EQ(add_material(obj, &red), 0);
    MATERIAL def = usemtl("red");
    def.diffuse[0] = 1.0f;
    TEX_MAP maps[] = {map(MAP_KD, "wood.rgb")};
    def.num_maps = 1;
    def.maps = maps;
    pdms_fail_allocations(1, 1);  // the list is made, the file name cannot be copied
    EXPECT_EQ(load_material(obj, &def), -1);
    // Still the 0.8 of the template, not the 1.0 of the definition: a failed copy of the maps must
    // not leave the colours half updated.
    EXPECT_EQ(obj->materials[0].diffuse[0], 0.8f);
    EXPECT_EQ(obj->materials[0].maps, nullptr);
}

TEST(get_mtl_index, first_of_a_name)
{
    OBJECT *obj = new_object();
    EXPECT_EQ(get_mtl_index(obj, "a"), -1);
    std::string base(79, 'n');
    // The two names differ only in their 80th character, which the table does not keep.
    std::string one = base + "1", two = base + "2";
    MATERIAL m1 = usemtl(one.c_str()), m2 = usemtl(two.c_str()), a = usemtl("a");
    ASSERT_EQ(add_material(obj, &a), 0);
    ASSERT_EQ(add_material(obj, &m1), 1);
    ASSERT_EQ(add_material(obj, &m2), 2);  // cut to the same 79 characters
    // Entries 1 and 2 now hold the same 79 characters, and the lookup returns the lower one. m2
    // still got an entry of its own, because adding compares the uncut name with the stored ones.
    EXPECT_EQ(get_mtl_index(obj, base.c_str()), 1);
    EXPECT_EQ(get_mtl_index(obj, "a"), 0);
    EXPECT_EQ(get_mtl_index(obj, "b"), -1);
}

// Large tables are looked up through an index; it must answer exactly as a scan of the table,
// also after entries are renamed by mtlcpy or mtlswap or appended by other means.
TEST(add_material, large_tables_give_the_first_match)
{
    // Both tables receive the same records in the same order, one at verbosity 0 and the other at
    // 3. Each returned index must agree.
    OBJECT *indexed = new_object(), *scanned = new_object();
    // The fixed seed makes the sequence the same in each run, so a failure can be reproduced.
    std::mt19937 random(3);
    std::vector<std::string> names;
    // 2000 draws from 700 possible names must repeat many, so the loop exercises both matches and
    // appends.
    for (int i = 0; i < 2000; i++) names.push_back(std::string("mtl") + std::to_string(random() % 700));
    for (size_t i = 0; i < names.size(); i++) {
        MATERIAL m = usemtl(names[i].c_str());
        pdms_verbose = 0;
        // Odd steps add and even steps load, so both functions have to find entries that the other
        // one appended.
        int a = i % 2 ? add_material(indexed, &m) : load_material(indexed, &m);
        pdms_verbose = 3;
        testing::internal::CaptureStderr();
        int b = i % 2 ? add_material(scanned, &m) : load_material(scanned, &m);
        testing::internal::GetCapturedStderr();
        pdms_verbose = 0;
        ASSERT_EQ(a, b) << names[i];
    }
    ASSERT_GT(indexed->num_materials, 100u);

    MATERIAL probe = usemtl(indexed->materials[90].name);
    // Establishes that 90 is the first entry of this name before the swap moves the name to 10. An
    // answer of 90 afterwards would come from a stale index.
    EXPECT_EQ(add_material(indexed, &probe), 90);
    mtlswap(&indexed->materials[10], &indexed->materials[90]);
    EXPECT_EQ(add_material(indexed, &probe), 10);
    EXPECT_EQ(get_mtl_index(indexed, probe.name), 10);

    MATERIAL outside = usemtl(nullptr);
    outside.name = strdup("outside");
    // The next line writes into the array directly and nothing there enlarges it, so a free slot
    // must exist.
    ASSERT_LT(indexed->num_materials, indexed->max_materials);
    indexed->materials[indexed->num_materials++] = outside;
    MATERIAL query = usemtl("outside");
    EXPECT_EQ(add_material(indexed, &query), int(indexed->num_materials) - 1);
}

TEST(mtlcpy_mtlswap, fields)
{
    MATERIAL a = usemtl("a"), b = usemtl("b");
    b.diffuse[1] = 0.1f;
    b.refraction = 2.0f;
    b.illum_flags = specular_on;
    // Only the address is used, as a recognisable non-null value for aux_text. It is not read as
    // text.
    int tag;
    b.aux_text = reinterpret_cast<char *>(&tag);
    b.num_maps = 4;
    b.reserved = 7;
    EXPECT_EQ(mtlswap(&a, &b), 1);
    EXPECT_STREQ(a.name, "b");
    EXPECT_EQ(a.diffuse[1], 0.1f);
    EXPECT_EQ(a.refraction, 2.0f);
    EXPECT_EQ(a.illum_flags, specular_on);
    EXPECT_EQ(a.aux_text, nullptr);  // not swapped
    EXPECT_EQ(a.num_maps, 0);
    EXPECT_EQ(b.reserved, 7u);
    EXPECT_STREQ(b.name, "a");

    MATERIAL c = usemtl("c");
    EXPECT_EQ(mtlcpy(&c, &a), 1);
    // mtlcpy copies the name pointer and not the characters, so both records now refer to one
    // string.
    EXPECT_EQ(c.name, a.name);
    EXPECT_EQ(c.diffuse[1], 0.1f);
    EXPECT_EQ(c.illum_flags, specular_on);
    EXPECT_EQ(c.aux_text, nullptr);

    EXPECT_EQ(mtlcpy(nullptr, &a), 0);
    EXPECT_EQ(mtlswap(&a, nullptr), 0);
}

TEST(mtl_default, values)
{
    MATERIAL m;
    // A fill of 0x55 makes fields that mtl_default does not write recognisable, and keeps a zero
    // from passing by luck.
    std::memset(&m, 0x55, sizeof m);
    mtl_default(&m);
    EXPECT_EQ(m.name, nullptr);
    EXPECT_EQ(m.ambient[2], 0.0f);
    EXPECT_EQ(m.transmission[0], 1.0f);
    EXPECT_EQ(m.spec_exponent, 100.0f);
    EXPECT_EQ(m.dissolve, 1.0f);
    EXPECT_EQ(m.refraction, 1.0f);
    EXPECT_EQ(m.reserved, 0u);
    EXPECT_EQ(m.illum_flags, 0u);
    EXPECT_EQ(m.num_maps, 0x55555555);  // left to the caller
}

TEST(add_mtl_group, names)
{
    OBJECT *obj = new_object();
    ASSERT_EQ(add_group_name(obj, "default"), 0);
    std::string long_group(90, 'g');
    ASSERT_EQ(add_group_name(obj, long_group.c_str()), 1);
    MATERIAL red = usemtl("red");
    ASSERT_EQ(add_material(obj, &red), 0);

    struct Case { int32_t group, material; std::string expected; };
    // The new name is the group's name, a blank and the material's name. An index without a
    // material gives "mtl" and the number, so 7 becomes "mtl7" and -1 becomes "mtl-1". A group
    // that does not exist leaves the material name alone. The last name has 90 + 4 = 94
    // characters, so the 79-character cut of material names does not apply to groups.
    const Case cases[] = {
        {55, 0, "red"},  // no such group
        {0, -1, "default mtl-1"},
        {0, 0, "default red"},
        {0, 7, "default mtl7"},
        {1, 0, long_group + " red"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected);
        ELEMENT e{};
        e.type = ELM_POINT;
        e.group = c.group;
        e.material = c.material;
        ASSERT_EQ(add_element(obj, &e), 1);
        uint32_t index = obj->num_elems - 1;
        int g = add_mtl_group(obj, index);
        ASSERT_GE(g, 0);
        // The call also moves the element into the group it returns.
        EXPECT_EQ(obj->elems[index].group, g);
        EXPECT_EQ(std::string(obj->group_names[g]), c.expected);
    }
    // Valid indexes end at num_elems - 1, so the count itself is refused.
    EXPECT_EQ(add_mtl_group(obj, obj->num_elems), -1);
}
