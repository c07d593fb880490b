// gen_model: writes a deterministic OBJ model of any size, with its material library, for the
// benchmarks. The surface is a grid of vertices, two triangles per cell; the face stream is cut
// into runs, each opened by a g and a usemtl line. The same options give the same bytes on every
// platform: the numbers come from a counter-based generator of our own and only from IEEE
// arithmetic and sqrt, and std::to_chars prints them exactly as "%.6g" would.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

// Options are parsed and checked once, then the material library is written if wanted, then the
// model, and both files go through one global buffer and file handle, so only one file can be open
// at a time. The writers call make_room before each short batch of put calls, because the put
// functions do no bounds checks of their own. Every perturbation is a pure function of the global
// seed, an entry index and a stream number. The model writer walks the grid once per vertex list
// and then emits the faces run by run, relying on all three lists sharing one numbering.
static const char help_text[] =
    "Usage: gen_model [options] OUT.obj\n"
    "\n"
    "Writes a deterministic OBJ model to OUT.obj and, when it has materials, its material\n"
    "library beside it (OUT.mtl, named by a mtllib line). The same options always give the\n"
    "same bytes.\n"
    "\n"
    "Geometry: the vertices form a grid of C + 1 columns (C = ceil(sqrt(ceil(T / 2)))) and as\n"
    "many rows as the cells need, two triangles per cell in row order; T = 2 (n - 1)^2 gives an\n"
    "n x n grid. Every vertex has a texture vertex and a normal when the face form uses them.\n"
    "Coordinates are slightly perturbed grid positions printed like \"%.6g\".\n"
    "\n"
    "Options:\n"
    "  -t, --triangles T   number of triangles (default 2000000)\n"
    "  -f, --form F        face vertex form: v, v/vt, v//vn or v/vt/vn (default v/vt)\n"
    "  -g, --groups G      number of groups (default 16; 0: no g lines)\n"
    "  -m, --materials M   number of materials (default 8; 0: no usemtl, no library)\n"
    "  -r, --runs N        runs of faces, each opened by a g and a usemtl line (default 64)\n"
    "  -R, --repeat K      many-groups layout: every group comes back K times, i.e. N = G * K\n"
    "                      runs (overrides --runs)\n"
    "      --quads         the two triangles of a cell as one quad (a b d c), but where a run\n"
    "                      begins or ends between them\n"
    "      --vt2           texture vertices with two numbers, u v, as most exporters write\n"
    "                      them (default: three, u v 0, as the benchmark's models always had)\n"
    "      --map-every K   every K-th material gets a map_Kd line (default 4; 0: none)\n"
    "      --no-mtllib     write no mtllib line and no library\n"
    "  -s, --seed S        seed of the perturbations (default 1)\n"
    "  -q, --quiet         no summary on standard error\n"
    "  -h, --help          this text\n"
    "\n"
    "Runs: the T faces are split into N runs as evenly as possible, in grid order. Run r uses\n"
    "group r mod G and material (P * (r mod G) + r div G) mod M, where P = ceil(N / G) is how\n"
    "often a group comes back; so the runs of a group use different materials while P <= M,\n"
    "and with N <= G * M every run is a face set of its own in the default conversion.\n"
    "Groups are named part<i>, materials mat<i>, texture images tex<i>.png (zero-padded).\n"
    "\n"
    "Examples:\n"
    "  gen_model -t 2000000 grid2m.obj                       1001 x 1001 grid, 64 runs\n"
    "  gen_model -t 1000000 -g 20000 -m 500 -R 5 groups.obj  100000 g and usemtl lines\n";

// ---------------------------------------------------------------------------------------------
// Numbers

// The splitmix64 finaliser: a counter-based generator, so every vertex has its own numbers
// whatever order the file is written in.
static uint64_t mix64(uint64_t x)
{
    // Without this addition an input of 0 would come out as 0. Each step can be inverted modulo
    // 2^64, so distinct inputs give distinct results.
    x += 0x9e3779b97f4a7c15ull;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
    return x ^ (x >> 31);
}

// Set by parse_options before anything is written; changing it between two entries would break the
// repeatable output.
static uint64_t seed = 1;

// A number in [0, 1) for entry index and stream k.
static double unit_random(uint64_t index, uint64_t k)
{
    // Each property drawn has its own k: 0 to 2 for positions, 3 and 4 for texture vertices, 5 and
    // 6 for normals, 10 to 12 for diffuse colours. A new property needs an unused k, or its
    // numbers would repeat those of another one at the same index.
    uint64_t h = mix64(mix64(seed * 0x100000001b3ull + k) ^ index);
    // The top 53 bits fill a double's significand exactly, so nothing is rounded; the largest
    // result is (2^53 - 1) / 2^53, still below 1.
    return static_cast<double>(h >> 11) * 0x1p-53;
}

// ---------------------------------------------------------------------------------------------
// Output through one large buffer

static FILE *out;
static const char *out_name;
static char buffer[1 << 22];
// Next free byte; the bytes from buffer up to here are not yet handed to stdio.
static char *wpos = buffer;
static constexpr size_t RESERVE = 4096;  // room for the longest line we ever put

[[noreturn]] static void write_failed()
{
    std::fprintf(stderr, "gen_model: cannot write %s\n", out_name);
    std::exit(1);
}

// Hands over the pending bytes and rewinds wpos. An empty buffer writes nothing, and a short write
// ends the program.
static void flush_buffer()
{
    size_t n = static_cast<size_t>(wpos - buffer);
    if (n && std::fwrite(buffer, 1, n, out) != n)
        write_failed();
    wpos = buffer;
}

// Call before each line or small block. It guarantees RESERVE free bytes, and everything put until
// the next call must fit in them.
static inline void make_room()
{
    if (static_cast<size_t>(buffer + sizeof buffer - wpos) < RESERVE)
        flush_buffer();
}

static inline void put(std::string_view s)
{
    std::memcpy(wpos, s.data(), s.size());
    wpos += s.size();
}

static inline void put_char(char c) { *wpos++ = c; }

// to_chars adds no terminator and returns the end of the digits, which becomes the new write
// position.
static inline void put_uint(uint64_t v)
{
    wpos = std::to_chars(wpos, buffer + sizeof buffer, v).ptr;
}

// "%.6g" of v; + 0.0 turns a negative zero into "0".
static inline void put_g6(double v)
{
    wpos = std::to_chars(wpos, buffer + sizeof buffer, v + 0.0, std::chars_format::general, 6).ptr;
}

// Pads with zeros on the left: 7 at width 3 gives 007. A number wider than width is written in
// full, never cut.
static inline void put_padded(uint64_t v, int width)
{
    char digits[24];
    char *end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    for (int pad = width - static_cast<int>(end - digits); pad > 0; pad--)
        put_char('0');
    put(std::string_view(digits, static_cast<size_t>(end - digits)));
}

// out_name keeps a pointer into path for later error messages, so the string must outlive the
// matching close_output. Binary mode prevents newline translation, which would change the bytes on
// some platforms.
static void open_output(const std::string &path)
{
    out_name = path.c_str();
    out = std::fopen(out_name, "wb");
    if (!out) {
        std::fprintf(stderr, "gen_model: cannot create %s\n", out_name);
        std::exit(1);
    }
}

static void close_output()
{
    flush_buffer();
    // stdio may still hold bytes until the close, so a full disk can show up only here.
    if (std::fclose(out) != 0)
        write_failed();
    out = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Options

enum FACE_FORM { FORM_V, FORM_V_VT, FORM_V_VN, FORM_V_VT_VN };

// The defaults are repeated in help_text and must change together with it. Once parse_options
// returns, path is not empty, triangles is at least 1 and runs lies between 1 and triangles;
// groups and materials may still be 0, which switches their lines off.
struct OPTIONS {
    uint64_t  triangles = 2000000;
    FACE_FORM form = FORM_V_VT;
    uint64_t  groups = 16;
    uint64_t  materials = 8;
    uint64_t  runs = 64;
    uint64_t  repeat = 0;  // 0: use runs
    uint64_t  map_every = 4;
    bool      vt2 = false;
    bool      quads = false;
    bool      mtllib = true;
    bool      quiet = false;
    std::string path;
};

// fmt must take exactly one string argument; fixed messages pass "%s" and the text as arg. Exit
// status 2 sets usage errors apart from output failures, which end with 1.
[[noreturn]] static void usage_error(const char *fmt, const char *arg)
{
    std::fprintf(stderr, "gen_model: ");
    std::fprintf(stderr, fmt, arg);
    std::fprintf(stderr, "\nType 'gen_model --help' for the options.\n");
    std::exit(2);
}

static uint64_t parse_count(const char *option, const char *arg, uint64_t limit)
{
    if (!arg)
        usage_error("%s needs a value", option);
    uint64_t v = 0;
    const char *end = arg + std::strlen(arg);
    auto [p, ec] = std::from_chars(arg, end, v);
    // from_chars takes no sign or leading blank for an unsigned value, and p != end rejects
    // trailing text, so "-5", "+5" and "12k" all fail. Overflow is reported through ec.
    if (ec != std::errc() || p != end || p == arg || v > limit)
        usage_error("bad number for %s", option);
    return v;
}

static FACE_FORM parse_form(const char *arg)
{
    if (!arg)
        usage_error("%s needs a value", "--form");
    std::string_view f(arg);
    if (f == "v")       return FORM_V;
    if (f == "v/vt")    return FORM_V_VT;
    if (f == "v//vn")   return FORM_V_VN;
    if (f == "v/vt/vn") return FORM_V_VT_VN;
    usage_error("unknown face form %s (v, v/vt, v//vn or v/vt/vn)", arg);
}

static OPTIONS parse_options(int argc, char **argv)
{
    OPTIONS o;
    // Counts stay below 2^31 so that every index fits the int32 of an OBJ reader.
    const uint64_t max_count = 0x7fffffff;
    for (int i = 1; i < argc; i++) {
        std::string_view a(argv[i]);
        // Null when the option is the last argument; the parsers turn that into an error before i
        // moves on.
        const char *value = i + 1 < argc ? argv[i + 1] : nullptr;
        auto is = [&](const char *s, const char *l) { return a == s || a == l; };
        if (is("-h", "--help")) {
            std::fputs(help_text, stdout);
            std::exit(0);
        } else if (is("-t", "--triangles")) {
            o.triangles = parse_count(argv[i], value, max_count / 2);
            i++;
        } else if (is("-f", "--form")) {
            o.form = parse_form(value);
            i++;
        } else if (is("-g", "--groups")) {
            o.groups = parse_count(argv[i], value, max_count);
            i++;
        } else if (is("-m", "--materials")) {
            o.materials = parse_count(argv[i], value, max_count);
            i++;
        } else if (is("-r", "--runs")) {
            o.runs = parse_count(argv[i], value, max_count);
            i++;
        } else if (is("-R", "--repeat")) {
            o.repeat = parse_count(argv[i], value, max_count);
            i++;
        } else if (a == "--map-every") {
            o.map_every = parse_count(argv[i], value, max_count);
            i++;
        } else if (a == "--vt2") {
            o.vt2 = true;
        } else if (a == "--quads") {
            o.quads = true;
        } else if (a == "--no-mtllib") {
            o.mtllib = false;
        } else if (is("-s", "--seed")) {
            seed = parse_count(argv[i], value, UINT64_MAX);
            i++;
        } else if (is("-q", "--quiet")) {
            o.quiet = true;
        } else if (a.size() > 1 && a[0] == '-') {
            usage_error("unknown option %s", argv[i]);
        } else if (o.path.empty()) {
            o.path = argv[i];
        } else {
            usage_error("more than one output file (%s)", argv[i]);
        }
    }
    if (o.path.empty())
        usage_error("%s", "no output file named");
    if (o.triangles == 0)
        usage_error("%s", "--triangles must be at least 1");
    // Done after the loop, so --repeat wins over --runs in whatever order they were given.
    // Dividing max_count avoids a product that overflows; 20000 groups repeated 5 times give
    // 100000 runs.
    if (o.repeat > 0) {
        if (o.groups == 0 || o.groups > max_count / o.repeat)
            usage_error("%s", "--repeat needs 1 <= groups * repeat < 2^31");
        o.runs = o.groups * o.repeat;
    }
    if (o.runs == 0)
        o.runs = 1;
    // Guarantees at least one face in each run. The default of 64 runs counts too, so -t 10 alone
    // is refused and needs a smaller --runs.
    if (o.runs > o.triangles) {
        char text[128];
        std::snprintf(text, sizeof text, "%llu runs need at least as many triangles (see --runs)",
                      static_cast<unsigned long long>(o.runs));
        usage_error("%s", text);
    }
    return o;
}

// ---------------------------------------------------------------------------------------------
// The model

static int digits_of(uint64_t n)
{
    // Callers pass the highest index, not the count: 500 materials give digits_of(499) = 3, hence
    // mat000 to mat499. Zero counts as one digit.
    int d = 1;
    for (; n >= 10; n /= 10)
        d++;
    return d;
}

// A dot counts only after the last slash: a/b.obj becomes a/b.mtl, while out.d/model becomes
// out.d/model.mtl.
static std::string mtl_path_of(const std::string &obj_path)
{
    size_t slash = obj_path.rfind('/');
    size_t dot = obj_path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return obj_path + ".mtl";
    return obj_path.substr(0, dot) + ".mtl";
}

// Needs at least one material, since materials - 1 would wrap around at 0; main checks this.
static void write_library(const OPTIONS &o, const std::string &path)
{
    open_output(path);
    int width = digits_of(o.materials - 1);
    put("# meshport benchmark material library\n");
    for (uint64_t k = 0; k < o.materials; k++) {
        make_room();
        put("\nnewmtl mat");
        put_padded(k, width);
        put("\nKa 0.1 0.1 0.1\nKd ");
        for (int c = 0; c < 3; c++) {
            // Each channel lies in [0.2, 1.0), drawn from a stream of its own.
            put_g6(0.2 + 0.8 * unit_random(k, 10 + c));
            put_char(c < 2 ? ' ' : '\n');
        }
        put("Ks 0.5 0.5 0.5\nNs ");
        // Runs from 8 to 120 in steps of 8 and starts over after 15 materials: k = 14 gives 120, k
        // = 15 gives 8 again.
        put_uint(8 + (k * 8) % 120);
        put("\nillum 2\n");
        // Testing map_every first keeps the remainder from dividing by zero. With the default of
        // 4, mat0 and mat4 of eight materials get an image, named after their own index.
        if (o.map_every && k % o.map_every == 0) {
            put("map_Kd tex");
            put_padded(k, width);
            put(".png\n");
        }
    }
    close_output();
}

static void write_model(const OPTIONS &o, const std::string &library)
{
    // An odd triangle count leaves the last cell with only its first triangle.
    const uint64_t cells = (o.triangles + 1) / 2;
    // The floating-point root is just a first guess; the two integer loops settle on the smallest
    // cols whose square reaches cells. For 10 triangles, cells = 5, the guess 2 rises to 3, rows
    // becomes 2 and num_verts 4 * 3 = 12. A partly filled last row still gets all its vertices.
    uint64_t cols = static_cast<uint64_t>(std::sqrt(static_cast<double>(cells)));
    while (cols * cols < cells)
        cols++;
    while (cols > 1 && (cols - 1) * (cols - 1) >= cells)
        cols--;
    const uint64_t rows = (cells + cols - 1) / cols;
    const uint64_t n = cols + 1;  // vertices per row
    const uint64_t num_verts = n * (rows + 1);
    const bool with_vt = o.form == FORM_V_VT || o.form == FORM_V_VT_VN;
    const bool with_vn = o.form == FORM_V_VN || o.form == FORM_V_VT_VN;
    const bool with_mtl = o.materials > 0;

    open_output(o.path);
    put("# meshport benchmark model: ");
    put_uint(o.triangles);
    put(" triangles, ");
    put_uint(o.groups);
    put(" groups, ");
    put_uint(o.materials);
    put(" materials, ");
    put_uint(o.runs);
    put(" runs\n");
    // An empty name means no library was written; usemtl lines can still follow, as they depend on
    // materials alone. Only the file name is put, because the library lies beside the model.
    if (!library.empty()) {
        size_t slash = library.rfind('/');
        put("mtllib ");
        put(slash == std::string::npos ? std::string_view(library)
                                       : std::string_view(library).substr(slash + 1));
        put_char('\n');
    }

    // positions: the grid point moved by up to 0.15 cells, a height within +-0.25
    for (uint64_t j = 0; j <= rows; j++) {
        for (uint64_t i = 0; i < n; i++) {
            make_room();
            // Row by row from 0. The texture vertices and normals follow the same order, so one
            // number serves all three lists in a face corner.
            uint64_t index = j * n + i;
            put("v ");
            // Neighbouring columns stay at least 0.7 apart, and rows likewise, so no triangle
            // flips over in the xy plane.
            put_g6(static_cast<double>(i) + 0.3 * (unit_random(index, 0) - 0.5));
            put_char(' ');
            put_g6(static_cast<double>(j) + 0.3 * (unit_random(index, 1) - 0.5));
            put_char(' ');
            put_g6(0.5 * (unit_random(index, 2) - 0.5));
            put_char('\n');
        }
    }
    if (with_vt) {
        for (uint64_t j = 0; j <= rows; j++) {
            for (uint64_t i = 0; i < n; i++) {
                make_room();
                uint64_t index = j * n + i;
                // Dividing by cols rather than n puts the last column near 1. The shift can pass
                // the border, as -0.1 / cols in column 0, hence the clamp below.
                double u = (static_cast<double>(i) + 0.2 * (unit_random(index, 3) - 0.5)) /
                           static_cast<double>(cols);
                double v = (static_cast<double>(j) + 0.2 * (unit_random(index, 4) - 0.5)) /
                           static_cast<double>(rows);
                put("vt ");
                put_g6(std::clamp(u, 0.0, 1.0));
                put_char(' ');
                put_g6(std::clamp(v, 0.0, 1.0));
                put(o.vt2 ? "\n" : " 0\n");
            }
        }
    }
    if (with_vn) {
        for (uint64_t index = 0; index < num_verts; index++) {
            make_room();
            double nx = 0.4 * (unit_random(index, 5) - 0.5);
            double ny = 0.4 * (unit_random(index, 6) - 0.5);
            put("vn ");
            put_g6(nx);
            put_char(' ');
            put_g6(ny);
            put_char(' ');
            // nx and ny stay within 0.2 of zero, so the radicand is at least 0.92 and the normal
            // points towards +z with unit length before rounding.
            put_g6(std::sqrt(1.0 - nx * nx - ny * ny));
            put_char('\n');
        }
    }

    // the faces, run by run; the corners are 1-based vertex indices, the same for vt and vn
    auto put_corner = [&](uint64_t k) {
        // Corner 5 prints as 5, 5/5, 5//5 or 5/5/5, depending on the form.
        put_uint(k);
        if (o.form == FORM_V_VT) {
            put_char('/');
            put_uint(k);
        } else if (o.form == FORM_V_VN) {
            put("//");
            put_uint(k);
        } else if (o.form == FORM_V_VT_VN) {
            put_char('/');
            put_uint(k);
            put_char('/');
            put_uint(k);
        }
    };
    const int group_width = o.groups ? digits_of(o.groups - 1) : 1;
    const int mtl_width = with_mtl ? digits_of(o.materials - 1) : 1;
    // Rounded up: 64 runs over 16 groups make 4.
    const uint64_t comebacks = o.groups ? (o.runs + o.groups - 1) / o.groups : 1;
    const uint64_t per_run = o.triangles / o.runs;
    // The first longer_runs runs take one extra triangle: 10 triangles in 3 runs split into 4, 3
    // and 3.
    const uint64_t longer_runs = o.triangles % o.runs;
    uint64_t t = 0;
    for (uint64_t r = 0; r < o.runs; r++) {
        make_room();
        uint64_t g = o.groups ? r % o.groups : 0;
        if (o.groups) {
            put("g part");
            put_padded(g, group_width);
            put_char('\n');
        }
        if (with_mtl) {
            // Counts the earlier appearances of this group. With 64 runs, 16 groups and 8
            // materials, run 17 has g = 1 and k = 1, so it uses (4 * 1 + 1) mod 8 = mat5. Without
            // groups the materials simply take turns.
            uint64_t k = o.groups ? r / o.groups : r;
            put("usemtl mat");
            put_padded((comebacks * g + k) % o.materials, mtl_width);
            put_char('\n');
        }
        // t carries on from the previous run, and end is fixed before the first step.
        for (uint64_t end = t + per_run + (r < longer_runs ? 1 : 0); t < end; t++) {
            make_room();
            uint64_t cell = t / 2;
            // With cols = 3 and n = 4, triangle 7 lies in cell 3, the first of the second row: a =
            // 5, b = 6, c = 9, d = 10. Being odd, it is written as 5 10 9.
            uint64_t a = (cell / cols) * n + cell % cols + 1;  // lower left corner
            uint64_t b = a + 1, c = a + n, d = c + 1;
            // both triangles turn counter-clockwise seen from +z, and so does the quad
            put("f ");
            // A quad needs both halves of its cell in this run. A run of triangles 4 to 6 writes
            // one quad and then triangle 6 alone, and the next run opens with triangle 7 alone.
            if (o.quads && t % 2 == 0 && t + 1 < end) {
                put_corner(a);
                put_char(' ');
                put_corner(b);
                put_char(' ');
                put_corner(d);
                put_char(' ');
                put_corner(c);
                put_char('\n');
                // The quad used up two triangles; the loop header adds the other one.
                t++;
                continue;
            }
            put_corner(a);
            put_char(' ');
            // Even triangles are a b d and odd ones a d c, meeting along the diagonal from a to d.
            put_corner(t % 2 == 0 ? b : d);
            put_char(' ');
            put_corner(t % 2 == 0 ? d : c);
            put_char('\n');
        }
    }
    // Closing first means the summary appears only after the whole file was written.
    close_output();

    if (!o.quiet)
        std::fprintf(stderr,
                     "gen_model: %s: %llu x %llu vertices, %llu triangles, %llu groups, "
                     "%llu materials, %llu runs\n",
                     o.path.c_str(), static_cast<unsigned long long>(n),
                     static_cast<unsigned long long>(rows + 1),
                     static_cast<unsigned long long>(o.triangles),
                     static_cast<unsigned long long>(o.groups),
                     static_cast<unsigned long long>(o.materials),
                     static_cast<unsigned long long>(o.runs));
}

int main(int argc, char **argv)
{
    OPTIONS o = parse_options(argc, argv);
    std::string library;
    if (o.materials > 0 && o.mtllib) {
        // library lives in main, so the name stays valid while write_library reports errors
        // through out_name.
        library = mtl_path_of(o.path);
        write_library(o, library);
    }
    write_model(o, library);
    return 0;
}
