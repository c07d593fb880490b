// The texture images of -t: the SGI RGB writer and the decoders on images made here with libpng
// and libjpeg (TGA and BMP files are written byte by byte), whole runs of the built meshport
// that compare standard error and every image they leave, and scenes rendered with Coin that
// must show the images' colours.
#include <gtest/gtest.h>

#include "iv/image_codecs.h"
#include "run_texts.h"
#include "scene_run.h"
#include "test_files.h"

#include <jpeglib.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using test_files::read_file;
using test_files::write_file;
using namespace run_texts;
using scene_run::meshport;
using scene_run::quoted;
using scene_run::RESULT;
using scene_run::run_in;
#ifdef IV_RENDER_BIN
using scene_run::FRAME;
using scene_run::render;
#endif

struct TEMP_DIR : test_files::TEMP_DIR {
    TEMP_DIR() : test_files::TEMP_DIR("meshport-textures") {}
};

// ---------------------------------------------------------------------------------------------
// Images made for the tests

// width x height pixels of the given channels, top row first.
struct PICTURE {
    uint32_t width, height;
    int channels;
    std::vector<uint8_t> pixels;
};

// The four colours of the render tests, one per quadrant of a 4 x 4 image, top row first.
const uint8_t RED[3] = {255, 0, 0}, GREEN[3] = {0, 255, 0}, BLUE[3] = {0, 0, 255},
              YELLOW[3] = {255, 255, 0};
PICTURE four_colours()
{
    PICTURE p{4, 4, 3, {}};
    for (uint32_t y = 0; y < 4; y++)
        for (uint32_t x = 0; x < 4; x++) {
            const uint8_t *c = y < 2 ? (x < 2 ? RED : GREEN) : (x < 2 ? BLUE : YELLOW);
            p.pixels.insert(p.pixels.end(), c, c + 3);
        }
    return p;
}

// 3 x 2 pixels with every byte different (10, 20, 30, ... in row order), so that a swapped
// row, channel or column shows.
PICTURE distinct(int channels)
{
    PICTURE p{3, 2, channels, {}};
    for (int i = 0; i < 3 * 2 * channels; i++)
        p.pixels.push_back(uint8_t(10 + 10 * i));
    return p;
}

void make_png(const fs::path &path, const PICTURE &p)
{
    static const png_uint_32 formats[] = {0, PNG_FORMAT_GRAY, PNG_FORMAT_GA, PNG_FORMAT_RGB,
                                          PNG_FORMAT_RGBA};
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = p.width;
    png.height = p.height;
    png.format = formats[p.channels];
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(png_image_write_to_file(&png, path.c_str(), 0, p.pixels.data(), 0, nullptr))
        << png.message;
}

// A 16-bit RGB PNG without gamma information, as most programs write one: each sample is the
// picture's byte repeated (0xAB becomes 0xABAB).
void make_png16(const fs::path &path, const PICTURE &p)
{
    fs::create_directories(path.parent_path());
    FILE *fp = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(fp);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, fp);
    png_set_IHDR(png, info, p.width, p.height, 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(p.width * 6);
    for (uint32_t y = 0; y < p.height; y++) {
        for (uint32_t i = 0; i < p.width * 3; i++)
            row[2 * i] = row[2 * i + 1] = p.pixels[y * p.width * 3 + i];
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(fp);
}

void make_jpeg(const fs::path &path, const PICTURE &p, J_COLOR_SPACE space)
{
    fs::create_directories(path.parent_path());
    FILE *fp = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(fp);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, fp);
    cinfo.image_width = p.width;
    cinfo.image_height = p.height;
    cinfo.input_components = p.channels;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    for (uint32_t y = 0; y < p.height; y++) {
        JSAMPROW row = const_cast<uint8_t *>(p.pixels.data()) + y * p.width * p.channels;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(fp);
}

// An uncompressed TGA: grey (type 3) or BGR(A) (type 2), rows bottom first as the format keeps.
std::string tga_bytes(const PICTURE &p)
{
    std::string t(18, '\0');
    t[2] = p.channels == 1 ? 3 : 2;
    t[12] = char(p.width & 0xFF);
    t[13] = char(p.width >> 8);
    t[14] = char(p.height & 0xFF);
    t[15] = char(p.height >> 8);
    t[16] = char(8 * p.channels);
    t[17] = p.channels == 4 ? 8 : 0;
    for (uint32_t y = p.height; y-- > 0;)
        for (uint32_t x = 0; x < p.width; x++) {
            const uint8_t *px = p.pixels.data() + (y * p.width + x) * p.channels;
            if (p.channels == 1) {
                t += char(px[0]);
                continue;
            }
            t += char(px[2]);
            t += char(px[1]);
            t += char(px[0]);
            if (p.channels == 4)
                t += char(px[3]);
        }
    return t;
}

// A 24-bit BMP, rows bottom first, each padded to four bytes.
std::string bmp_bytes(const PICTURE &p)
{
    const uint32_t row = (p.width * 3 + 3) / 4 * 4;
    const uint32_t size = 54 + row * p.height;
    auto le32 = [](std::string &s, uint32_t v) {
        for (int i = 0; i < 4; i++)
            s += char((v >> (8 * i)) & 0xFF);
    };
    std::string b = "BM";
    le32(b, size);
    le32(b, 0);
    le32(b, 54);
    le32(b, 40);
    le32(b, p.width);
    le32(b, p.height);
    b += std::string("\x01\x00\x18\x00", 4);  // one plane, 24 bits
    le32(b, 0);
    le32(b, row * p.height);
    le32(b, 2835);
    le32(b, 2835);
    le32(b, 0);
    le32(b, 0);
    for (uint32_t y = p.height; y-- > 0;) {
        for (uint32_t x = 0; x < p.width; x++) {
            const uint8_t *px = p.pixels.data() + (y * p.width + x) * 3;
            b += char(px[2]);
            b += char(px[1]);
            b += char(px[0]);
        }
        b += std::string(row - p.width * 3, '\0');
    }
    return b;
}

// Reads a verbatim SGI RGB file with one byte per channel back into a picture, top row first.
bool read_sgi(const fs::path &path, PICTURE *p, std::string *name = nullptr)
{
    std::string f = read_file(path);
    auto be16 = [&f](size_t at) { return uint32_t(uint8_t(f[at])) << 8 | uint8_t(f[at + 1]); };
    if (f.size() < 512 || be16(0) != 474 || f[2] != 0 || f[3] != 1)
        return false;
    p->width = be16(6);
    p->height = be16(8);
    p->channels = int(be16(10));
    if (f.size() != 512 + size_t(p->width) * p->height * p->channels)
        return false;
    p->pixels.assign(f.size() - 512, 0);
    for (int c = 0; c < p->channels; c++)
        for (uint32_t row = 0; row < p->height; row++)
            for (uint32_t x = 0; x < p->width; x++)
                p->pixels[((p->height - 1 - row) * p->width + x) * p->channels + c] =
                    uint8_t(f[512 + (c * p->height + row) * p->width + x]);
    if (name)
        *name = f.c_str() + 24;
    return true;
}

// Whether two pictures agree, each byte within tolerance (JPEG is lossy even at quality 100).
testing::AssertionResult same_picture(const PICTURE &got, const PICTURE &want, int tolerance = 0)
{
    if (got.width != want.width || got.height != want.height || got.channels != want.channels)
        return testing::AssertionFailure()
               << got.width << " x " << got.height << " x " << got.channels << ", expected "
               << want.width << " x " << want.height << " x " << want.channels;
    for (size_t i = 0; i < want.pixels.size(); i++)
        if (std::abs(int(got.pixels[i]) - int(want.pixels[i])) > tolerance)
            return testing::AssertionFailure() << "byte " << i << " is " << int(got.pixels[i])
                                               << ", expected " << int(want.pixels[i]);
    return testing::AssertionSuccess();
}

// ---------------------------------------------------------------------------------------------
// The SGI RGB writer: the whole file, header and planes, for each channel count.

std::string be16(uint32_t v) { return {char(v >> 8), char(v & 0xFF)}; }
std::string be32(uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

std::string sgi_header(int dimension, int channels, uint32_t low, uint32_t high, const char *name)
{
    std::string h = be16(474) + '\0' + '\x01' + be16(dimension) + be16(3) + be16(2) +
                    be16(channels) + be32(low) + be32(high) + be32(0);
    std::string name_field(80, '\0');
    name_field.replace(0, std::strlen(name), name);
    h += name_field + be32(0);
    return h + std::string(512 - h.size(), '\0');
}

TEST(write_sgi_image, each_channel_count)
{
    // Each plane lists the bottom row first.
    struct CASE {
        int channels;
        std::string file;
    };
    auto bytes = [](std::initializer_list<int> list) {
        std::string s;
        for (int b : list)
            s += char(b);
        return s;
    };
    const CASE cases[] = {
        {1, sgi_header(2, 1, 10, 60, "wood.png") + bytes({40, 50, 60, 10, 20, 30})},
        {2, sgi_header(3, 2, 10, 120, "wood.png") +
                bytes({70, 90, 110, 10, 30, 50, 80, 100, 120, 20, 40, 60})},
        {3, sgi_header(3, 3, 10, 180, "wood.png") +
                bytes({100, 130, 160, 10, 40, 70, 110, 140, 170, 20, 50, 80,
                       120, 150, 180, 30, 60, 90})},
        {4, sgi_header(3, 4, 10, 240, "wood.png") +
                bytes({130, 170, 210, 10, 50, 90, 140, 180, 220, 20, 60, 100,
                       150, 190, 230, 30, 70, 110, 160, 200, 240, 40, 80, 120})},
    };
    TEMP_DIR dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.channels);
        PICTURE p = distinct(c.channels);
        iv::IMAGE image;
        image.width = p.width;
        image.height = p.height;
        image.channels = p.channels;
        image.pixels = p.pixels;
        FILE *fp = std::fopen((dir.path / "out.rgb").c_str(), "wb");
        ASSERT_TRUE(fp);
        EXPECT_EQ(iv::write_sgi_image(fp, image, "wood.png"), 1);
        std::fclose(fp);
        EXPECT_EQ(read_file(dir.path / "out.rgb"), c.file);
    }
}

// ---------------------------------------------------------------------------------------------
// The decoders

struct DECODE_CASE {
    const char *name;
    std::function<void(const fs::path &)> make;
    PICTURE expected;
    int tolerance;
};

// A JPEG is compared with a smooth picture: its blocks keep flat colours nearly exact.
PICTURE flat(uint32_t w, uint32_t h, std::vector<uint8_t> colour)
{
    PICTURE p{w, h, int(colour.size()), {}};
    for (uint32_t i = 0; i < w * h; i++)
        p.pixels.insert(p.pixels.end(), colour.begin(), colour.end());
    return p;
}

TEST(decode_image, the_source_channels_one_byte_each)
{
    const DECODE_CASE cases[] = {
        {"png_grey", [](const fs::path &f) { make_png(f, distinct(1)); }, distinct(1), 0},
        {"png_grey_alpha", [](const fs::path &f) { make_png(f, distinct(2)); }, distinct(2), 0},
        {"png_rgb", [](const fs::path &f) { make_png(f, distinct(3)); }, distinct(3), 0},
        {"png_rgba", [](const fs::path &f) { make_png(f, distinct(4)); }, distinct(4), 0},
        {"png_16_bit", [](const fs::path &f) { make_png16(f, distinct(3)); }, distinct(3), 0},
        {"jpeg_grey", [](const fs::path &f) { make_jpeg(f, flat(16, 8, {77}), JCS_GRAYSCALE); },
         flat(16, 8, {77}), 2},
        {"jpeg_rgb", [](const fs::path &f) { make_jpeg(f, flat(16, 8, {200, 150, 90}), JCS_RGB); },
         flat(16, 8, {200, 150, 90}), 3},
#ifdef MESHPORT_HAVE_STB_IMAGE
        {"tga_grey", [](const fs::path &f) { write_file(f, tga_bytes(distinct(1))); }, distinct(1), 0},
        {"tga_rgb", [](const fs::path &f) { write_file(f, tga_bytes(distinct(3))); }, distinct(3), 0},
        {"tga_rgba", [](const fs::path &f) { write_file(f, tga_bytes(distinct(4))); }, distinct(4), 0},
        {"bmp_rgb", [](const fs::path &f) { write_file(f, bmp_bytes(distinct(3))); }, distinct(3), 0},
        // a run-length TGA: one packet of six pixels, blue, green, red
        {"tga_run_length",
         [](const fs::path &f) {
             write_file(f, std::string("\0\0\x0a\0\0\0\0\0\0\0\0\0\x03\0\x02\0\x18\0", 18) +
                               "\x85\x5a\x96\xc8");
         },
         flat(3, 2, {200, 150, 90}), 0},
#endif
    };
    TEMP_DIR dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = dir.path / c.name;
        c.make(file);
        iv::IMAGE image;
        std::string why;
        ASSERT_EQ(iv::decode_image(file.c_str(), &image, &why), 1) << why;
        EXPECT_TRUE(same_picture({image.width, image.height, image.channels, image.pixels},
                                 c.expected, c.tolerance));
    }
}

TEST(decode_image, what_it_cannot_decode_is_named)
{
    struct CASE {
        const char *name;
        std::function<void(const fs::path &)> make;
        std::string why;
    };
    auto truncated_png = [](const fs::path &f) {
        make_png(f, flat(64, 64, {1, 2, 3}));
        fs::resize_file(f, 60);
    };
    auto truncated_jpeg = [](const fs::path &f) {
        make_jpeg(f, flat(64, 64, {1, 2, 3}), JCS_RGB);
        fs::resize_file(f, 400);
    };
    auto cmyk_jpeg = [](const fs::path &f) { make_jpeg(f, flat(8, 8, {1, 2, 3, 4}), JCS_CMYK); };
    const std::string formats = iv::decoded_formats();
    const CASE cases[] = {
        {"text", [](const fs::path &f) { write_file(f, "not an image at all\n"); },
         "not a " + formats + " image"},
        {"empty", [](const fs::path &f) { write_file(f, ""); }, "not a " + formats + " image"},
        {"gif", [](const fs::path &f) { write_file(f, "GIF89a\x02\x00\x02\x00"); },
         "a GIF image, which this build does not decode"},
        {"tiff", [](const fs::path &f) { write_file(f, std::string("II*\0\x08\0\0\0", 8)); },
         "a TIFF image, which this build does not decode"},
        {"png_cut_short", truncated_png, "a damaged PNG image (libpng: Read Error)"},
        {"jpeg_cut_short", truncated_jpeg, "a damaged JPEG image (libjpeg: Premature end of JPEG file)"},
        {"jpeg_cmyk", cmyk_jpeg, "a CMYK JPEG image, which has no RGB colours to convert"},
        {"png_wider_than_sgi", [](const fs::path &f) { make_png(f, flat(70000, 1, {9})); },
         "70000 x 1 pixels, more than an SGI RGB image holds (65535 x 65535)"},
#ifdef MESHPORT_HAVE_STB_IMAGE
        {"tga_cut_short",
         [](const fs::path &f) {
             std::string t = tga_bytes(distinct(3));
             write_file(f, t.substr(0, t.size() - 3));
         },
         "a damaged TGA image (the file ends before its pixels do)"},
        // 34 bytes that claim 21580 x 5189 pixels of RGBA
        {"tga_claims_a_gigabyte",
         [](const fs::path &f) {
             write_file(f, std::string("\0\0\x02\0\0\0\0\0\0\0\0\x50\x4c\x54\x45\x14\x20\x08"
                                       "\x08\x21\x2e\x3b\x48\x55\x96\xa3\xb0\xbd\xca\xd7\x21\x2e"
                                       "\x3b\x48", 34));
         },
         "a damaged TGA image (the file ends before its pixels do)"},
        // 17 bytes, shorter than a TGA header, that stb_image would read as 17737 x 17486 pixels
        {"tga_shorter_than_its_header",
         [](const fs::path &f) {
             write_file(f, std::string("\0\0\x02\x10\x10\x10\x10\x10\x7e\xa3\xff\xc2IEND\x10", 17));
         },
         "a damaged TGA image (the file ends before its pixels do)"},
        {"bmp_cut_short",
         [](const fs::path &f) {
             std::string b = bmp_bytes(distinct(3));
             write_file(f, b.substr(0, b.size() - 4));
         },
         "a damaged BMP image (the file ends before its pixels do)"},
        // 78 bytes with a compression word of no known kind that claim 19713 x 15617 pixels
        {"bmp_unknown_compression_claims_a_gigabyte",
         [](const fs::path &f) {
             write_file(f, std::string("BMF\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0\x01\x4d\0\0"
                                       "\x01\x3d\0\0\x01\0\x18\0\xff\xff\xff\xff\xff\xff\xff\x76",
                                       38) +
                               std::string(22, 'M') + std::string(17, '\xff') + "M");
         },
         "a damaged BMP image (the file ends before its pixels do)"},
#endif
    };
    TEMP_DIR dir;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = dir.path / c.name;
        c.make(file);
        iv::IMAGE image;
        std::string why;
        EXPECT_EQ(iv::decode_image(file.c_str(), &image, &why), 0);
        EXPECT_EQ(why, c.why);
    }
}

// ---------------------------------------------------------------------------------------------
// Whole runs of meshport -t
//
// The model, a textured unit square, lies in model/ with its library; the scene goes to scene/
// (made before the run); the run's working folder is the case's folder.


std::string quad_obj(const std::vector<std::string> &materials, const char *mtllib = "quad.mtl")
{
    std::string obj = std::string("mtllib ") + mtllib + "\n"
                      "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
                      "vt 0 0 0\nvt 1 0 0\nvt 1 1 0\nvt 0 1 0\n";
    for (const auto &m : materials)
        obj += "usemtl " + m + "\nf 1/1 2/2 3/3 4/4\n";
    return obj;
}

// A library of white materials, each with its colour map: {name, map file} pairs.
std::string quad_mtl(const std::vector<std::pair<std::string, std::string>> &maps)
{
    std::string mtl;
    for (const auto &[name, file] : maps)
        mtl += "newmtl " + name + "\nKa 0 0 0\nKd 1 1 1\nKs 0 0 0\nillum 1\nmap_Kd " + file + "\n";
    return mtl;
}

std::string warning(const std::string &image, const std::string &why)
{
    return "WT_IMG: WARNING: texture image " + image + " not written: " + why + "\n";
}
std::string run_err(const std::string &scene, const std::string &images)
{
    return BANNER + READ_DONE + (scene.empty() ? TO_STDOUT : "Writing " + scene + "\n") + images +
           COMPLETE;
}

using FILE_MAKER = std::function<void(const fs::path &dir)>;

struct IMAGE_EXPECTED {
    std::string path;                // in the case's folder
    PICTURE picture;                 // what it must hold
    int tolerance = 0;
};

struct RUN_CASE {
    const char *name;
    std::vector<std::string> args;    // {tmp} stands for the case's folder
    FILE_MAKER make;                  // the model, its library and its images
    std::string err;                  // the whole standard error (with -v: its WT_IMG lines)
    std::vector<IMAGE_EXPECTED> images = {};
    std::vector<std::string> absent = {};              // files that must not exist after the run
    std::vector<std::pair<std::string, std::string>> untouched = {};  // file, its bytes
};

void PrintTo(const RUN_CASE &c, std::ostream *os) { *os << c.name; }

std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

std::string img_lines(const std::string &err)
{
    std::string lines;
    for (size_t at = 0; at < err.size();) {
        size_t end = err.find('\n', at);
        end = end == std::string::npos ? err.size() : end + 1;
        if (err.compare(at, 7, "WT_IMG:") == 0)
            lines += err.substr(at, end - at);
        at = end;
    }
    return lines;
}

// The scene of a run, from its file or standard output.
std::string scene_of(const fs::path &dir, const std::vector<std::string> &args, const RESULT &r)
{
    std::vector<std::string> operands;
    for (const auto &a : args)
        if (a[0] != '-')
            operands.push_back(a);
    return operands.size() >= 2 ? read_file(dir / operands[1]) : r.out;
}

void run_case(const RUN_CASE &c)
{
    TEMP_DIR with, without;
    for (const fs::path &dir : {with.path, without.path}) {
        fs::create_directories(dir / "scene");
        c.make(dir);
    }
    std::vector<std::string> args, plain_args;
    for (const auto &a : c.args) {
        args.push_back(replace_all(a, "{tmp}", with.path.string()));
        if (a != "-t")
            plain_args.push_back(replace_all(a, "{tmp}", without.path.string()));
    }
    RESULT r = meshport(with.path, args);
    EXPECT_EQ(r.status, 0) << r.err;
    bool verbose = std::find(args.begin(), args.end(), "-v") != args.end();
    EXPECT_EQ(verbose ? img_lines(r.err) : r.err, replace_all(c.err, "{tmp}", with.path.string()));

    // The scene is the same with and without -t.
    RESULT plain = meshport(without.path, plain_args);
    EXPECT_EQ(replace_all(scene_of(with.path, args, r), with.path.string(), "{tmp}"),
              replace_all(scene_of(without.path, plain_args, plain), without.path.string(), "{tmp}"));

    for (const auto &image : c.images) {
        SCOPED_TRACE(image.path);
        PICTURE got;
        std::string name;
        ASSERT_TRUE(read_sgi(with.path / image.path, &got, &name));
        EXPECT_TRUE(same_picture(got, image.picture, image.tolerance));
    }
    for (const auto &name : c.absent)
        EXPECT_FALSE(fs::exists(with.path / replace_all(name, "{tmp}", with.path.string())))
            << name;
    for (const auto &[name, bytes] : c.untouched)
        EXPECT_EQ(read_file(with.path / name), bytes) << name;
    // No temporary file of a failed image is left behind.
    for (const auto &entry : fs::recursive_directory_iterator(with.path))
        EXPECT_EQ(entry.path().filename().string().find(".rgb."), std::string::npos)
            << entry.path();
}

class texture_images : public testing::TestWithParam<RUN_CASE> {};
TEST_P(texture_images, run) { run_case(GetParam()); }
std::string case_name(const testing::TestParamInfo<RUN_CASE> &info) { return info.param.name; }

// The model with one material "a" whose map names file, and the files that make() adds.
FILE_MAKER model(const std::string &file, FILE_MAKER images = [](const fs::path &) {})
{
    return [file, images](const fs::path &dir) {
        write_file(dir / "model/quad.obj", quad_obj({"a"}));
        write_file(dir / "model/quad.mtl", quad_mtl({{"a", replace_all(file, "{tmp}", dir.string())}}));
        images(dir);
    };
}

FILE_MAKER png_at(const std::string &path, PICTURE p)
{
    return [path, p](const fs::path &dir) { make_png(dir / path, p); };
}

const std::vector<std::string> TO_SCENE = {"-t", "model/quad.obj", "scene/quad.iv"};

std::string written(const std::string &image, int w, int h, int c)
{
    return "WT_IMG: texture image " + image + " written: " + std::to_string(w) + " x " +
           std::to_string(h) + ", " + std::to_string(c) + " channels\n";
}
std::string kept(const std::string &image, const std::string &size)
{
    return "WT_IMG: texture image " + image + " kept: " + size + "\n";
}

// A file made a minute before or after the source image at source.
FILE_MAKER aged(const std::string &path, const std::string &bytes, const std::string &source,
                int minutes)
{
    return [=](const fs::path &dir) {
        write_file(dir / path, bytes);
        fs::last_write_time(dir / path,
                            fs::last_write_time(dir / source) + std::chrono::minutes(minutes));
    };
}

FILE_MAKER both(FILE_MAKER a, FILE_MAKER b)
{
    return [a, b](const fs::path &dir) {
        a(dir);
        b(dir);
    };
}

const RUN_CASE run_cases[] = {
    // Each channel count, from PNG; with -v each image written is listed with its size.
    {.name = "png_grey", .args = {"-v", "-t", "model/quad.obj", "scene/quad.iv"},
     .make = model("wood.png", png_at("model/wood.png", distinct(1))),
     .err = written("scene/wood.rgb", 3, 2, 1), .images = {{"scene/wood.rgb", distinct(1)}}},
    {.name = "png_grey_alpha", .args = {"-v", "-t", "model/quad.obj", "scene/quad.iv"},
     .make = model("wood.png", png_at("model/wood.png", distinct(2))),
     .err = written("scene/wood.rgb", 3, 2, 2), .images = {{"scene/wood.rgb", distinct(2)}}},
    {.name = "png_rgb", .args = {"-v", "-t", "model/quad.obj", "scene/quad.iv"},
     .make = model("wood.png", png_at("model/wood.png", distinct(3))),
     .err = written("scene/wood.rgb", 3, 2, 3), .images = {{"scene/wood.rgb", distinct(3)}}},
    {.name = "png_rgb_alpha", .args = {"-v", "-t", "model/quad.obj", "scene/quad.iv"},
     .make = model("wood.png", png_at("model/wood.png", distinct(4))),
     .err = written("scene/wood.rgb", 3, 2, 4), .images = {{"scene/wood.rgb", distinct(4)}}},
    // In the default mode a written image says nothing.
    {.name = "jpeg", .args = TO_SCENE,
     .make = model("crate.jpg", [](const fs::path &dir) {
         make_jpeg(dir / "model/crate.jpg", flat(16, 16, {200, 150, 90}), JCS_RGB);
     }),
     .err = run_err("scene/quad.iv", ""),
     .images = {{"scene/crate.rgb", flat(16, 16, {200, 150, 90}), 3}}},
#ifdef MESHPORT_HAVE_STB_IMAGE
    {.name = "tga_and_bmp", .args = TO_SCENE,
     .make = [](const fs::path &dir) {
         write_file(dir / "model/quad.obj", quad_obj({"a", "b"}));
         write_file(dir / "model/quad.mtl", quad_mtl({{"a", "a.tga"}, {"b", "b.bmp"}}));
         write_file(dir / "model/a.tga", tga_bytes(distinct(4)));
         write_file(dir / "model/b.bmp", bmp_bytes(distinct(3)));
     },
     .err = run_err("scene/quad.iv", ""),
     .images = {{"scene/a.rgb", distinct(4)}, {"scene/b.rgb", distinct(3)}}},
#endif

    // Where the source is found: beside the library, then beside the OBJ file, then as given.
    {.name = "source_beside_the_library_first",
     .args = TO_SCENE,
     .make = [](const fs::path &dir) {
         write_file(dir / "model/quad.obj", quad_obj({"a"}, "../lib/quad.mtl"));
         write_file(dir / "lib/quad.mtl", quad_mtl({{"a", "wood.png"}}));
         make_png(dir / "lib/wood.png", distinct(3));
         make_png(dir / "model/wood.png", distinct(1));
         make_png(dir / "wood.png", distinct(2));
     },
     .err = run_err("scene/quad.iv", ""), .images = {{"scene/wood.rgb", distinct(3)}}},
    {.name = "source_beside_the_model",
     .args = TO_SCENE,
     .make = [](const fs::path &dir) {
         write_file(dir / "model/quad.obj", quad_obj({"a"}, "../lib/quad.mtl"));
         write_file(dir / "lib/quad.mtl", quad_mtl({{"a", "wood.png"}}));
         make_png(dir / "model/wood.png", distinct(1));
         make_png(dir / "wood.png", distinct(2));
     },
     .err = run_err("scene/quad.iv", ""), .images = {{"scene/wood.rgb", distinct(1)}}},
    {.name = "source_as_given",
     .args = TO_SCENE,
     .make = model("maps/wood.png", png_at("maps/wood.png", distinct(2))),
     .err = run_err("scene/quad.iv", ""), .images = {{"scene/maps/wood.rgb", distinct(2)}}},
    // A name written on Windows: its folders are made in the scene's folder.
    {.name = "windows_separators",
     .args = TO_SCENE,
     .make = model("maps\\old\\wood.png", png_at("model/maps/old/wood.png", distinct(3))),
     .err = run_err("scene/quad.iv", ""), .images = {{"scene/maps/old/wood.rgb", distinct(3)}}},
    // A scene on standard output: the images go to the working folder.
    {.name = "scene_on_standard_output",
     .args = {"-t", "model/quad.obj"},
     .make = model("wood.png", png_at("model/wood.png", distinct(3))),
     .err = run_err("", ""), .images = {{"wood.rgb", distinct(3)}}},

    // Failures: a warning naming the file, the run goes on, the status stays 0.
    {.name = "missing_source",
     .args = TO_SCENE, .make = model("nosuch.png"),
     .err = run_err("scene/quad.iv", warning("scene/nosuch.rgb", "no readable image file nosuch.png")),
     .absent = {"scene/nosuch.rgb"}},
    {.name = "missing_source_quiet",
     .args = {"-q", "-t", "model/quad.obj", "scene/quad.iv"}, .make = model("nosuch.png"),
     .err = "", .absent = {"scene/nosuch.rgb"}},
    {.name = "undecodable_source",
     .args = TO_SCENE,
     .make = model("wood.png", [](const fs::path &dir) {
         write_file(dir / "model/wood.png", "a text file with an image's name\n");
     }),
     .err = run_err("scene/quad.iv",
                    warning("scene/wood.rgb", std::string("model/wood.png: not a ") +
                                                  iv::decoded_formats() + " image")),
     .absent = {"scene/wood.rgb"}},
    {.name = "folder_blocked_by_a_file",
     .args = TO_SCENE,
     .make = both(model("maps/wood.png", png_at("model/maps/wood.png", distinct(3))),
                  [](const fs::path &dir) { write_file(dir / "scene/maps", "a file\n"); }),
     .err = run_err("scene/quad.iv", warning("scene/maps/wood.rgb", "Not a directory")),
     .untouched = {{"scene/maps", "a file\n"}}},
    {.name = "name_climbing_out",
     .args = TO_SCENE,
     .make = model("../up.png", png_at("up.png", distinct(3))),
     .err = run_err("scene/quad.iv",
                    warning("../up.rgb", "the name leads out of the scene's folder")),
     .absent = {"up.rgb"}},
    {.name = "absolute_name",
     .args = TO_SCENE,
     .make = model("{tmp}/abs.png", png_at("abs.png", distinct(3))),
     .err = run_err("scene/quad.iv",
                    warning("{tmp}/abs.rgb", "the name leads out of the scene's folder")),
     .absent = {"{tmp}/abs.rgb"}},

    // The destination is the source itself: nothing is written.
    {.name = "source_is_the_destination",
     .args = {"-v", "-t", "model/quad.obj", "model/quad.iv"},
     .make = model("crate.rgb", [](const fs::path &dir) {
         write_file(dir / "model/crate.rgb", read_file(MESHPORT_SOURCE_DIR "/examples/crate/crate.rgb"));
     }),
     .err = kept("model/crate.rgb", "8 x 8, 3 channels"),
     .untouched = {{"model/crate.rgb", read_file(MESHPORT_SOURCE_DIR "/examples/crate/crate.rgb")}}},
    // An SGI RGB source elsewhere is copied as it is.
    {.name = "sgi_source_copied",
     .args = {"-v", "-t", "model/quad.obj", "scene/quad.iv"},
     .make = model("crate.rgb", [](const fs::path &dir) {
         write_file(dir / "model/crate.rgb", read_file(MESHPORT_SOURCE_DIR "/examples/crate/crate.rgb"));
     }),
     .err = written("scene/crate.rgb", 8, 8, 3),
     .untouched = {{"scene/crate.rgb", read_file(MESHPORT_SOURCE_DIR "/examples/crate/crate.rgb")}}},
    // Like make: a newer image is kept, an older one replaced.
    {.name = "newer_destination_kept",
     .args = {"-v", "-t", "model/quad.obj", "scene/quad.iv"},
     .make = both(model("wood.png", png_at("model/wood.png", distinct(3))),
                  aged("scene/wood.rgb", "edited by hand\n", "model/wood.png", 1)),
     .err = kept("scene/wood.rgb", "15 bytes"),
     .untouched = {{"scene/wood.rgb", "edited by hand\n"}}},
    {.name = "older_destination_replaced",
     .args = {"-v", "-t", "model/quad.obj", "scene/quad.iv"},
     .make = both(model("wood.png", png_at("model/wood.png", distinct(3))),
                  aged("scene/wood.rgb", "an old conversion\n", "model/wood.png", -1)),
     .err = written("scene/wood.rgb", 3, 2, 3), .images = {{"scene/wood.rgb", distinct(3)}}},
    // Files of the run are never written over: the scene itself here.
    {.name = "destination_is_the_scene",
     .args = {"-t", "model/quad.obj", "scene/wood.rgb"},
     .make = model("wood.png", png_at("model/wood.png", distinct(3))),
     .err = run_err("scene/wood.rgb",
                    warning("scene/wood.rgb", "a file this run reads or writes"))},
    // ... and the source of another image: ./wood.rgb is wood.rgb, the second material's source.
    {.name = "destination_is_another_source",
     .args = {"-t", "model/quad.obj", "model/quad.iv"},
     .make = [](const fs::path &dir) {
         write_file(dir / "model/quad.obj", quad_obj({"a", "b"}));
         write_file(dir / "model/quad.mtl", quad_mtl({{"a", "./wood.png"}, {"b", "wood.rgb"}}));
         make_png(dir / "model/wood.png", distinct(3));
         write_file(dir / "model/wood.rgb", read_file(MESHPORT_SOURCE_DIR "/examples/crate/crate.rgb"));
     },
     .err = run_err("model/quad.iv",
                    warning("model/./wood.rgb", "a file this run reads or writes")),
     .untouched = {{"model/wood.rgb", read_file(MESHPORT_SOURCE_DIR "/examples/crate/crate.rgb")}}},

    // Two face sets naming one image: it is made once.
    {.name = "two_face_sets_one_image",
     .args = {"-v", "-m", "-t", "model/quad.obj", "scene/quad.iv"},
     .make = [](const fs::path &dir) {
         write_file(dir / "model/quad.obj", quad_obj({"a", "b"}));
         write_file(dir / "model/quad.mtl", quad_mtl({{"a", "wood.png"}, {"b", "wood.png"}}));
         make_png(dir / "model/wood.png", distinct(3));
     },
     .err = written("scene/wood.rgb", 3, 2, 3), .images = {{"scene/wood.rgb", distinct(3)}}},
    // Two maps whose images get one name: the first one's image is made, and the run says so.
    {.name = "two_sources_one_name",
     .args = TO_SCENE,
     .make = [](const fs::path &dir) {
         write_file(dir / "model/quad.obj", quad_obj({"a", "b"}));
         write_file(dir / "model/quad.mtl", quad_mtl({{"a", "wood.png"}, {"b", "wood.jpg"}}));
         make_png(dir / "model/wood.png", distinct(3));
         make_jpeg(dir / "model/wood.jpg", flat(8, 8, {1, 2, 3}), JCS_RGB);
     },
     .err = run_err("scene/quad.iv", "WT_IMG: WARNING: texture image scene/wood.rgb is made from "
                                     "wood.png, not from wood.jpg\n"),
     .images = {{"scene/wood.rgb", distinct(3)}}},
    // Without material face sets there is no Texture2 node, so no image.
    {.name = "groups_only",
     .args = {"-g", "-t", "model/quad.obj", "scene/quad.iv"},
     .make = model("wood.png", png_at("model/wood.png", distinct(3))),
     .err = run_err("scene/quad.iv", ""), .absent = {"scene/wood.rgb"}},
    {.name = "no_separation",
     .args = {"-n", "-t", "model/quad.obj", "scene/quad.iv"},
     .make = model("wood.png", png_at("model/wood.png", distinct(3))),
     .err = run_err("scene/quad.iv", ""), .absent = {"scene/wood.rgb"}},
};
INSTANTIATE_TEST_SUITE_P(runs, texture_images, testing::ValuesIn(run_cases), case_name);

// The upper-case twin and the texts that name the option.
TEST(texture_images_option, upper_case_twin)
{
    TEMP_DIR dir;
    fs::create_directories(dir.path / "scene");
    model("wood.png", png_at("model/wood.png", distinct(3)))(dir.path);
    RESULT r = meshport(dir.path, {"-T", "model/quad.obj", "scene/quad.iv"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, run_err("scene/quad.iv", ""));
    PICTURE got;
    ASSERT_TRUE(read_sgi(dir.path / "scene/wood.rgb", &got));
    EXPECT_TRUE(same_picture(got, distinct(3)));
}

// An image that does not fit below the file size limit: the warning gives the system's reason,
// and nothing of the image is left, under its name or another.
TEST(texture_images_option, image_cut_short_is_removed)
{
    TEMP_DIR dir;
    fs::create_directories(dir.path / "scene");
    model("wood.png", png_at("model/wood.png", flat(64, 64, {1, 2, 3})))(dir.path);
    // 20 blocks of 512 bytes hold the scene but not the image's 12800 bytes.
    RESULT r = run_in(dir.path, {"sh", "-c", "trap '' XFSZ; ulimit -f 20; exec \"$0\" \"$@\"",
                                 MESHPORT_BIN, "-t", "model/quad.obj", "scene/quad.iv"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, run_err("scene/quad.iv", warning("scene/wood.rgb", "File too large")));
    std::vector<std::string> left;
    for (const auto &entry : fs::directory_iterator(dir.path / "scene"))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"quad.iv"});
}

// ---------------------------------------------------------------------------------------------
// Rendered: the scene, read by Coin with its images, shows their colours. Without a display,
// xvfb-run provides one; without either the tests are skipped, unless MESHPORT_REQUIRE_RENDER
// is set (as the continuous integration sets it).

#ifdef IV_RENDER_BIN
testing::AssertionResult near_colour(const uint8_t *got, const uint8_t *want)
{
    for (int i = 0; i < 3; i++)
        if (std::abs(int(got[i]) - int(want[i])) > 3)
            return testing::AssertionFailure() << int(got[0]) << " " << int(got[1]) << " "
                                               << int(got[2]);
    return testing::AssertionSuccess();
}

// A 4 x 4 image of four colours on the unit square, converted from another folder: each
// quadrant of the render shows its colour, the image's top row at the square's top.
TEST(rendered, four_colours_on_a_square)
{
    TEMP_DIR dir;
    fs::create_directories(dir.path / "work");
    fs::create_directories(dir.path / "scene");
    write_file(dir.path / "model/quad.obj", quad_obj({"a"}));
    write_file(dir.path / "model/quad.mtl", quad_mtl({{"a", "four.png"}}));
    make_png(dir.path / "model/four.png", four_colours());
    RESULT r = meshport(dir.path / "work", {"-t", "../model/quad.obj", "../scene/quad.iv"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(fs::exists(dir.path / "scene/four.rgb"));

    FRAME frame;
    render(dir.path / "scene/quad.iv", "front", 32, &frame);
    if (IsSkipped() || HasFatalFailure())
        return;
    EXPECT_TRUE(near_colour(frame.at(8, 8), RED));
    EXPECT_TRUE(near_colour(frame.at(24, 8), GREEN));
    EXPECT_TRUE(near_colour(frame.at(8, 24), BLUE));
    EXPECT_TRUE(near_colour(frame.at(24, 24), YELLOW));
}

// The shipped crate, converted with -t from another working folder: its image appears beside
// the scene, and the crate's face shows the wood's two colours and nothing but shades of them.
TEST(rendered, crate_from_another_folder)
{
    TEMP_DIR dir;
    RESULT r = meshport(dir.path, {"-t", MESHPORT_SOURCE_DIR "/examples/crate/crate.obj", "crate.iv"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(read_file(dir.path / "crate.rgb"),
              read_file(MESHPORT_SOURCE_DIR "/examples/crate/crate.rgb"));

    FRAME frame;
    render(dir.path / "crate.iv", "back", 32, &frame);
    if (IsSkipped() || HasFatalFailure())
        return;
    const uint8_t light[3] = {200, 150, 90}, dark[3] = {140, 95, 50};
    bool saw_light = false, saw_dark = false;
    for (int y = 2; y < 30; y++)
        for (int x = 2; x < 30; x++) {
            const uint8_t *px = frame.at(x, y);
            saw_light = saw_light || near_colour(px, light);
            saw_dark = saw_dark || near_colour(px, dark);
            for (int c = 0; c < 3; c++) {
                EXPECT_GE(px[c] + 3, dark[c]) << x << " " << y;
                EXPECT_LE(px[c], light[c] + 3) << x << " " << y;
            }
        }
    EXPECT_TRUE(saw_light);
    EXPECT_TRUE(saw_dark);
}
#endif

// SGI's reader loads the scene and its images without a word; it does complain about an image
// it cannot read, which shows that it reads them.
TEST(sgi_reader, reads_the_scene_and_its_images)
{
#ifndef IVINFO_BIN
    GTEST_SKIP() << "ivinfo (Debian package inventor-clients) is not installed";
#else
    TEMP_DIR dir;
    fs::create_directories(dir.path / "scene");
    write_file(dir.path / "model/quad.obj", quad_obj({"a", "b", "c", "d"}));
    write_file(dir.path / "model/quad.mtl", quad_mtl({{"a", "four.png"}, {"b", "grey.jpg"},
                                                       {"c", "alpha.png"}, {"d", "ga.png"}}));
    make_png(dir.path / "model/four.png", four_colours());
    make_png(dir.path / "model/ga.png", distinct(2));
    make_png(dir.path / "model/alpha.png", distinct(4));
    make_jpeg(dir.path / "model/grey.jpg", flat(8, 8, {99}), JCS_GRAYSCALE);
    RESULT r = meshport(dir.path, {"-t", "model/quad.obj", "scene/quad.iv"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.err, run_err("scene/quad.iv", ""));

    RESULT info = run_in(dir.path / "scene", {IVINFO_BIN, "quad.iv"});
    EXPECT_EQ(info.status, 0);
    EXPECT_EQ(info.err, "");

    write_file(dir.path / "scene/grey.rgb", "no image\n");
    info = run_in(dir.path / "scene", {IVINFO_BIN, "quad.iv"});
    EXPECT_NE(info.err.find("Could not read texture file grey.rgb"), std::string::npos) << info.err;
#endif
}

}  // namespace
