// The OBJ reader: the reading run and the statement handlers. Lines come from the shared line
// reader (line_reader.cpp) and numbers are read in place by numbers.h; large files are read in
// chunks (chunk_commit.cpp), and the references that point past their tables as they stood are
// checked at the end (reference_check.cpp).
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "wave/chunk_reader.h"
#include "wave/numbers.h"
#include "wave/obj_reader.h"
#include "wave/resolved_names.h"
#include "wave/words.h"
#include "wave/wave.h"

namespace wave {

using namespace pdms;

// ---------------------------------------------------------------------------------------------
// The OBJ reader
// A reading run fills one new object. Its state lives in the statics below: every statement
// handler works on the current line `buff`, reports with `curr_line`, and adds to `wave` only
// through the store, which copies the templates it is handed.

static OBJ_SIZES wave_sizes;  // starting capacities; the store grows its tables as needed

static LINE_READER reader;
const char *buff;
int         curr_line;
OBJECT     *wave;

// The attributes that every vertex and element receives
int32_t         curr_material = -1;
static int32_t  curr_texture = -1;
int32_t         curr_group;
static int32_t  old_group;
static int32_t  curr_smth_grp;
static bool     smth_stated;  // an `s` statement was met: smoothing groups are the file's own
static uint32_t curr_rflags;
int32_t         curr_vflags;
static int32_t  curr_eflags;
static char    *curr_text;
static int32_t  curr_cstype;
static int32_t  curr_degree;
static int32_t  curr_step;
static char    *mtllibrary;  // also the object's mtllib
static char    *maplibrary;  // also the object's maplib

// Templates and buffers handed to the store
static MATERIAL  wave_material;
static TEXTURE   wave_texture;
static char      mtl_name[80];
static char      map_name[80];
int32_t          rdwave_vlist[MAX_VPE];
int32_t          rdwave_tvlist[MAX_VPE];
int32_t          rdwave_nlist[MAX_VPE];
static POLY_DATA poly;
static ELEMENT   curr_elem;

// The entries the names of this run's statements resolved to
static RESOLVED_NAMES materials_met, textures_met;

bool index_outside;

static int  wave_init_var();
static void forget_resolved_names();
static int  set_rd_obj_defaults(OBJECT *obj);
static void syntax_error(const char *text, size_t length);
static int  parse_vert();
static void parse_object_name();
static int  parse_group();
static int  parse_use();
static int  parse_lib();
static int  parse_misc();
static int  parse_cstype();
static int  parse_degree();
static int  parse_step();
static int  parse_wave_element();

// Free-form geometry is accepted and dropped
static void parse_basis_matrix() {}
static void parse_curv() {}
static void parse_curv2() {}
static void parse_surf() {}
static void parse_parm() {}
static void parse_trim() {}
static void parse_hole() {}
static void parse_scrv() {}
static void parse_sp() {}
static void parse_end() {}
static void parse_con() {}
static void parse_mg() {}
static void parse_ctech() {}
static void parse_stech() {}
static void parse_shadow_obj() {}
static void parse_trace_obj() {}

void report(int level, const char *format, ...)
{
    if (pdms_verbose < level)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

// A message that says why the run fails, or what of the input it cannot keep: with -v, and
// also without it unless the run is quiet.
void report_failure(const char *format, ...)
{
    if (!pdms_failure_reported())
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

void out_of_memory()
{
    std::fprintf(stderr, "ERROR: out of memory at line %d\n", curr_line);
    rd_exit(1);
}


// The word that follows s, and its length in *length (0 when there is none).
static inline const char *next_word(const char *s, size_t *length)
{
    s = skip_blanks(s);
    *length = word_length(s);
    return s;
}

template <size_t N>
static inline bool word_is(const char *word, size_t length, const char (&keyword)[N])
{
    return length == N - 1 && std::memcmp(word, keyword, length) == 0;
}

// Opens the input of a run, or takes standard input when path is null.
FILE *open_input(const char *path)
{
    if (!path) {
        report(1, "Reading from stdin\n");
        return stdin;
    }
    FILE *fp = std::fopen(path, "r");
    if (!fp) {
        report_failure("Cannot open file %s: %s\n", path, std::strerror(errno));
        rd_exit(1);
    }
    report(1, "Opened %s \n", path);
    return fp;
}

// A reading error is reported like an input that cannot be opened; a line that found no memory
// is the reader's own failure.
void input_failed(const char *path, int error)
{
    if (error) {
        report_failure("Cannot open file %s: %s\n", path ? path : "stdin", std::strerror(error));
        rd_exit(1);
    }
    out_of_memory();
}

// ---------------------------------------------------------------------------------------------
// The reading run

pdms::OBJECT *rd_obj(const char *path)
{
    FILE *fp = open_input(path);
    struct CLOSER {  // also when a fatal error unwinds through a harness's handler
        FILE *fp;
        ~CLOSER()
        {
            if (fp != stdin)
                std::fclose(fp);
        }
    } closer{fp};
    return rd_obj_stream(fp, path);
}

int get_smth_stated() { return smth_stated ? 1 : 0; }

std::atomic<int64_t> input_taken{0};

int64_t rd_obj_progress() { return input_taken.load(std::memory_order_relaxed); }

pdms::OBJECT *rd_obj_stream(FILE *fp, const char *path)
{
    wave_init_var();
    forget_vertex_colors();
    forget_resolved_names();
    wave = gen_object(path, &wave_sizes);
    start_mtl_libraries(wave, path);
    if (!wave || !set_rd_obj_defaults(wave)) {
        std::fputs("ERROR: out of memory creating the object\n", stderr);
        rd_exit(1);
    }

    struct RUN_BUFFERS {  // released however the run ends
        ~RUN_BUFFERS()
        {
            line_reader_close(&reader);
            forget_unchecked();
            forget_resolved_names();
            buff = nullptr;
        }
    } run_buffers;

    curr_line = 1;
    input_taken.store(0, std::memory_order_relaxed);
    const int workers = chunk_workers(fp);
    if (workers > 0) {
        read_chunks(fp, path, workers);
        pdms_release_spare_room(wave);  // the pages its helper asked for ahead of growths to come
    } else {
        read_lines(fp, path);
    }

    check_references(wave);
    scale_vertex_colors();

    report(1, "Read:\n");
    report(1, "Verts = %u\n", wave->num_verts);
    report(1, "Tvrts = %u\n", wave->num_tverts);
    report(1, "Elems = %u\n", wave->num_elems);
    report(1, "object name = %s\n", wave->name);
    return wave;
}

// The one-pass reading: each line as the line reader hands it out, or the frequent statements
// straight from its block.
void read_lines(FILE *fp, const char *path)
{
    if (!line_reader_open(&reader, fp, &curr_line))
        out_of_memory();
    unsigned lines = 0;
    for (;;) {
        const char *limit;
        const char *ahead = line_reader_ahead(&reader, &limit);
        if (const char *next = ahead ? read_block_statement(ahead, limit) : nullptr) {
            line_reader_skip(&reader, next);
        } else {
            char *line;
            if (getline(&reader, &line) < 0)
                break;
            buff = skip_blanks(line);
            dispatch();
        }
        curr_line++;
        if (++lines % 4096 == 0)
            input_taken.store(ftello(fp), std::memory_order_relaxed);
    }
    if (reader.failed)
        input_failed(path, reader.error);
}

static int wave_init_var()
{
    wave_sizes = OBJ_SIZES{};
    wave_sizes.max_verts = 5000;
    wave_sizes.max_tverts = 5000;
    wave_sizes.max_norms = 0;
    wave_sizes.max_elems = 3000;
    wave_sizes.max_materials = 25;
    wave_sizes.max_textures = 25;
    wave_sizes.max_group_names = 100;

    curr_material = -1;
    curr_texture = -1;
    curr_smth_grp = 0;
    smth_stated = false;
    curr_vflags = 0;
    curr_eflags = 0;
    curr_rflags = 0;
    curr_cstype = 0;
    // A process may read more than one file; no run inherits the last one's state.
    old_group = 0;
    curr_text = nullptr;
    curr_degree = 0;
    curr_step = 0;
    std::memset(rdwave_vlist, 0, sizeof rdwave_vlist);
    std::memset(rdwave_tvlist, 0, sizeof rdwave_tvlist);
    std::memset(rdwave_nlist, 0, sizeof rdwave_nlist);

    // until the library is read, a material looks like this
    mtl_default(&wave_material);
    wave_material.name = nullptr;
    wave_material.ambient[0] = wave_material.ambient[1] = wave_material.ambient[2] = 0.2f;
    wave_material.diffuse[0] = wave_material.diffuse[1] = wave_material.diffuse[2] = 0.8f;
    wave_material.dissolve = 1.0f;
    wave_material.aux_text = nullptr;
    wave_material.num_maps = 0;
    wave_material.maps = nullptr;
    wave_material.illum_flags = ambient_on | diffuse_on;
    wave_texture = TEXTURE{};
    mtl_name[0] = '\0';
    map_name[0] = '\0';
    return 1;
}

// The library named by an environment variable, when that names a readable file. A material
// library must be a regular file (or a link to one): a device or a pipe may never end.
static char *library_from_env(const char *variable, const char *kind, bool regular_file)
{
    report(2, "Checking the %s environment variable\n", variable);
    const char *value = std::getenv(variable);
    if (!value) {
        report(2, "%s is not defined: the library named in the OBJ file will be used\n", variable);
        if (std::strcmp(kind, "map") == 0)
            report(2, "(newer OBJ files keep their texture maps in the material library)\n");
        return nullptr;
    }
    struct stat st;
    if (access(value, R_OK) != 0 ||
        (regular_file && (stat(value, &st) != 0 || !S_ISREG(st.st_mode)))) {
        report(1, "WARNING: %s was defined as <%s>", variable, value);
        report(1, "but could not be found or had access denied\n");
        return nullptr;
    }
    char *copy = pdms_copy_text(value, SIZE_MAX);
    if (!copy) {
        std::fputs("ERROR: could not allocate space for ", stderr);
        std::fprintf(stderr, "name of %s library\n", kind);
        std::fputs("the name was taken from the environment variable", stderr);
        std::fprintf(stderr, "%s <%s>\n", variable, value);
        return nullptr;
    }
    report(2, "Using the %s environment variable for the %s library\n", variable, kind);
    return copy;
}

// Returns 0 when the default group could not be entered.
static int set_rd_obj_defaults(OBJECT *obj)
{
    curr_group = add_group_name(obj, "default");
    if (curr_group < 0)
        return 0;
    std::memset(obj->name, 0, sizeof obj->name);
    std::memcpy(obj->name, "wave", 4);

    mtllibrary = library_from_env("WF_MTL_LIB", "material", true);
    obj->mtllib = mtllibrary;
    maplibrary = library_from_env("WF_MAP_LIB", "map", false);
    obj->maplib = maplibrary;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Statement dispatch

void dispatch()
{
    const char *line = buff;
    size_t n;  // length of the first word
    switch (line[0]) {
    case '#':
    case 'r':
        return;
    case 'b':
        n = word_length(line);
        if (word_is(line, n, "bevel"))
            parse_misc();
        else if (word_is(line, n, "bmat"))
            parse_basis_matrix();
        else
            syntax_error(line, n);
        return;
    case 'c':
        n = word_length(line);
        if (word_is(line, n, "cstype"))
            parse_cstype();
        else if (word_is(line, n, "curv"))
            parse_curv();
        else if (word_is(line, n, "curv2"))
            parse_curv2();
        else if (word_is(line, n, "con"))
            parse_con();
        else if (word_is(line, n, "ctech"))
            parse_ctech();
        else if (word_is(line, n, "c_interp"))
            parse_misc();
        else
            syntax_error(line, n);
        return;
    case 'd':
        n = word_length(line);
        if (word_is(line, n, "deg"))
            parse_degree();
        else if (word_is(line, n, "d_interp"))
            parse_misc();
        else
            syntax_error(line, n);
        return;
    case 'e':
        parse_end();
        return;
    case 'f':
        if (is_blank(line[1]) || line[1] == 'o')
            parse_wave_element();
        return;
    case 'g':
        if (is_blank(line[1]))
            parse_group();
        return;
    case 'h':
        n = word_length(line);
        if (word_is(line, n, "hole"))
            parse_hole();
        else
            syntax_error(line, n);
        return;
    case 'l':
        if (is_blank(line[1]))
            parse_wave_element();
        return;
    case 'm':
        if (line[1] == 't' || line[1] == 'a')
            parse_lib();
        else if (line[1] == 'g')
            parse_mg();
        else
            syntax_error(line, std::strlen(line));
        return;
    case 'o':
        parse_object_name();
        return;
    case 'p':
        n = word_length(line);
        if (is_blank(line[1]))
            parse_wave_element();
        else if (word_is(line, n, "parm"))
            parse_parm();
        else
            syntax_error(line, n);
        return;
    case 's':
        n = word_length(line);
        if (word_is(line, n, "s"))
            parse_misc();
        else if (word_is(line, n, "step"))
            parse_step();
        else if (word_is(line, n, "scrv"))
            parse_scrv();
        else if (word_is(line, n, "sp"))
            parse_sp();
        else if (word_is(line, n, "surf"))
            parse_surf();
        else if (word_is(line, n, "shadow_obj"))
            parse_shadow_obj();
        else if (word_is(line, n, "stech"))
            parse_stech();
        else
            syntax_error(line, n);
        return;
    case 't':
        n = word_length(line);
        if (word_is(line, n, "trim"))
            parse_trim();
        else if (word_is(line, n, "trace_obj"))
            parse_trace_obj();
        return;
    case 'u':
        if (line[1] == 's')
            parse_use();
        return;
    case 'v':
        if (is_blank(line[1]) || line[1] == 'n' || line[1] == 'p' || line[1] == 't')
            parse_vert();
        else
            syntax_error(line, std::strlen(line));
        return;
    default:
        // none of parse_misc's keywords begins with such a character: no effect
        parse_misc();
        return;
    }
}

static void syntax_error(const char *text, size_t length)
{
    report(1, "WARNING: unidentified syntax on line %d <%.*s>\n", curr_line,
           int(length > INT32_MAX ? INT32_MAX : length), text);
}

// ---------------------------------------------------------------------------------------------
// Vertex statements and the object name

[[noreturn]] static void bad_vertex_data(int coordinate)
{
    report_failure("PARSE_VERT: bad %c data on line %d\n", "xyz"[coordinate], curr_line);
    rd_exit(1);
}

static int parse_vert()
{
    const char kind = buff[1];
    const char *p = buff + word_length(buff);
    float xyz[3] = {0.0f, 0.0f, 0.0f};
    // Most exporters write "vt u v", some "vt u": a texture or parameter vertex needs only its u.
    const int needed = kind == 't' || kind == 'p' ? 1 : 3;
    for (int i = 0; i < 3; i++) {
        const char *word = skip_blanks(p);
        if (!*word) {
            if (i >= needed)
                break;
            bad_vertex_data(i);
        }
        const char *end;
        // a parameter vertex stores nothing, so only a missing word spoils it
        if (read_decimal<true>(word, &end, &xyz[i]) == NUMBER_OVERFLOW && kind != 'p')
            bad_vertex_data(i);
        p = end + word_length(end);
    }

    if (kind == 'p')
        return 0;
    if (kind == 'n' || kind == 't') {
        add_wave_vertex(kind, xyz, 1.0f);
        return 1;
    }
    // Scanners and sculpting tools write a colour after the position, "v x y z r g b"; one or
    // two numbers there are the weight.
    float more[3] = {1.0f, 0.0f, 0.0f};
    int num_more = 0;
    for (const char *word = skip_blanks(p); *word && num_more < 3; word = skip_blanks(p)) {
        const char *end;
        float value = num_more == 0 ? 1.0f : 0.0f;
        if (read_decimal<true>(word, &end, &value) == NUMBER_OVERFLOW)
            value = 1.0f;  // beyond single precision: a weight stays 1, a colour is full
        more[num_more++] = value;
        p = end + word_length(end);
    }
    const bool colored = num_more == 3;
    add_wave_vertex(' ', xyz, colored ? 1.0f : more[0]);
    if (colored)
        add_vertex_color(more);
    return 1;
}

static void parse_object_name()
{
    size_t n;
    const char *name = next_word(buff + word_length(buff), &n);
    if (n == 0)
        return;
    if (n > sizeof wave->name - 1)
        n = sizeof wave->name - 1;
    std::memcpy(wave->name, name, n);
    wave->name[n] = '\0';
}

// ---------------------------------------------------------------------------------------------
// Groups, materials, libraries and state

static void forget_resolved_names()
{
    forget_names(materials_met);
    forget_names(textures_met);
}

static int parse_group()
{
    // the name runs to the end of the line: a group statement may name several groups
    const char *name = skip_blanks(buff + 2);
    if (!*name) {
        report(1, "WARNING: group name not included .. line %d\n", curr_line);
        return 0;
    }
    curr_group = add_group_name(wave, name);
    if (curr_group < 0)
        out_of_memory();
    if (curr_group != old_group) {
        report(1, "PARSE_GROUP: new group name = %s\n", buff + 2);
        old_group = curr_group;
    }
    return 1;
}

// The length of line s without the blanks and CR that end it. Measured a char at a time: the
// line was read by another thread, and the wide loads of strlen would reach past its end into
// the lines after it, which this thread does not read otherwise, and wait for them to come
// from that thread's cache.
static size_t trimmed_line_length(const char *s)
{
    size_t kept = 0;
    for (size_t n = 0; s[n]; n++)
        if (!is_blank(s[n]) && s[n] != '\r')
            kept = n + 1;
    return kept;
}

static int parse_use()
{
    const size_t keyword_length = word_length(buff);
    const bool map = word_is(buff, keyword_length, "usemap");
    if (!map && !word_is(buff, keyword_length, "usemtl"))
        return 0;
    // the name is the rest of the line: exporters write names with blanks
    const char *name = skip_blanks(buff + keyword_length);
    size_t n = trimmed_line_length(name);
    if (n == 0) {
        if (map)
            report(1, "WARNING: map name not included .. line %d\n", curr_line);
        else
            report(1, "WARNING: material name not included .. line %d\n", curr_line);
        return 0;
    }
    if (n > sizeof mtl_name - 1)
        n = sizeof mtl_name - 1;
    if (map) {
        std::memcpy(map_name, name, n);
        map_name[n] = '\0';
        wave_texture.name = map_name;
        const bool room = wave->textures && wave->num_textures < wave->max_textures;
        curr_texture = resolve_name(textures_met, map_name, n, room, [] { return add_texture(wave, &wave_texture); });
    } else {
        std::memcpy(mtl_name, name, n);
        mtl_name[n] = '\0';
        wave_material.name = mtl_name;
        const bool room = wave->materials && wave->num_materials < wave->max_materials;
        curr_material = resolve_name(materials_met, mtl_name, n, room, [] { return add_material(wave, &wave_material); });
    }
    return 1;
}

static int parse_lib()
{
    const size_t keyword_length = word_length(buff);
    const bool map = word_is(buff, keyword_length, "maplib");
    if (!map && !word_is(buff, keyword_length, "mtllib"))
        return 0;
    size_t n;
    const char *name = next_word(buff + keyword_length, &n);
    if (n == 0) {
        if (map)
            report(1, "WARNING: map library name not included ..line %d\n", curr_line);
        else
            report(1, "WARNING: material library name not included ..line %d\n", curr_line);
        return 0;
    }
    bool stored;
    if (map) {
        // only the first map library is used
        char *copy = pdms_copy_text(name, n);
        stored = copy != nullptr;
        if (stored) {
            pdms_free(wave->maplib);
            wave->maplib = maplibrary = copy;
        }
    } else {
        // a statement may name several material libraries, and a library's name may hold blanks
        n = trimmed_length(name, std::strlen(name));
        stored = add_mtl_libraries(name, n);
        mtllibrary = wave->mtllib;
    }
    if (!stored) {
        std::fputs("ERROR: could not allocate space for ", stderr);
        std::fputs(map ? "name of map library\n" : "name of material library\n", stderr);
        std::fprintf(stderr, "the name was taken from the file <%s %.*s", map ? "maplib" : "mtllib",
                     int(n > INT32_MAX ? INT32_MAX : n), name);
    }
    return 1;
}

// Sets or clears one render flag by the value "on" or "off".
static int set_rflag(uint32_t flag, const char *keyword, const char *value, size_t length)
{
    if (word_is(value, length, "on")) {
        curr_rflags |= flag;
        return 1;
    }
    if (word_is(value, length, "off")) {
        curr_rflags &= ~flag;
        return 1;
    }
    report(1, "WARNING: couldn't determine state for %s on line %d\n", keyword, curr_line);
    return 0;
}

static int parse_misc()
{
    const size_t keyword_length = word_length(buff);
    size_t n;
    const char *value = next_word(buff + keyword_length, &n);
    // "s 0", which exporters write for flat faces, states smoothing groups as much as "s 1"
    if (word_is(buff, keyword_length, "s"))
        smth_stated = true;
    if (keyword_length == 0 || n == 0)
        return 0;
    if (word_is(buff, keyword_length, "c_interp"))
        return set_rflag(RFLAG_C_INTERP, "c_interp", value, n);
    if (word_is(buff, keyword_length, "d_interp"))
        return set_rflag(RFLAG_D_INTERP, "d_interp", value, n);
    if (word_is(buff, keyword_length, "bevel"))
        return set_rflag(RFLAG_BEVEL, "bevel", value, n);
    if (word_is(buff, keyword_length, "s")) {
        if (word_is(value, n, "off")) {
            curr_smth_grp = 0;
            return 1;
        }
        // "s 0" is the other spelling of "s off"
        const char *end;
        int64_t group;
        if (parse_int(value, &end, &group) == INT_OK && group >= 0) {
            curr_smth_grp = int32_t(group);
            return 1;
        }
        report(1, "WARNING: negative smooth group undefined .. line %d\n", curr_line);
        return 0;
    }
    return 0;
}

static int parse_cstype()
{
    static const char *const types[] = {"basis", "bezier", "bspline", "cardinal", "taylor"};
    size_t n;
    const char *type = next_word(buff + word_length(buff), &n);
    if (n == 0) {
        report(1, "WARNING: cstype not included .. line %d\n", curr_line);
        return 0;
    }
    for (int i = 0; i < 5; i++) {
        if (std::strlen(types[i]) == n && std::memcmp(types[i], type, n) == 0) {
            curr_cstype = i + 1;
            return 1;
        }
    }
    return 0;
}

// The first number after the keyword, truncated toward zero; false when there is none.
static bool first_number_truncated(int32_t *value)
{
    size_t n;
    const char *word = next_word(buff + word_length(buff), &n);
    if (n == 0)
        return false;
    float number = 0.0f;
    const char *end;
    if (read_decimal<true>(word, &end, &number) == NUMBER_OVERFLOW)
        number = word[0] == '-' ? -3.4e38f : 3.4e38f;
    if (number >= 2147483648.0f)
        *value = INT32_MAX;
    else if (number <= -2147483648.0f)
        *value = INT32_MIN;
    else
        *value = int32_t(number);
    return true;
}

static int parse_degree()
{
    if (!first_number_truncated(&curr_degree)) {
        report(1, "WARNING: degree name not included .. line %d\n", curr_line);
        return 0;
    }
    return 1;
}

static int parse_step()
{
    if (!first_number_truncated(&curr_step)) {
        report(1, "WARNING: step not included .. line %d\n", curr_line);
        return 0;
    }
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Faces, lines and points

static int parse_wave_element()
{
    int32_t type;
    if (buff[0] == 'f' && (is_blank(buff[1]) || buff[1] == 'o'))
        type = ELM_POLYGON;
    else if (buff[0] == 'l' && is_blank(buff[1]))
        type = ELM_LINE;
    else if (buff[0] == 'p' && is_blank(buff[1]))
        type = ELM_POINT;
    else
        return 0;

    int tex_used, norm_used;
    const int nverts =
        ld_elems(buff + 2, rdwave_vlist, rdwave_tvlist, rdwave_nlist, &tex_used, &norm_used);
    if (nverts == 0) {
        report_failure("ERROR: Bad element record - line %d\n", curr_line);
        rd_exit(1);
    }
    add_wave_element(type, nverts, tex_used, norm_used);
    return 1;
}

// The element of the current attributes, for an element of the given type.
[[gnu::always_inline]] static inline const ELEMENT &current_element(int32_t type)
{
    // Written only when they change: the store reads the element back at once, and a load
    // wider than the fresh stores it reads would wait for them.
    auto keep = [](auto &field, auto value) { if (field != value) field = value; };
    keep(curr_elem.type, type);
    keep(curr_elem.poly, type == ELM_POLYGON ? &poly : nullptr);
    keep(curr_elem.ll, (LINKED_LIST *)nullptr);
    keep(curr_elem.material, curr_material);
    keep(curr_elem.texture, curr_texture);
    keep(curr_elem.group, curr_group);
    keep(curr_elem.text, curr_text);
    keep(curr_elem.eflags, curr_eflags);
    keep(curr_elem.rflags, curr_rflags);
    return curr_elem;
}

[[gnu::always_inline]] static inline const ELEMENT &current_polygon()
{
    poly.vlist = rdwave_vlist;
    poly.smth_grp = curr_smth_grp;
    return current_element(ELM_POLYGON);
}

const ELEMENT &polygon_attributes() { return current_polygon(); }

// Adds the element of the current attributes whose lists ld_elems made.
void add_wave_element(int32_t type, int nverts, int tex_used, int norm_used)
{
    const ELEMENT &e = type == ELM_POLYGON ? current_polygon() : current_element(type);
    const uint32_t index = wave->num_elems;
    if (type == ELM_POLYGON) {
        poly.nverts = nverts;
        poly.tvlist = tex_used ? rdwave_tvlist : nullptr;
        poly.nlist = norm_used ? rdwave_nlist : nullptr;
        poly.flags = norm_used ? POLY_VNORMALS : 0;
        if (pdms_verbose >= 3) [[unlikely]] {
            if (tex_used)
                report(3, "PARSE_WAVE_ELEMENT: element %u uses texture vertices\n", index);
            if (norm_used)
                report(3, "PARSE_WAVE_ELEMENT: element %u uses vertex normals\n", index);
        }
        if (!add_polygon_element(wave, &e, &poly))
            out_of_memory();
    } else if (!add_element(wave, &e) || !add_elm_verts(wave, index, nverts, rdwave_vlist)) {
        // a line or point keeps its vertex list beside the element
        out_of_memory();
    }

    if (index_outside && !note_unchecked(index, curr_line))
        out_of_memory();
}

}  // namespace wave
