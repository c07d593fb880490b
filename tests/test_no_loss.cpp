// The no-loss invariant of whole runs: whatever the input and the separation mode, a run that
// ends with status 0 has written every polygon of three or more vertices exactly once, with the
// coordinates of its vertices in their order, and each face set holds its polygons in file
// order; every line of two or more vertices is written once, and every point of a point
// statement (or every vertex of a model without elements) once; a run that ends with status 1
// leaves no scene. The OBJ file is read by a small reader
// of this test's own, the scene by a small scene reader; the coordinates are compared as the
// text the scene holds. The inputs are the fixtures, the corpus and models generated here.
#include <gtest/gtest.h>

#include "test_files.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

extern char **environ;

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// Files and runs

using test_files::read_file;
using test_files::write_file;

struct TEMP_DIR : test_files::TEMP_DIR {
    TEMP_DIR() : test_files::TEMP_DIR("meshport-no-loss") {}
};

struct RESULT {
    int status = -1;  // exit status, -1 when a signal ended the run
    int signal = 0;
    std::string out, err;
};

// Runs meshport in dir with standard input from /dev/null; standard output and error are kept
// in files of dir. posix_spawn, since forking a sanitized test program costs a lot; a run that
// takes more than a minute is taken for a hang and killed.
RESULT run_meshport(const fs::path &dir, const std::vector<std::string> &args)
{
    std::vector<std::string> arg_text = {"meshport"};
    arg_text.insert(arg_text.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &a : arg_text)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (char **e = environ; *e; e++)
        if (std::strncmp(*e, "WF_MTL_LIB=", 11) != 0 && std::strncmp(*e, "WF_MAP_LIB=", 11) != 0)
            envp.push_back(*e);
    envp.push_back(nullptr);
    const std::string out_path = (dir / "stdout.txt").string();
    const std::string err_path = (dir / "stderr.txt").string();

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid;
    int error = posix_spawn(&pid, MESHPORT_BIN, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error("posix_spawn failed");

    RESULT r;
    int wstatus = 0;
    for (int waited_ms = 0;; waited_ms++) {
        pid_t done = waitpid(pid, &wstatus, WNOHANG);
        if (done == pid)
            break;
        if (done < 0 && errno != EINTR)
            throw std::runtime_error("waitpid failed");
        if (waited_ms == 60000)
            kill(pid, SIGKILL);
        usleep(waited_ms < 100 ? 100 : 1000);
    }
    if (WIFEXITED(wstatus))
        r.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        r.signal = WTERMSIG(wstatus);
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

// ---------------------------------------------------------------------------------------------
// The OBJ side: what a conversion must keep of the file

struct OBJ_MODEL {
    std::vector<std::string> points;          // each vertex as its Coordinate3 line
    std::vector<std::vector<int64_t>> faces;  // vertex indices of every polygon of 3 or more vertices
    std::vector<std::vector<int64_t>> lines;  // of every line of 2 or more vertices
    std::vector<int64_t> drawn_points;        // the vertex of each point of the point statements
    std::string fatal;                        // why the run must end with status 1; empty: status 0
};

// The Coordinate3 line of a vertex.
std::string point_line(const float xyz[3])
{
    char text[256];
    std::snprintf(text, sizeof text, "\t%10.6f %10.6f %10.6f,", double(xyz[0]), double(xyz[1]),
                  double(xyz[2]));
    return text;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

const char *skip_blanks(const char *s)
{
    while (is_blank(*s))
        s++;
    return s;
}

const char *skip_word(const char *s)
{
    while (*s && !is_blank(*s))
        s++;
    return s;
}

// The next logical line from pos: a carriage return before a line end is dropped, and a
// backslash that ends what the line holds so far joins the next physical line to it.
bool next_line(const std::string &bytes, size_t &pos, std::string &line)
{
    if (pos >= bytes.size())
        return false;
    line.clear();
    for (;;) {
        size_t newline = bytes.find('\n', pos);
        size_t end = newline == std::string::npos ? bytes.size() : newline;
        std::string_view physical(bytes.data() + pos, end - pos);
        pos = newline == std::string::npos ? bytes.size() : newline + 1;
        if (!physical.empty() && physical.back() == '\r')
            physical.remove_suffix(1);
        line += physical;
        if (newline != std::string::npos && !line.empty() && line.back() == '\\') {
            line.pop_back();
            if (pos < bytes.size())
                continue;
        }
        return true;
    }
}

// The longest decimal number at s (sign, digits, point, digits, exponent) as a float; false
// when s holds none.
bool read_decimal(const char *s, float *value, bool *overflow)
{
    const char *p = s;
    if (*p == '+' || *p == '-')
        p++;
    size_t digits = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); p++)
        digits++;
    if (*p == '.')
        for (p++; std::isdigit(static_cast<unsigned char>(*p)); p++)
            digits++;
    *overflow = false;
    *value = 0.0f;
    if (digits == 0)
        return false;
    if (*p == 'e' || *p == 'E') {
        const char *q = p + 1;
        if (*q == '+' || *q == '-')
            q++;
        if (std::isdigit(static_cast<unsigned char>(*q))) {
            while (std::isdigit(static_cast<unsigned char>(*q)))
                q++;
            p = q;
        }
    }
    *value = std::strtof(std::string(s, p).c_str(), nullptr);
    *overflow = std::isinf(*value);
    return true;
}

// A reference index as strtol reads it, after white space. OUTSIDE: beyond 32 bits.
enum INDEX_STATUS { INDEX_OK, INDEX_NONE, INDEX_OUTSIDE };

INDEX_STATUS read_index(const char *&p, int64_t *value)
{
    const char *s = p;
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        s++;
    bool negative = *s == '-';
    if (*s == '+' || *s == '-')
        s++;
    if (!std::isdigit(static_cast<unsigned char>(*s)))
        return INDEX_NONE;
    int64_t magnitude = 0;
    for (; std::isdigit(static_cast<unsigned char>(*s)); s++)
        magnitude = std::min<int64_t>(magnitude * 10 + (*s - '0'), int64_t(1) << 40);
    p = s;
    *value = negative ? -magnitude : magnitude;
    return *value > INT32_MAX || *value < INT32_MIN ? INDEX_OUTSIDE : INDEX_OK;
}

constexpr int64_t NOWHERE = INT64_MIN;  // a reference that no table holds

// A 1-based or negative reference into a table of count entries so far, as a 0-based index.
int64_t resolve(int64_t i, INDEX_STATUS status, size_t count)
{
    if (status == INDEX_OUTSIDE)
        return NOWHERE;
    return i < 0 ? int64_t(count) + i : i - 1;
}

struct REFERENCES {
    std::vector<int64_t> v, vt, vn;  // of the first 512 references; vt and vn 0 where not given
    bool with_vt = false, with_vn = false;
    int line = 0;
    char kind = 'f';  // f, l or p
};

OBJ_MODEL read_obj_model(const std::string &file)
{
    const std::string bytes = test_files::as_utf8(file);
    constexpr size_t MOST_VERTICES = 512;
    OBJ_MODEL model;
    size_t num_tverts = 0, num_norms = 0;
    std::vector<REFERENCES> polygons;
    size_t pos = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    std::string line;
    for (int logical = 1; next_line(bytes, pos, line); logical++) {
        const char *s = skip_blanks(line.c_str());  // a NUL byte ends the line
        const char c0 = s[0], c1 = c0 ? s[1] : '\0';
        auto where = [logical, s] { return " in logical line " + std::to_string(logical) + ": " + s; };

        if (c0 == 'v' && (is_blank(c1) || c1 == 'n' || c1 == 'p' || c1 == 't')) {
            float xyz[3];
            const char *p = skip_word(s);
            const int needed = c1 == 't' || c1 == 'p' ? 1 : 3;  // u alone makes a texture vertex
            for (int k = 0; k < 3; k++) {
                p = skip_blanks(p);
                if (!*p && k >= needed)
                    break;
                if (!*p) {
                    model.fatal = "a vertex statement without its numbers" + where();
                    return model;
                }
                bool overflow;
                read_decimal(p, &xyz[k], &overflow);
                if (overflow && c1 != 'p') {
                    model.fatal = "a coordinate beyond single precision" + where();
                    return model;
                }
                p = skip_word(p);
            }
            if (c1 == 'n')
                num_norms++;
            else if (c1 == 't')
                num_tverts++;
            else if (c1 != 'p')
                model.points.push_back(point_line(xyz));
            continue;
        }

        const bool polygon = c0 == 'f' && (is_blank(c1) || c1 == 'o');
        if (!polygon && !((c0 == 'l' || c0 == 'p') && is_blank(c1)))
            continue;
        REFERENCES refs;
        refs.line = logical;
        refs.kind = polygon ? 'f' : c0;
        size_t count = 0;
        const char *p = s + 2;
        for (;;) {
            int64_t v, vt = 0, vn = 0;
            INDEX_STATUS v_status = read_index(p, &v), vt_status = INDEX_NONE, vn_status = INDEX_NONE;
            if (v_status == INDEX_NONE || (v_status == INDEX_OK && v == 0))
                break;
            if (*p == '/') {
                p++;
                if (*p != '/') {
                    vt_status = read_index(p, &vt);
                    if (vt_status == INDEX_NONE) {
                        model.fatal = "a slash without a texture vertex index" + where();
                        return model;
                    }
                    refs.with_vt = true;
                }
                if (*p == '/') {
                    p++;
                    vn_status = read_index(p, &vn);
                    if (vn_status == INDEX_NONE) {
                        model.fatal = "a slash without a normal index" + where();
                        return model;
                    }
                    refs.with_vn = true;
                }
            }
            if (count < MOST_VERTICES) {
                refs.v.push_back(resolve(v, v_status, model.points.size()));
                refs.vt.push_back(vt_status == INDEX_NONE ? 0 : resolve(vt, vt_status, num_tverts));
                refs.vn.push_back(vn_status == INDEX_NONE ? 0 : resolve(vn, vn_status, num_norms));
            }
            count++;
        }
        if (count == 0) {
            model.fatal = "an element without references" + where();
            return model;
        }
        polygons.push_back(std::move(refs));
    }

    // References may point forward: only the final tables count.
    auto outside = [](const std::vector<int64_t> &list, size_t size) {
        return std::any_of(list.begin(), list.end(),
                           [size](int64_t i) { return i < 0 || i >= int64_t(size); });
    };
    for (const auto &refs : polygons) {
        // of a line or point only the vertex references count
        const bool polygon = refs.kind == 'f';
        if (outside(refs.v, model.points.size()) || (polygon && refs.with_vt && outside(refs.vt, num_tverts)) ||
            (polygon && refs.with_vn && outside(refs.vn, num_norms))) {
            model.fatal = "a reference outside its table in logical line " + std::to_string(refs.line);
            model.faces.clear();
            model.lines.clear();
            model.drawn_points.clear();
            return model;
        }
        if (polygon && refs.v.size() >= 3)
            model.faces.push_back(refs.v);
        else if (refs.kind == 'l' && refs.v.size() >= 2)
            model.lines.push_back(refs.v);
        else if (refs.kind == 'p')
            model.drawn_points.insert(model.drawn_points.end(), refs.v.begin(), refs.v.end());
    }
    // a model of vertices and no elements is a point cloud
    if (polygons.empty())
        for (size_t v = 0; v < model.points.size(); v++)
            model.drawn_points.push_back(int64_t(v));
    return model;
}

// ---------------------------------------------------------------------------------------------
// The scene side: the points and the polygons of each face set, as meshport writes them

// Views into the scene's text, which must outlive it. The polygons are kept flat: polygon p is
// indices[polygon_end[p-1] .. polygon_end[p]), face set s holds polygons set_end[s-1] .. set_end[s].
struct SCENE {
    std::vector<std::string_view> points;  // the Coordinate3 lines
    std::vector<int64_t> indices;          // the coordIndex entries, without the -1 ends
    std::vector<size_t> polygon_end;
    std::vector<size_t> set_end;
    std::vector<int64_t> line_indices;     // the coordIndex entries of the line sets, likewise
    std::vector<size_t> line_end;
    std::vector<std::string_view> drawn_points;  // the points of the point sets
    std::string error;                     // what could not be read
};

SCENE read_scene(const std::string &text)
{
    SCENE scene;
    size_t at = 0;
    auto next = [&text, &at](std::string_view *line) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            return false;
        *line = std::string_view(text.data() + at, end - at);
        at = end + 1;
        return true;
    };
    // the lines of the list that the next line opens, up to its closing "\t]"
    auto each_of_list = [&next](std::string_view opening, auto &&take) {
        std::string_view line;
        if (!next(&line) || line != opening)
            return false;
        while (next(&line) && line != "\t]")
            if (!take(line))
                return false;
        return line == "\t]";
    };

    bool have_points = false;
    std::vector<std::string_view> own_points;
    std::string_view line;
    while (next(&line)) {
        if (line == "Coordinate3 {" && !have_points) {
            have_points = true;
            if (!each_of_list("\tpoint [", [&scene](std::string_view point) {
                    scene.points.push_back(point);
                    return true;
                })) {
                scene.error = "a Coordinate3 node without its point list";
                return scene;
            }
        } else if (line == "Coordinate3 {") {
            // the points' own coordinates, for the point set that follows
            if (!each_of_list("\tpoint [", [&own_points](std::string_view point) {
                    own_points.push_back(point);
                    return true;
                })) {
                scene.error = "a Coordinate3 node without its point list";
                return scene;
            }
        } else if (line == "PointSet {") {
            const auto &drawn = own_points.empty() ? scene.points : own_points;
            scene.drawn_points.insert(scene.drawn_points.end(), drawn.begin(), drawn.end());
            own_points.clear();
        } else if (line == "IndexedFaceSet {" || line == "IndexedLineSet {") {
            const bool faces = line == "IndexedFaceSet {";
            std::vector<int64_t> &indices = faces ? scene.indices : scene.line_indices;
            std::vector<size_t> &ends = faces ? scene.polygon_end : scene.line_end;
            bool listed = each_of_list("\tcoordIndex [", [&indices, &ends](std::string_view entries) {
                // " %d," entries after two tabs; -1 closes a polygon or a line
                if (entries.substr(0, 2) != "\t\t")
                    return false;
                const char *p = entries.data() + 2, *end = entries.data() + entries.size();
                while (p < end) {
                    int64_t index;
                    if (*p != ' ')
                        return false;
                    auto [after, ec] = std::from_chars(p + 1, end, index);
                    if (ec != std::errc() || after == end || *after != ',')
                        return false;
                    p = after + 1;
                    if (index == -1)
                        ends.push_back(indices.size());
                    else
                        indices.push_back(index);
                }
                return ends.empty() ? indices.empty() : ends.back() == indices.size();
            });
            if (!listed) {
                scene.error = std::string(faces ? "an IndexedFaceSet" : "an IndexedLineSet") +
                              " without a coordIndex list of \" %d,\" entries, "
                              "each on a line of its own closed by -1";
                return scene;
            }
            if (faces)
                scene.set_end.push_back(scene.polygon_end.size());
        }
    }
    if (at != text.size())
        scene.error = "the scene does not end with a line end";
    else if (!have_points)
        scene.error = "no Coordinate3 node";
    return scene;
}

// ---------------------------------------------------------------------------------------------
// The comparison

// The file's polygons, indexed for comparison: each polygon is the sequence of the coordinate
// lines of its vertices, each line interned as a number and the sequence packed into a key.
struct FILE_INDEX {
    const OBJ_MODEL *model = nullptr;
    std::unordered_map<std::string, int32_t> point_ids;
    std::vector<int32_t> vertex_ids;                   // of each vertex of the file
    std::unordered_map<std::string, uint32_t> polygon_ids;
    std::vector<std::vector<int64_t>> positions;       // where each distinct polygon stands in the file
};

int32_t point_id(FILE_INDEX &index, const std::string &point)
{
    return index.point_ids.emplace(point, int32_t(index.point_ids.size())).first->second;
}

// The key of a polygon, or false when an index lies beyond ids.
bool polygon_key(const std::vector<int32_t> &ids, const std::vector<int64_t> &polygon, std::string *key)
{
    key->clear();
    for (int64_t i : polygon) {
        if (i < 0 || i >= int64_t(ids.size()))
            return false;
        key->append(reinterpret_cast<const char *>(&ids[size_t(i)]), sizeof(int32_t));
    }
    return true;
}

FILE_INDEX index_file(const OBJ_MODEL &model)
{
    FILE_INDEX index;
    index.model = &model;
    for (const auto &p : model.points)
        index.vertex_ids.push_back(point_id(index, p));
    std::string key;
    for (size_t k = 0; k < model.faces.size(); k++) {
        polygon_key(index.vertex_ids, model.faces[k], &key);
        auto [it, added] = index.polygon_ids.emplace(key, uint32_t(index.positions.size()));
        if (added)
            index.positions.emplace_back();
        index.positions[it->second].push_back(int64_t(k));
    }
    return index;
}

// Compares the scene with the file; returns what is wrong, or "" when nothing is.
std::string compare(FILE_INDEX &index, const SCENE &scene, bool one_face_set)
{
    if (!scene.error.empty())
        return scene.error;
    const OBJ_MODEL &model = *index.model;
    std::ostringstream problems;
    size_t same = 0;
    while (same < scene.points.size() && same < model.points.size() &&
           scene.points[same] == model.points[same])
        same++;
    if (same < scene.points.size() || same < model.points.size()) {
        problems << "the points differ from the file's vertices at " << same << " (scene "
                 << scene.points.size() << " points, file " << model.points.size() << " vertices)";
        if (same < scene.points.size() && same < model.points.size())
            problems << ": scene <" << scene.points[same] << ">, file <" << model.points[same] << ">";
        problems << "\n";
    }
    std::vector<int32_t> scene_ids(index.vertex_ids.begin(), index.vertex_ids.begin() + long(same));
    for (size_t k = same; k < scene.points.size(); k++)
        scene_ids.push_back(point_id(index, std::string(scene.points[k])));

    // how often the scene must still hold each of the file's polygons
    std::vector<long> balance(index.positions.size());
    for (size_t id = 0; id < balance.size(); id++)
        balance[id] = long(index.positions[id].size());
    long foreign = 0;
    int reported = 0;
    std::string key;
    std::vector<int64_t> polygon;
    size_t p = 0;
    for (size_t s = 0; s < scene.set_end.size(); s++) {
        int64_t last = -1;
        for (size_t f = 0; p < scene.set_end[s]; p++, f++) {
            polygon.assign(scene.indices.begin() + long(p ? scene.polygon_end[p - 1] : 0),
                           scene.indices.begin() + long(scene.polygon_end[p]));
            if (!polygon_key(scene_ids, polygon, &key)) {
                problems << "face set " << s << ", polygon " << f << ": an index beyond the points\n";
                continue;
            }
            if (polygon.size() < 3)
                problems << "face set " << s << ", polygon " << f << ": only " << polygon.size()
                         << " vertices\n";
            auto it = index.polygon_ids.find(key);
            if (it == index.polygon_ids.end()) {
                foreign++;
                continue;
            }
            balance[it->second]--;
            const auto &at = index.positions[it->second];
            auto next = std::upper_bound(at.begin(), at.end(), last);
            if (next == at.end()) {
                if (reported++ < 5)
                    problems << "face set " << s << ", polygon " << f
                             << ": not in file order after the file's polygon " << last << "\n";
            } else {
                last = *next;
            }
        }
    }

    if (foreign > 0)
        problems << foreign << " polygon(s) of the scene are not in the file\n";
    reported = 0;
    for (size_t id = 0; id < balance.size(); id++) {
        if (balance[id] == 0 || reported++ >= 5)
            continue;
        const size_t first = size_t(index.positions[id].front());
        problems << "the file's polygon " << first << " (";
        for (int64_t i : model.faces[first])
            problems << " " << i + 1;
        if (balance[id] > 0)
            problems << " ) is missing " << balance[id] << " time(s)\n";
        else
            problems << " ) is written " << -balance[id] << " time(s) too often\n";
    }
    if (one_face_set && scene.set_end.size() != 1)
        problems << "without separation there are " << scene.set_end.size() << " face sets\n";

    // every line once, in any part; every point once
    std::map<std::string, long> lines;
    for (const auto &l : model.lines)
        if (polygon_key(index.vertex_ids, l, &key))
            lines[key]++;
    for (size_t l = 0; l < scene.line_end.size(); l++) {
        polygon.assign(scene.line_indices.begin() + long(l ? scene.line_end[l - 1] : 0),
                       scene.line_indices.begin() + long(scene.line_end[l]));
        if (!polygon_key(scene_ids, polygon, &key))
            problems << "line " << l << ": an index beyond the points\n";
        else
            lines[key]--;
    }
    long lines_off = 0;
    for (const auto &[k, n] : lines)
        lines_off += std::labs(n);
    if (lines_off)
        problems << lines_off << " line(s) of the file missing from the scene or written too often ("
                 << model.lines.size() << " in the file, " << scene.line_end.size() << " in the scene)\n";
    std::map<std::string_view, long> points;
    for (int64_t v : model.drawn_points)
        points[model.points[size_t(v)]]++;
    for (std::string_view point : scene.drawn_points)
        points[point]--;
    long points_off = 0;
    for (const auto &[k, n] : points)
        points_off += std::labs(n);
    if (points_off)
        problems << points_off << " point(s) of the file missing from the scene or written too often ("
                 << model.drawn_points.size() << " in the file, " << scene.drawn_points.size() << " in the scene)\n";
    return problems.str();
}

// ---------------------------------------------------------------------------------------------
// Generated models

// splitmix64: the same numbers on every platform.
struct RANDOM {
    uint64_t state;
    uint64_t next()
    {
        uint64_t x = (state += 0x9e3779b97f4a7c15ull);
        x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
        x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
        return x ^ (x >> 31);
    }
    size_t below(size_t n) { return n ? size_t(next() % n) : 0; }
    bool one_in(size_t n) { return below(n) == 0; }
    template <class T, size_t N>
    const T &pick(const T (&items)[N]) { return items[below(N)]; }
};

std::string coordinate(RANDOM &rnd)
{
    static const char *const special[] = {
        "0", "-0", ".5", "5.", "+2.25", "-.75e1", "1e-7", "-1e-7", "1E3", "2.5e+2", "7e", "3.5x",
        "nan", "-inf", "1.#IND", "1e-50", "-1e-50", "123456789.125", "1e20", "-3.4028235e38",
        "0.0000005", "0.00000051", "16777217", "0.1", "0.30000001192092896", "1.0000001",
    };
    char text[64];
    switch (rnd.below(6)) {
    case 0:
        return rnd.pick(special);
    case 1:
        std::snprintf(text, sizeof text, "%d", int(rnd.below(2001)) - 1000);
        return text;
    case 2:
        std::snprintf(text, sizeof text, "%.9g", (double(rnd.below(1 << 30)) / (1 << 20) - 512.0));
        return text;
    case 3:
        std::snprintf(text, sizeof text, "%.3e", (double(rnd.below(1 << 30)) - 5e8) * 1e-4);
        return text;
    default:
        std::snprintf(text, sizeof text, "%.6f", double(rnd.below(2000001)) / 1000.0 - 1000.0);
        return text;
    }
}

const char *const GROUP_NAMES[] = {
    "default", "arm", "left arm", "arm left", "right arm", "body", "Body", "head  neck", "a\tb",
    "leg", "leg leg", "part1", "part2", "part10", "x y z", "y",
};
const char *const DEFINED_MATERIALS[] = {"red", "green", "blue", "skin", "wood"};
const char *const UNDEFINED_MATERIALS[] = {"ghost", "nosuch", "Red", "red2"};

struct GENERATED {
    std::string obj, mtl;
};

// A model of random statements that the reader must take whole; a broken one (every sixth) ends
// with one statement that must end the run with status 1. Comment lines of padding bytes come
// before the statements.
GENERATED generate_model(uint64_t seed, size_t padding = 0)
{
    RANDOM rnd{seed * 0x2545f4914f6cdd1dull + 1};
    const bool large = seed % 8 == 5;
    const size_t num_verts = large ? 6000 + rnd.below(1000) : 3 + rnd.below(120);
    const size_t num_tverts = rnd.one_in(3) ? 0 : 1 + rnd.below(large ? 6000 : 60);
    const size_t num_norms = rnd.one_in(3) ? 0 : 1 + rnd.below(40);
    const size_t num_faces = large ? 4000 : 1 + rnd.below(150);
    const bool long_faces = rnd.one_in(5);
    const bool crlf = rnd.one_in(4) || (padding > 0 && seed % 2 == 0);
    const bool mixed_ends = rnd.one_in(6), indent = rnd.one_in(4);
    const bool many_names = seed % 8 == 3;
    const bool colored = rnd.one_in(4);  // vertices with a colour, now and then
    const char *eol = crlf ? "\r\n" : "\n";

    GENERATED model;
    auto end_line = [&]() {
        return std::string(mixed_ends && rnd.one_in(2) ? (crlf ? "\n" : "\r\n") : eol);
    };
    auto put = [&](std::string line) {
        // a backslash before the line end joins the next physical line, anywhere in the line
        if (line.size() > 2 && rnd.one_in(25)) {
            size_t cut = 1 + rnd.below(line.size() - 1);
            line = line.substr(0, cut) + "\\" + end_line() + line.substr(cut);
        }
        if (indent && rnd.one_in(3))
            line = std::string(rnd.below(3), ' ') + (rnd.one_in(2) ? "\t" : "") + line;
        model.obj += line + end_line();
    };

    if (rnd.one_in(8))
        model.obj += "\xEF\xBB\xBF";
    put("# generated model " + std::to_string(seed));
    for (size_t left = padding; left > 0;) {
        size_t n = std::min<size_t>(left, 80);
        model.obj += n == 1 ? std::string("\n") : "#" + std::string(n - 2, 'p') + "\n";
        left -= n;
    }
    const int library = int(rnd.below(4));  // 0: none, 1: missing, else beside the model
    if (library == 1)
        put("mtllib missing.mtl");
    else if (library > 1)
        put(std::string("mtllib") + (rnd.one_in(3) ? "\t" : " ") + "model.mtl");
    for (const char *name : DEFINED_MATERIALS)
        model.mtl += std::string("newmtl ") + name + "\nKd 0.5 0.25 1\nillum 1\n" +
                     (rnd.one_in(2) ? "map_Kd " + std::string(name) + ".png\n" : "");
    model.mtl += "newmtl unused\nKd 1 1 1\n";

    size_t verts = 0, tverts = 0, norms = 0, faces = 0;
    auto reference = [&](size_t count, size_t final_count) {
        // backward by a negative index, or forward or backward by a positive one
        if (count > 0 && rnd.one_in(3))
            return "-" + std::to_string(1 + rnd.below(count));
        return (rnd.one_in(20) ? "+" : "") + std::to_string(1 + rnd.below(final_count));
    };
    auto references = [&](size_t n) {
        // any white space between references; after the keyword only blanks and tabs
        static const char *const separators[] = {" ", " ", " ", "  ", "\t", " \t", "\f"};
        int form = int(rnd.below(5));  // v, v/vt, v//vn, v/vt/vn, or each vertex its own
        std::string text;
        for (size_t k = 0; k < n; k++) {
            text += k == 0 ? separators[rnd.below(6)] : rnd.pick(separators);
            int f = form == 4 ? int(rnd.below(4)) : form;
            if ((f & 1) && num_tverts == 0)
                f &= ~1;
            if ((f & 2) && num_norms == 0)
                f &= ~2;
            text += reference(verts, num_verts);
            if (f == 1)
                text += "/" + reference(tverts, num_tverts);
            else if (f == 2)
                text += "//" + reference(norms, num_norms);
            else if (f == 3)
                text += "/" + reference(tverts, num_tverts) + "/" + reference(norms, num_norms);
        }
        return text;
    };
    auto vertex_count = [&]() -> size_t {
        size_t roll = rnd.below(100);
        if (roll < 5)
            return 1;
        if (roll < 10)
            return 2;
        if (roll < 60)
            return 3;
        if (roll < 90)
            return 4 + rnd.below(5);
        if (long_faces && roll < 92)
            return 500 + rnd.below(200);  // beyond the 512 kept
        return 9 + rnd.below(40);
    };

    while (verts < num_verts || tverts < num_tverts || norms < num_norms || faces < num_faces) {
        size_t roll = rnd.below(100);
        if (roll < 25 && verts < num_verts) {
            std::string line = std::string("v") + (rnd.one_in(10) ? "\t" : " ") + coordinate(rnd) +
                               " " + coordinate(rnd) + " " + coordinate(rnd);
            if (rnd.one_in(10))
                line += " " + coordinate(rnd);
            else if (colored)
                line += " " + coordinate(rnd) + " " + coordinate(rnd) + " " + coordinate(rnd);
            put(line);
            verts++;
        } else if (roll < 35 && tverts < num_tverts) {
            // two numbers as most exporters write them, now and then one or three
            std::string line = "vt " + coordinate(rnd);
            if (!rnd.one_in(8))
                line += " " + coordinate(rnd);
            if (rnd.one_in(4))
                line += " " + coordinate(rnd);
            put(line);
            tverts++;
        } else if (roll < 42 && norms < num_norms) {
            put("vn " + coordinate(rnd) + " " + coordinate(rnd) + " " + coordinate(rnd));
            norms++;
        } else if (roll < 80 && faces < num_faces) {
            const char *keyword = rnd.one_in(15) ? "fo" : rnd.one_in(15) ? "f\t" : "f";
            std::string line = keyword + references(vertex_count());
            if (rnd.one_in(15))
                line += rnd.one_in(2) ? " # a comment" : " ";
            put(line);
            faces++;
        } else if (roll < 86) {
            std::string name = many_names ? "g" + std::to_string(rnd.below(300))
                                          : std::string(rnd.pick(GROUP_NAMES));
            if (rnd.one_in(6))
                name += std::string(" ") + rnd.pick(GROUP_NAMES);
            put(std::string("g") + (rnd.one_in(8) ? "\t" : " ") + name);
        } else if (roll < 92) {
            std::string name = many_names      ? "m" + std::to_string(rnd.below(60))
                               : rnd.one_in(3) ? std::string(rnd.pick(UNDEFINED_MATERIALS))
                                               : std::string(rnd.pick(DEFINED_MATERIALS));
            if (rnd.one_in(30))
                name = std::string(90, 'n') + std::to_string(rnd.below(3));  // beyond 79 characters
            put("usemtl " + name);
        } else if (roll < 94) {
            put((rnd.one_in(2) ? "l" : "p") + references(rnd.one_in(20) ? 500 + rnd.below(100) : 1 + rnd.below(4)));
        } else {
            static const char *const others[] = {
                "", "# a comment", "s 1", "s off", "o thing", "usemap wood", "vx 1 2 3",
                "g", "g ", "f", "fx", "curv 0 1 1 2", "# a comment that joins \\", "1 2 3",
                "mg 1 2", "bevel on", "c_interp off",
            };
            std::string line = rnd.pick(others);
            put(line);
            if (!line.empty() && line.back() == '\\')
                model.obj += "the comment's second line" + end_line();
        }
    }

    if (seed % 6 == 0) {
        static const char *const defects[] = {
            "f x 1 2", "v 1 2", "vt", "vn 1e39 0 0", "f 1 2 3/", "f 1//", "f 0 1 2",
            "f # nothing", "l /1", "v 0 0 3.5e38",
        };
        put(seed % 12 == 0 ? "f 1 2 " + std::to_string(num_verts + 1)
                           : std::string(rnd.pick(defects)));
    }
    // the last line without its line end, now and then
    if (rnd.one_in(4) && model.obj.size() > 2 && model.obj.back() == '\n') {
        model.obj.pop_back();
        if (model.obj.back() == '\r')
            model.obj.pop_back();
    }
    return model;
}

// ---------------------------------------------------------------------------------------------
// The inputs and the test

// Lines of any length: a face, a vertex, a comment and a group name each longer than a megabyte,
// and a face joined from a hundred thousand physical lines.
GENERATED long_lines_model()
{
    GENERATED model;
    model.obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3 4";
    for (int i = 0; i < 150000; i++)
        model.obj += " 4 3 2 1";
    model.obj += "\nv 2 2 2";
    for (int i = 0; i < 300000; i++)
        model.obj += " junk";
    model.obj += "\nf -1 -2 -3\n# " + std::string(2 << 20, 'c') + "\nf 1 2 5\ng " +
                 std::string(1200000, 'g') + "\nf 5 4 3 2 1\nf";
    for (int i = 0; i < 100000; i++)
        model.obj += " 1 2 3 \\\n";
    model.obj += "4\nf 3 4 5\n";
    return model;
}

struct INPUT {
    std::string name;
    std::string path;                                // an OBJ file
    GENERATED (*make)(uint64_t, size_t) = nullptr;  // or the model it makes of seed and padding
    uint64_t seed = 0;
    size_t padding = 0;
    bool broken = false;                             // a made model that must end with status 1
};

void PrintTo(const INPUT &input, std::ostream *os) { *os << input.name; }

std::string test_name(const std::string &text)
{
    std::string name = text;
    for (char &c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

std::vector<INPUT> obj_files(const char *root, const char *kind)
{
    std::vector<INPUT> inputs;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(root, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error))
        if (it->is_regular_file() && it->path().extension() == ".obj")
            inputs.push_back({test_name(std::string(kind) + "_" +
                                        fs::relative(it->path(), root).string()),
                              it->path().string()});
    std::sort(inputs.begin(), inputs.end(),
              [](const INPUT &a, const INPUT &b) { return a.name < b.name; });
    return inputs;
}

GENERATED make_model(uint64_t seed, size_t padding) { return generate_model(seed, padding); }
GENERATED make_long_lines(uint64_t, size_t) { return long_lines_model(); }

std::vector<INPUT> all_inputs()
{
    std::vector<INPUT> inputs = obj_files(TEST_DATA_DIR, "fixture");
    for (auto &input : obj_files(CORPUS_DIR, "corpus"))
        inputs.push_back(input);
    for (uint64_t seed = 1; seed <= 48; seed++)
        inputs.push_back({"generated_" + std::to_string(seed), "", make_model, seed, 0, seed % 6 == 0});
    // Statements around the first megabyte, where a reader that reads in blocks has to join the
    // pieces of a line: four shifts of the same model.
    for (size_t shift = 0; shift < 4; shift++)
        inputs.push_back({"generated_across_a_megabyte_" + std::to_string(shift), "", make_model,
                          104, (size_t(1) << 20) - 1500 + 7 * shift});
    inputs.push_back({"generated_long_lines", "", make_long_lines});
    return inputs;
}

const char *const MODES[] = {nullptr, "-g", "-m", "-n"};

class NoLoss : public testing::TestWithParam<INPUT> {};

TEST_P(NoLoss, every_polygon_once_in_every_mode)
{
    const INPUT &input = GetParam();
    TEMP_DIR dir;
    std::string obj_path = input.path;
    std::string bytes;
    if (input.make) {
        GENERATED model = input.make(input.seed, input.padding);
        write_file(dir.path / "model.obj", model.obj);
        write_file(dir.path / "model.mtl", model.mtl);
        obj_path = "model.obj";
        bytes = model.obj;
    } else {
        bytes = read_file(input.path);
    }
    const OBJ_MODEL model = read_obj_model(bytes);
    FILE_INDEX index = index_file(model);
    if (input.make) {
        // the generator and this reader must agree on what a broken model is
        ASSERT_EQ(model.fatal.empty(), !input.broken) << model.fatal;
    }

    for (int run = 0; run < 8; run++) {
        const char *mode = MODES[run % 4];
        const bool smooth = run >= 4;
        SCOPED_TRACE(std::string(mode ? mode : "default mode") + (smooth ? " -s" : ""));
        std::vector<std::string> args = {"-q"};
        if (mode)
            args.push_back(mode);
        if (smooth)
            args.push_back("-s");
        args.push_back(obj_path);
        args.push_back("out.iv");
        fs::remove(dir.path / "out.iv");
        RESULT r = run_meshport(dir.path, args);
        ASSERT_EQ(r.signal, 0) << r.err;
        EXPECT_EQ(r.out, "");
        if (model.fatal.empty()) {
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "");
            ASSERT_TRUE(fs::exists(dir.path / "out.iv"));
            const std::string text = read_file(dir.path / "out.iv");
            SCENE scene = read_scene(text);
            EXPECT_EQ(compare(index, scene, mode && std::strcmp(mode, "-n") == 0), "");
        } else {
            EXPECT_EQ(r.status, 1) << "expected a failure: " << model.fatal << "\n" << r.err;
            EXPECT_FALSE(fs::exists(dir.path / "out.iv")) << "a failed run left a scene";
            EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("runtime error:"), std::string::npos) << r.err;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(inputs, NoLoss, testing::ValuesIn(all_inputs()),
                         [](const testing::TestParamInfo<INPUT> &info) { return info.param.name; });

// The test's own readers, on inputs whose answer is known, so that a fault of theirs cannot hide
// one of meshport's.
struct READER_CASE {
    const char *name;
    const char *obj;
    size_t points;
    std::vector<std::vector<int64_t>> faces;
    bool fatal;
};
const READER_CASE reader_cases[] = {
    {"forms_and_negatives", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0 0\nvn 0 0 1\nf 1/1 -2//1 3/1/1 -3\n",
     3, {{0, 1, 2, 0}}, false},
    {"forward", "f 1 2 3\nv 0 0 0\nv 1 0 0\nv 0 1 0\n", 3, {{0, 1, 2}}, false},
    {"joined_crlf_bom", "\xEF\xBB\xBFv 0 0 0\r\nv 1 0 \\\r\n0\r\nv 0 1 0\r\nf 1 2 \\\n3", 3,
     {{0, 1, 2}}, false},
    {"short_polygons_lines_points", "v 0 0 0\nv 1 0 0\nf 1\nf 1 2\nl 1 2\np 2\n", 2, {}, false},
    {"line_beyond_the_vertices", "v 0 0 0\nv 1 0 0\nf 1\nl 1 2 9\n", 2, {}, true},
    {"zero_ends_the_list", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3 0 1\n", 3, {{0, 1, 2}}, false},
    {"cut_at_512", nullptr, 3, {}, false},
    {"dangling", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 4\n", 3, {}, true},
    {"missing_z", "v 0 0\n", 0, {}, true},
    {"texture_vertex_of_one_number", "v 0 0 0\nvt 0.5\nf 1/1 1/1 1/1\n", 1, {{0, 0, 0}}, false},
    {"texture_vertex_without_numbers", "vt \n", 0, {}, true},
    {"texture_index_zero", "v 0 0 0\nvt 0 0 0\nf 1/0 1/1 1/1\n", 1, {}, true},
    {"overflow", "v 1e39 0 0\n", 0, {}, true},
    {"parameter_overflow_is_kept", "vp 1e39 0 0\n", 0, {}, false},
};
TEST(no_loss_readers, obj_reader)
{
    for (const auto &c : reader_cases) {
        SCOPED_TRACE(c.name);
        std::string obj = c.obj ? c.obj : "";
        std::vector<std::vector<int64_t>> faces = c.faces;
        if (!c.obj) {
            obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf";
            for (int k = 0; k < 600; k++)
                obj += " " + std::to_string(k % 3 + 1);
            obj += "\n";
            faces.emplace_back();
            for (int k = 0; k < 512; k++)
                faces.back().push_back(k % 3);
        }
        OBJ_MODEL model = read_obj_model(obj);
        EXPECT_EQ(!model.fatal.empty(), c.fatal) << model.fatal;
        EXPECT_EQ(model.points.size(), c.points);
        if (!c.fatal) {
            EXPECT_EQ(model.faces, faces);
        }
    }
    float xyz[3] = {1.5f, -0.0f, 1e-7f};
    EXPECT_EQ(point_line(xyz), "\t  1.500000  -0.000000   0.000000,");
}

// Three points, two of them with the same coordinates, and the file's two triangles.
const char *const COMPARED_FILE = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 0 0\nf 1 2 3\nf 3 2 1\n";
const char *const COMPARED_POINTS =
    "Coordinate3 {\n\tpoint [\n\t  0.000000   0.000000   0.000000,\n\t  1.000000   0.000000   0.000000,\n"
    "\t  0.000000   1.000000   0.000000,\n\t  1.000000   0.000000   0.000000,\n\t]\n}\n";
struct COMPARE_CASE {
    const char *name;
    std::vector<const char *> face_sets;  // the coordIndex lines of each
    bool one_face_set;
    bool same;
};
const COMPARE_CASE compare_cases[] = {
    {"one_set", {"\t\t 0, 1, 2, -1,\n\t\t 2, 1, 0, -1,\n"}, true, true},
    {"two_sets", {"\t\t 0, 1, 2, -1,\n", "\t\t 2, 1, 0, -1,\n"}, false, true},
    {"same_coordinates_other_vertex", {"\t\t 0, 3, 2, -1,\n\t\t 2, 1, 0, -1,\n"}, true, true},
    {"two_lines_in_one", {"\t\t 0, 1, 2, -1, 2, 1, 0, -1,\n"}, true, true},
    {"lost", {"\t\t 0, 1, 2, -1,\n"}, true, false},
    {"doubled", {"\t\t 0, 1, 2, -1,\n\t\t 2, 1, 0, -1,\n\t\t 0, 1, 2, -1,\n"}, true, false},
    {"out_of_order", {"\t\t 2, 1, 0, -1,\n\t\t 0, 1, 2, -1,\n"}, true, false},
    {"rotated", {"\t\t 1, 2, 0, -1,\n\t\t 2, 1, 0, -1,\n"}, true, false},
    {"two_sets_without_separation", {"\t\t 0, 1, 2, -1,\n", "\t\t 2, 1, 0, -1,\n"}, true, false},
    {"beyond_the_points", {"\t\t 0, 1, 4, -1,\n\t\t 2, 1, 0, -1,\n"}, true, false},
    {"not_closed", {"\t\t 0, 1, 2,\n\t\t 2, 1, 0, -1,\n"}, true, false},
    {"two_vertices_written", {"\t\t 0, 1, 2, -1,\n\t\t 2, 1, 0, -1,\n\t\t 0, 1, -1,\n"}, true, false},
};
TEST(no_loss_readers, scene_reader_and_comparison)
{
    const OBJ_MODEL model = read_obj_model(COMPARED_FILE);
    ASSERT_EQ(model.fatal, "");
    for (const auto &c : compare_cases) {
        SCOPED_TRACE(c.name);
        FILE_INDEX index = index_file(model);
        std::string scene = COMPARED_POINTS;
        for (const char *lines : c.face_sets)
            scene += std::string("IndexedFaceSet {\n\tcoordIndex [\n") + lines + "\t]\n";
        const std::string problems = compare(index, read_scene(scene), c.one_face_set);
        EXPECT_EQ(problems.empty(), c.same) << problems;
    }
}

}  // namespace
