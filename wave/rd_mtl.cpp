// The material library reader: collects each definition of an MTL file in curr_mtl and commits
// it to the object's materials table with load_material.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "wave/wave.h"
#include "wave/words.h"

namespace wave {

using namespace pdms;

static constexpr size_t MAX_NAME = 79;        // longest material name kept
static constexpr int32_t FIRST_MAPS = 100;    // map records made room for at the first map

static const char *buff = "";          // the current line, without its leading white space
static int curr_line;                  // logical line number for messages
static MATERIAL curr_mtl;              // the definition being collected
static char name[MAX_NAME + 1];        // curr_mtl.name points here
static TEX_MAP *map_list;              // curr_mtl.maps points here; grows as needed
static int32_t max_maps;               // records allocated in map_list
static int num_mtl;                    // newmtl statements accepted in this library
static const char *libname;            // the path being read
static int spectral_warn;              // the spectral warning was printed; never cleared

// What the current definition said, for the colour terms of a definition without illum and for
// the transparency of one that gives Tr but no d
static bool illum_given;
static uint32_t colours_given;  // ambient_on, diffuse_on, specular_on of the Ka, Kd, Ks stored
static bool dissolve_given;     // a d line
static bool tr_given;           // a Tr line with its number, which is tr_value
static float tr_value;

// The entries that the definitions of the library being read went to, in order
static int32_t *defined;
static int num_defined, max_defined;

static void set_mtl_default(MATERIAL *m);
static void mtl_parse_error();
static void parse_color();
static void parse_transmission();
static void parse_dissolve();
static void parse_refraction();
static void parse_spec_exponent();
static void parse_illum();
static void parse_mtl_name(OBJECT *obj);
static void parse_sharpness();
static void parse_mtl_comment();
static int  parse_map();

// ---------------------------------------------------------------------------------------------
// Words and numbers

// The word at *cursor, skipping white space before it; false when the line has no more words.
static bool next_word(const char **cursor, std::string_view *word)
{
    const char *start = skip_blanks(*cursor);
    const char *end = start;
    while (*end && !is_blank(*end))
        end++;
    *cursor = end;
    *word = std::string_view(start, size_t(end - start));
    return end != start;
}

// The words after the keyword: a cursor just past the line's first word.
static const char *after_keyword()
{
    const char *cursor = buff;
    std::string_view keyword;
    next_word(&cursor, &keyword);
    return cursor;
}

// Reads the longest decimal prefix of word (0 when there is none). False on overflow.
static bool word_float(std::string_view word, float *value)
{
    const char *end;
    return read_float(word.data(), &end, value) != NUMBER_OVERFLOW;
}

// The whole word is a decimal number (-o, -s and -t take only such words).
static bool is_number_word(std::string_view word)
{
    const char *end;
    float value;
    return read_float(word.data(), &end, &value) != NUMBER_NONE &&
           end == word.data() + word.size();
}

// The integer prefix of word, 0 when there is none; saturates far beyond any illum model.
static int word_int(std::string_view word)
{
    size_t i = 0;
    bool negative = false;
    if (i < word.size() && (word[i] == '+' || word[i] == '-'))
        negative = word[i++] == '-';
    int n = 0;
    for (; i < word.size() && word[i] >= '0' && word[i] <= '9'; i++)
        if (n < 1000000)
            n = n * 10 + (word[i] - '0');
    return negative ? -n : n;
}

static bool starts_with(const char *line, const char *prefix)
{
    return std::strncmp(line, prefix, std::strlen(prefix)) == 0;
}

// ---------------------------------------------------------------------------------------------
// Reading a library

static void release_maps()
{
    for (int32_t i = 0; i < curr_mtl.num_maps; i++)
        pdms_free(map_list[i].filename);
    curr_mtl.num_maps = 0;
}

static void start_definition()
{
    set_mtl_default(&curr_mtl);
    curr_mtl.name = name;
    curr_mtl.maps = map_list;
    illum_given = false;
    colours_given = 0;
    dissolve_given = false;
    tr_given = false;
}

// A definition without illum uses the colours it gave; a colour texture without Kd is drawn as
// the image itself rather than multiplied by black. Exporters that write transparency as Tr
// alone mean it as 1 - d.
static void commit_definition(OBJECT *obj)
{
    MATERIAL m = curr_mtl;
    if (!illum_given)
        m.illum_flags |= colours_given;
    if (tr_given && !dissolve_given)
        m.dissolve = 1.0f - tr_value;
    if (!(colours_given & diffuse_on)) {
        for (int32_t i = 0; i < m.num_maps; i++) {
            int32_t type = m.maps[i].type;
            if ((type == MAP_KA || type == MAP_KD || type == MAP_KS || type == MAP_DECAL) &&
                m.maps[i].filename) {
                m.diffuse[0] = m.diffuse[1] = m.diffuse[2] = 1.0f;
                m.illum_flags |= diffuse_on;
                break;
            }
        }
    }
    const int32_t entry = load_material(obj, &m);
    if (entry < 0)
        return;
    if (num_defined == max_defined) {
        const int room = max_defined ? 2 * max_defined : 64;
        auto *grown = static_cast<int32_t *>(pdms_realloc(defined, sizeof *defined * size_t(room)));
        if (!grown)
            return;  // the entry is not known to come from this library: nothing depends on it
        defined = grown;
        max_defined = room;
    }
    defined[num_defined++] = entry;
}

const int32_t *mtl_entries_defined(int *count)
{
    *count = num_defined;
    return defined;
}

static bool first_word_is(const char *keyword)
{
    size_t len = std::strlen(keyword);
    return std::strncmp(buff, keyword, len) == 0 && (buff[len] == '\0' || is_blank(buff[len]));
}

static void unidentified_statement()
{
    if (pdms_verbose >= 1) {
        std::fputs("rd_mtl: WARNING: unidentified material syntax on ", stderr);
        std::fprintf(stderr, "line %d\n<%s>\n", curr_line, buff);
    }
}

static void dispatch_line(OBJECT *obj)
{
    switch (buff[0]) {
    case '\0':
        break;
    case '#':
        parse_mtl_comment();
        break;
    case 'K': case 'k':
        parse_color();
        break;
    case 'N':
        if (buff[1] == 'i')
            parse_refraction();
        else if (buff[1] == 's')
            parse_spec_exponent();
        else if (pdms_verbose >= 1) {
            std::fputs("rd_mtl: WARNING: unidentified parameter syntax on ", stderr);
            std::fprintf(stderr, "line %d\n<%s>\n", curr_line, buff);
        }
        break;
    case 'T': case 't':
        parse_transmission();
        break;
    case 'd':
        if (buff[1] == 'e')
            parse_map();
        else if (first_word_is("disp"))
            unidentified_statement();  // a displacement map; as a dissolve it would read 0
        else
            parse_dissolve();
        break;
    case 'b': case 'm': case 'r':
        parse_map();
        break;
    case 'i':
        parse_illum();
        break;
    case 'n':
        if (starts_with(buff, "newmtl"))
            parse_mtl_name(obj);
        break;
    case 's':
        if (starts_with(buff, "sharpness"))
            parse_sharpness();
        else if (starts_with(buff, "scmp") && pdms_verbose >= 1)
            std::fputs("WARNING: scmp lines currently ignored\n", stderr);
        break;
    default:
        unidentified_statement();
        break;
    }
}

// The opening of a library, which tests can make fail.
static int open_failures = 0;
static int open_error = 0;

void fail_library_opens(int count, int error)
{
    open_failures = count;
    open_error = error;
}

static FILE *open_library(const char *path)
{
    if (open_failures > 0) {
        open_failures--;
        errno = open_error;
        return nullptr;
    }
    return std::fopen(path, "r");
}

int rd_wave_mtl(OBJECT *obj, const char *path)
{
    libname = path;
    num_defined = 0;
    if (!path) {
        if (pdms_verbose >= 1)
            std::fputs("rd_wave_mtl: ERROR: no material library defined\n", stderr);
        return -1;
    }
    if (!obj) {
        if (pdms_verbose >= 1)
            std::fputs("rd_wave_mtl: ERROR : passed NULL object pointer\n", stderr);
        return -1;
    }
    FILE *fp = open_library(path);
    if (!fp) {
        if (pdms_verbose >= 1)
            std::fprintf(stderr, "rd_mtl: Cannot open file %s: %s\n", path, std::strerror(errno));
        return -1;
    }
    if (pdms_verbose >= 1)
        std::fprintf(stderr, "Opened material library <%s> \n", path);

    name[0] = '\0';
    curr_mtl.num_maps = 0;
    start_definition();
    num_mtl = 0;
    curr_line = 1;

    LINE_READER in;
    line_reader_open(&in, fp, nullptr);
    char *text;
    while (getline(&in, &text) >= 0) {
        buff = skip_blanks(text);
        dispatch_line(obj);
        curr_line++;
    }
    const bool failed = in.failed;
    const int error = in.error ? in.error : ENOMEM;
    line_reader_close(&in);
    buff = "";
    std::fclose(fp);

    // A library that could not be read to its end is not taken as complete.
    if (!failed && num_mtl > 0)
        commit_definition(obj);
    release_maps();
    pdms_free(map_list);
    map_list = nullptr;
    max_maps = 0;
    curr_mtl.maps = nullptr;

    if (failed) {
        if (pdms_verbose >= 1)
            std::fprintf(stderr, "rd_mtl: Cannot open file %s: %s\n", path, std::strerror(error));
        return -1;
    }
    if (pdms_verbose >= 1) {
        std::fprintf(stderr, "rd_wave_mtl: read %d material descriptions\n", num_mtl);
        std::fprintf(stderr, "           : object has %d total materials \n",
                     int(obj->num_materials));
    }
    return num_mtl;
}

static void set_mtl_default(MATERIAL *m)
{
    for (int i = 0; i < 3; i++) {
        m->ambient[i] = m->diffuse[i] = m->specular[i] = 0.0f;
        m->transmission[i] = 1.0f;
    }
    m->spec_exponent = 100.0f;
    m->dissolve = 1.0f;
    m->refraction = 1.0f;
    m->aux_text = nullptr;
    m->num_maps = 0;
    m->maps = nullptr;
    m->reserved = 0;
    m->illum_flags = 0;
}

// The statement's first word is all the warning shows.
static void mtl_parse_error()
{
    if (pdms_verbose < 1)
        return;
    const char *end = buff;
    while (*end && !is_blank(*end))
        end++;
    std::fputs("rd_mtl: WARNING: unidentified parameter syntax on ", stderr);
    std::fprintf(stderr, "line %d\n<%.*s>\n", curr_line, int(end - buff), buff);
}

// ---------------------------------------------------------------------------------------------
// Statements

// Reads one, two or three numbers into rgb: one number is a grey, two warn and leave the third
// component as it was. An overflowing number stores nothing. True when something was stored.
static bool parse_rgb(const char *cursor, std::string_view first, float rgb[3])
{
    float value[3];
    std::string_view word[2];
    int count = 1;
    while (count < 3 && next_word(&cursor, &word[count - 1]))
        count++;
    bool fits = word_float(first, &value[0]);
    for (int i = 1; i < count; i++)
        fits = word_float(word[i - 1], &value[i]) && fits;
    if (!fits || count == 2)
        mtl_parse_error();
    if (!fits)
        return false;
    if (count == 1)
        value[1] = value[2] = value[0];
    for (int i = 0; i < (count == 2 ? 2 : 3); i++)
        rgb[i] = value[i];
    return true;
}

static void parse_color()
{
    float *rgb;
    uint32_t flag;
    switch (buff[1]) {
    case 'a': rgb = curr_mtl.ambient; flag = ambient_on; break;
    case 'd': rgb = curr_mtl.diffuse; flag = diffuse_on; break;
    case 's': rgb = curr_mtl.specular; flag = specular_on; break;
    default:
        mtl_parse_error();
        return;
    }
    const char *cursor = after_keyword();
    std::string_view word;
    if (!next_word(&cursor, &word)) {
        mtl_parse_error();
        return;
    }
    if (word == "spectral") {
        if (!spectral_warn && pdms_verbose >= 1) {
            std::fputs("WARNING: spectral curve detected in material file\n", stderr);
            std::fputs("       : emulation of spectral values not currently supported\n", stderr);
            spectral_warn = 1;
        }
        return;
    }
    if (word[0] == 'x') {
        if (pdms_verbose >= 1) {
            std::fprintf(stderr, "WARNING: xyz color detected on line %d\n", curr_line);
            std::fputs("       : CIEXYZ color not currently supported\n", stderr);
        }
        return;
    }
    if (parse_rgb(cursor, word, rgb))
        colours_given |= flag;
}

static void parse_transmission()
{
    const char *cursor = after_keyword();
    std::string_view word;
    if (!next_word(&cursor, &word)) {
        mtl_parse_error();
        return;
    }
    if (parse_rgb(cursor, word, curr_mtl.transmission) && first_word_is("Tr")) {
        tr_given = true;
        tr_value = curr_mtl.transmission[0];
    }
}

// d, Ns and Ni: one number at cursor; an overflow or no number at all stores nothing.
static void parse_single(const char *cursor, float *field)
{
    std::string_view word;
    float value;
    if (!next_word(&cursor, &word) || !word_float(word, &value)) {
        mtl_parse_error();
        return;
    }
    *field = value;
}

// "d -halo F": the halo form makes the dissolve depend on the viewing angle, which a Material
// node cannot say; F is taken as the plain dissolve.
static void parse_dissolve()
{
    dissolve_given = true;
    const char *cursor = after_keyword();
    const char *after_option = cursor;
    std::string_view word;
    if (next_word(&after_option, &word) && word == "-halo")
        cursor = after_option;
    parse_single(cursor, &curr_mtl.dissolve);
}

static void parse_refraction()
{
    parse_single(after_keyword(), &curr_mtl.refraction);
}

static void parse_spec_exponent()
{
    parse_single(after_keyword(), &curr_mtl.spec_exponent);
}

static void parse_illum()
{
    illum_given = true;
    curr_mtl.illum_flags |= ambient_on;
    const char *cursor = after_keyword();
    std::string_view word;
    if (!next_word(&cursor, &word)) {
        mtl_parse_error();
        return;
    }
    int n = word_int(word);
    if (n > 0)
        curr_mtl.illum_flags |= diffuse_on;
    if (n > 1)
        curr_mtl.illum_flags |= specular_on;
}

static void parse_mtl_name(OBJECT *obj)
{
    // the name is the rest of the line: exporters write names with blanks
    const char *rest = skip_blanks(after_keyword());
    const std::string_view word(rest, trimmed_length(rest, std::strlen(rest)));
    if (word.empty()) {
        mtl_parse_error();
        return;
    }
    if (num_mtl > 0) {
        if (pdms_verbose >= 2)
            std::fprintf(stderr, "\trd_wave_mtl: INFO : loading material <%s>\n", name);
        commit_definition(obj);
    }
    release_maps();
    start_definition();
    size_t len = word.size() < MAX_NAME ? word.size() : MAX_NAME;
    std::memcpy(name, word.data(), len);
    name[len] = '\0';
    num_mtl++;
}

static void parse_sharpness()
{
}

static void parse_mtl_comment()
{
}

// ---------------------------------------------------------------------------------------------
// Texture map statements

// The kind a refl -type word selects.
static int32_t reflection_kind(std::string_view type, int32_t kind)
{
    if (type == "sphere")
        return MAP_REFL_SPHERE;
    if (type.substr(0, 4) != "cube")
        return kind;
    char c5 = type.size() > 5 ? type[5] : '\0';
    switch (c5) {
    case 'b': return type.size() > 6 && type[6] == 'a' ? MAP_REFL_CUBE_BACK : MAP_REFL_CUBE_BOTTOM;
    case 'l': return MAP_REFL_CUBE_LEFT;
    case 'r': return MAP_REFL_CUBE_RIGHT;
    case 't': return MAP_REFL_CUBE_TOP;
    default:  return MAP_REFL_CUBE_FRONT;
    }
}

// Rejects a map statement: its message (none for an overflow), then the parse warning. Returns 0.
static int map_error(const char *message)
{
    if (message && pdms_verbose >= 1)
        std::fputs(message, stderr);
    mtl_parse_error();
    return 0;
}

// Takes one to three number words after -o, -s or -t into values; false when there is none.
// *count tells how many were taken; *overflow is set when one did not fit single precision.
static bool take_numbers(const char **cursor, float values[3], int *count, bool *overflow)
{
    *count = 0;
    *overflow = false;
    std::string_view word;
    const char *probe = *cursor;
    while (*count < 3 && next_word(&probe, &word) && is_number_word(word)) {
        if (!word_float(word, &values[*count]))
            *overflow = true;
        (*count)++;
        *cursor = probe;
    }
    return *count > 0;
}

static bool grow_map_list()
{
    int32_t cap = max_maps ? max_maps * 2 : FIRST_MAPS;
    void *grown = pdms_realloc(map_list, size_t(cap) * sizeof(TEX_MAP));
    if (!grown)
        return false;
    map_list = static_cast<TEX_MAP *>(grown);
    max_maps = cap;
    curr_mtl.maps = map_list;
    return true;
}

static int parse_map()
{
    const char *cursor = buff;
    std::string_view keyword;
    next_word(&cursor, &keyword);

    TEX_MAP map{};
    map.gain = 1.0f;
    map.scale[0] = map.scale[1] = map.scale[2] = 1.0f;

    // the kind, from the keyword
    int32_t kind = -1;
    switch (keyword[0]) {
    case 'm':
        if (keyword.size() > 4) {
            char c4 = keyword[4];
            if (c4 == 'D' || c4 == 'd')
                kind = MAP_D;
            else if (c4 == 'N' || c4 == 'n')
                kind = MAP_NS;
            else if ((c4 == 'K' || c4 == 'k') && keyword.size() > 5)
                kind = keyword[5] == 'a' ? MAP_KA : keyword[5] == 'd' ? MAP_KD
                     : keyword[5] == 's' ? MAP_KS : -1;
        }
        break;
    case 'b': kind = MAP_BUMP; break;
    case 'd': kind = MAP_DECAL; break;
    case 'r': kind = MAP_REFL_SPHERE; break;
    }
    if (kind < 0) {
        if (pdms_verbose >= 1)
            std::fprintf(stderr, "parse_map:ERROR:unidentified map type <%.*s>\n",
                         int(keyword.size()), keyword.data());
        mtl_parse_error();
        if (pdms_verbose >= 1) {
            std::fputs(" map type currently must be one of the following:\n", stderr);
            std::fputs(" [map_Ka map_Kd map_Ks map_Ns map_d\n", stderr);
        }
        return 0;
    }
    std::string_view word;
    if (!next_word(&cursor, &word))
        return map_error(" parse_map:ERROR:\n");

    // the options, each with its values, before the file name
    while (word[0] == '-') {
        std::string_view value;
        if (word == "-mm") {
            float base, gain;
            if (!next_word(&cursor, &value))
                return map_error(" parse_map:ERROR: bump multiplier not found\n");
            bool fits = word_float(value, &base);
            if (!next_word(&cursor, &value))
                return map_error(" parse_map:ERROR: bump multiplier not found\n");
            fits = word_float(value, &gain) && fits;
            if (!fits)
                return map_error(nullptr);
            map.base = base;
            map.gain = gain;
        } else if (word == "-o" || word == "-s" || word == "-t") {
            float values[3];
            int count;
            bool overflow;
            if (!take_numbers(&cursor, values, &count, &overflow))
                return map_error(word == "-o" ? " parse_map:ERROR: map x origin value not found\n"
                               : word == "-s" ? " parse_map:ERROR: map x scale value not found\n"
                               : " parse_map:ERROR: map x turbulence value not found\n");
            if (overflow)
                return map_error(nullptr);
            if (word == "-o") {
                for (int i = 0; i < 3; i++)
                    map.origin[i] = i < count ? values[i] : 0.0f;
            } else if (word == "-s") {
                // a missing scale repeats the one before it
                for (int i = 0; i < 3; i++)
                    map.scale[i] = values[i < count ? i : count - 1];
            }
        } else if (word == "-bm" || word == "-boost") {
            float dropped;
            if (!next_word(&cursor, &value))
                return map_error(" parse_map:ERROR: bump multiplier not found\n");
            if (!word_float(value, &dropped))
                return map_error(nullptr);
        } else if (word == "-blendu" || word == "-blendv") {
            if (!next_word(&cursor, &value))
                return map_error(" parse_map:ERROR: bump multiplier not found\n");
        } else if (word == "-type") {
            if (kind == MAP_REFL_SPHERE) {
                if (!next_word(&cursor, &value))
                    return map_error(" parse_map:ERROR: reflection type not found\n");
                kind = reflection_kind(value, kind);
            } else if (!next_word(&cursor, &value)) {
                return map_error(" parse_map:ERROR: parsing map\n");
            }
        } else if (word == "-cc" || word == "-clamp" || word == "-texres" || word == "-imfchan") {
            if (!next_word(&cursor, &value))
                return map_error(" parse_map:ERROR: parsing map\n");
        } else {
            if (pdms_verbose >= 1)
                std::fprintf(stderr, "parse_map:ERROR:bad_syntax (%.*s)\n", int(word.size()),
                             word.data());
            mtl_parse_error();
            return 0;
        }
        if (!next_word(&cursor, &word))
            return map_error(" parse_map:ERROR: parsing map\n");
    }

    // The file name runs to the end of the line, blanks inside kept, or to an option written
    // after it ("bump n.png -bm 1"), which is ignored.
    const char *name_end = word.data() + word.size();
    for (std::string_view later; next_word(&cursor, &later) && later[0] != '-';)
        name_end = later.data() + later.size();
    word = std::string_view(word.data(), trimmed_length(word.data(), size_t(name_end - word.data())));
    if (word.empty())
        return map_error(" parse_map:ERROR: parsing map\n");
    if (curr_mtl.num_maps == max_maps && !grow_map_list()) {
        std::fprintf(stderr, "ERROR: out of memory ... trying to add texture map on line %d\n",
                     curr_line);
        return 0;
    }
    map.filename = static_cast<char *>(pdms_malloc(word.size() + 1));
    if (!map.filename) {
        std::fprintf(stderr, "ERROR: out of memory ... trying to add texture map on line %d\n",
                     curr_line);
        return 0;
    }
    std::memcpy(map.filename, word.data(), word.size());
    map.filename[word.size()] = '\0';
    map.type = kind;
    map_list[curr_mtl.num_maps++] = map;
    if (pdms_verbose >= 2)
        std::fprintf(stderr,
                     "\trd_wave_mtl: INFO : parse_map: added map <%s> (map #%d for material <%s>\n",
                     map.filename, int(curr_mtl.num_maps), curr_mtl.name);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// The spare line reader

int mtl_getline(char *buffer, int size, FILE *fp)
{
    if (size <= 0)
        return 0;
    int n = 0;
    int c = 0;
    while (n < size - 1) {
        c = std::getc(fp);
        if (c == EOF || c == '\n')
            break;
        buffer[n++] = char(c);
    }
    buffer[n] = '\0';
    if (size > 1 && n == size - 1) {
        // a line of exactly size - 1 characters ends here, not in an empty line after it
        c = std::getc(fp);
        if (c != '\n' && c != EOF)
            std::ungetc(c, fp);
    }
    return c == EOF ? -1 : n;
}

}  // namespace wave
