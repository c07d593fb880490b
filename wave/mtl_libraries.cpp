// The material libraries that an OBJ file names: the names of each mtllib statement, the list
// of a reading run, and where a library named in an OBJ file is found.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "wave/obj_reader.h"
#include "wave/words.h"

namespace wave {

using namespace pdms;

// ---------------------------------------------------------------------------------------------
// Where a library is found

bool mtl_library_readable(const char *path)
{
    struct stat st;
    return access(path, R_OK) == 0 && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

std::string locate_mtl_library(const char *name, const char *obj_path)
{
    std::string given(name);
    if (name[0] == '/' || !obj_path)
        return given;
    // A name taken from WF_MTL_LIB when reading began is the user's, relative to here.
    const char *env = std::getenv("WF_MTL_LIB");
    if (env && std::strcmp(env, name) == 0)
        return given;
    const char *slash = std::strrchr(obj_path, '/');
    if (!slash)
        return given;
    std::string beside = std::string(obj_path, size_t(slash - obj_path) + 1) + given;
    if (mtl_library_readable(beside.c_str()))
        return beside;
    return given;
}

// ---------------------------------------------------------------------------------------------
// The libraries of a reading run
// The first library named is the object's mtllib, as it has always been; the others are kept
// here, for the object of the run.

static OBJECT      *owner;        // the object of the run
static const char  *owner_first;  // its mtllib as this run set it
static std::string  input_path;   // the OBJ file, for the lookup; empty for standard input
static bool         named;        // a mtllib statement named a library
static char       **others;       // the libraries named after the first, each once
static int          num_others, max_others;

void start_mtl_libraries(OBJECT *obj, const char *path)
{
    for (int i = 0; i < num_others; i++)
        pdms_free(others[i]);
    pdms_free(others);
    others = nullptr;
    num_others = max_others = 0;
    owner = obj;
    owner_first = nullptr;
    input_path = path ? path : "";
    named = false;
}

const char *const *mtl_libraries(const OBJECT *obj, int *count)
{
    static std::vector<const char *> list;
    list.clear();
    if (obj->mtllib && obj->mtllib[0]) {
        list.push_back(obj->mtllib);
        if (obj == owner && obj->mtllib == owner_first)
            list.insert(list.end(), others, others + num_others);
    }
    *count = int(list.size());
    return list.data();
}

static bool listed(const char *name, size_t length)
{
    auto same = [&](const char *listed_name) {
        return listed_name && std::strlen(listed_name) == length &&
               std::memcmp(listed_name, name, length) == 0;
    };
    if (named && same(owner->mtllib))
        return true;
    for (int i = 0; i < num_others; i++)
        if (same(others[i]))
            return true;
    return false;
}

// Adds one library name of a statement; false when there was no memory for it.
static bool add_library(const char *name, size_t length)
{
    if (listed(name, length))
        return true;
    char *copy = pdms_copy_text(name, length);
    if (!copy)
        return false;
    if (!named) {
        // it replaces a name taken from WF_MTL_LIB
        pdms_free(owner->mtllib);
        owner->mtllib = copy;
        owner_first = copy;
        named = true;
        return true;
    }
    if (num_others == max_others) {
        const int room = max_others ? 2 * max_others : 4;
        auto *grown = static_cast<char **>(pdms_realloc(others, sizeof *others * size_t(room)));
        if (!grown) {
            pdms_free(copy);
            return false;
        }
        others = grown;
        max_others = room;
    }
    others[num_others++] = copy;
    return true;
}

int add_mtl_libraries(const char *text, size_t length)
{
    // The whole text names one library when the lookup finds one by it ("my lib.mtl").
    const std::string whole(text, length);
    const char *obj_path = input_path.empty() ? nullptr : input_path.c_str();
    if (mtl_library_readable(locate_mtl_library(whole.c_str(), obj_path).c_str()))
        return add_library(text, length);

    // Otherwise each word is a library; a backslash before a blank keeps the blank in the word,
    // as some writers escape them ("a\ b.mtl").
    std::string word;
    for (size_t i = 0; i <= length; i++) {
        const char c = i < length ? text[i] : ' ';
        if (c == '\\' && i + 1 < length && is_blank(text[i + 1])) {
            word += text[++i];
        } else if (!is_blank(c)) {
            word += c;
        } else if (!word.empty()) {
            if (!add_library(word.data(), word.size()))
                return 0;
            word.clear();
        }
    }
    return 1;
}

}  // namespace wave
