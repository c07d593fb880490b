// Files and scratch folders for the tests that run the built programs, and what SGI's Inventor
// reader says about the scenes they write.
#ifndef TESTS_TEST_FILES_H
#define TESTS_TEST_FILES_H

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>  // environ

namespace test_files {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What a stream holds, from its start.
inline std::string read_stream(FILE *stream)
{
    std::rewind(stream);
    std::string text;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, stream)) > 0)
        text.append(chunk, got);
    return text;
}

// Writes text to path, making its folder first when needed.
inline void write_file(const fs::path &path, const std::string &text)
{
    if (!path.parent_path().empty())
        fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A new folder under the temporary directory, removed with everything in it.
struct TEMP_DIR {
    fs::path path;
    explicit TEMP_DIR(const char *prefix = "meshport-test")
    {
        std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TEMP_DIR()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    TEMP_DIR(const TEMP_DIR &) = delete;
    TEMP_DIR &operator=(const TEMP_DIR &) = delete;
};

// A folder of this process's own under the temporary directory, for the tests that name their
// files: two runs of the same test at once (the suites of two builds) never share a file.
inline const std::string &process_temp_dir()
{
    static const TEMP_DIR dir("meshport-run");
    static const std::string path = dir.path.string() + "/";
    return path;
}

// For running a program: the words of its command line as exec takes them (valid while words
// lives), and our environment without the material and map library variables.
inline std::vector<char *> exec_words(std::vector<std::string> &words)
{
    std::vector<char *> argv;
    for (std::string &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}
inline std::vector<char *> environment_without_libraries()
{
    std::vector<char *> envp;
    for (char **e = environ; *e; e++)
        if (std::strncmp(*e, "WF_MTL_LIB=", 11) != 0 && std::strncmp(*e, "WF_MAP_LIB=", 11) != 0)
            envp.push_back(*e);
    envp.push_back(nullptr);
    return envp;
}

// The text of a file that begins with a UTF-16 byte order mark, as UTF-8 (an unpaired surrogate
// or an odd last byte is U+FFFD); any other file as it is.
inline std::string as_utf8(const std::string &bytes)
{
    const bool little = bytes.compare(0, 2, "\xFF\xFE") == 0, big = bytes.compare(0, 2, "\xFE\xFF") == 0;
    if (!little && !big)
        return bytes;
    auto unit = [&](size_t i) {
        const auto b0 = static_cast<unsigned char>(bytes[i]), b1 = static_cast<unsigned char>(bytes[i + 1]);
        return big ? unsigned(b0) << 8 | b1 : unsigned(b1) << 8 | b0;
    };
    std::string text;
    auto put = [&text](unsigned c) {
        if (c < 0x80) {
            text += char(c);
            return;
        }
        const int n = c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
        text += char((0xF00 >> n) | (c >> (6 * (n - 1))));
        for (int k = n - 2; k >= 0; k--)
            text += char(0x80 | ((c >> (6 * k)) & 0x3F));
    };
    size_t i = 2;
    for (; i + 1 < bytes.size(); i += 2) {
        const unsigned u = unit(i);
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 &&
            unit(i + 2) < 0xE000) {
            put(0x10000 + ((u - 0xD800) << 10) + (unit(i + 2) - 0xDC00));
            i += 2;
        } else {
            put(u >= 0xD800 && u < 0xE000 ? 0xFFFD : u);
        }
    }
    if (i < bytes.size())
        put(0xFFFD);
    return text;
}

// The errors of a scene in what ivinfo wrote to standard error. ivinfo reports every error of
// the reader, also one it reads past, as "Inventor read error: ..." and an "\tOccurred at ..."
// line; an image that cannot be found is no error of the scene, which only names it.
inline std::string ivinfo_errors(const std::string &err)
{
    std::string errors;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Inventor read error: Could not read texture file ", 0) == 0 &&
            std::getline(lines, line) && line.rfind("\tOccurred at line ", 0) == 0)
            continue;
        errors += line + "\n";
    }
    return errors;
}

}  // namespace test_files

#endif
