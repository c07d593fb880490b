// Image codecs of the texture images: a file's first bytes say which library decodes it; every
// image is decoded whole into one byte per channel and written as a verbatim SGI RGB file.
#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <sys/stat.h>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
#ifdef MESHPORT_HAVE_STB_IMAGE
#include <stb_image.h>
#endif

#include "iv/image_codecs.h"

namespace iv {

// A texture larger than 16384 x 16384 RGBA is beyond what graphics hardware loads; a limit also
// keeps a small compressed file that claims a huge image from taking all memory.
static constexpr uint64_t MAX_PIXEL_BYTES = uint64_t(1) << 30;

const char *decoded_formats()
{
#ifdef MESHPORT_HAVE_STB_IMAGE
    return "PNG, JPEG, TGA or BMP";
#else
    return "PNG or JPEG";
#endif
}

// Sizes the pixel buffer of image, or says why it cannot be converted.
static bool make_room(IMAGE *image, uint32_t width, uint32_t height, int channels,
                      std::string *why)
{
    if (width == 0 || height == 0) {
        *why = "an image without pixels";
        return false;
    }
    if (width > SGI_MAX_SIZE || height > SGI_MAX_SIZE) {
        *why = std::to_string(width) + " x " + std::to_string(height) +
               " pixels, more than an SGI RGB image holds (65535 x 65535)";
        return false;
    }
    uint64_t bytes = uint64_t(width) * height * uint64_t(channels);
    if (bytes > MAX_PIXEL_BYTES) {
        *why = std::to_string(width) + " x " + std::to_string(height) + " pixels of " +
               std::to_string(channels) + " channels, more than 1 GiB";
        return false;
    }
    try {
        image->pixels.resize(size_t(bytes));
    } catch (const std::bad_alloc &) {
        *why = "out of memory";
        return false;
    }
    image->width = width;
    image->height = height;
    image->channels = channels;
    return true;
}

// ---------------------------------------------------------------------------------------------
// PNG, through libpng's simplified interface: palettes, transparency chunks and 16-bit samples
// become 8-bit grey, grey and alpha, RGB or RGBA, whichever holds the file's colours.

static bool decode_png(FILE *fp, IMAGE *image, std::string *why)
{
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_stdio(&png, fp)) {
        *why = std::string("a damaged PNG image (libpng: ") + png.message + ")";
        return false;
    }
    png.format &= PNG_FORMAT_FLAG_COLOR | PNG_FORMAT_FLAG_ALPHA;
    // A 16-bit file that says nothing of its gamma is taken as sRGB, as viewers take it, not as
    // linear light, which would brighten it.
    png.flags |= PNG_IMAGE_FLAG_16BIT_sRGB;
    int channels = PNG_IMAGE_PIXEL_CHANNELS(png.format);
    if (!make_room(image, png.width, png.height, channels, why)) {
        png_image_free(&png);
        return false;
    }
    if (!png_image_finish_read(&png, nullptr, image->pixels.data(), 0, nullptr)) {
        *why = std::string("a damaged PNG image (libpng: ") + png.message + ")";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// JPEG, through libjpeg. Its errors return here by longjmp; nothing between the setjmp and the
// library's calls owns anything that would need a destructor.

struct JPEG_ERRORS {
    jpeg_error_mgr library;
    std::jmp_buf   escape;
    char           message[JMSG_LENGTH_MAX];
};

[[noreturn]] static void jpeg_fail(j_common_ptr cinfo)
{
    auto *errors = reinterpret_cast<JPEG_ERRORS *>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->escape, 1);
}

// The library's warnings are not ours to print; a file that ends early, which the library would
// fill in with grey, is an error.
static void jpeg_note(j_common_ptr cinfo, int level)
{
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF)
        jpeg_fail(cinfo);
}

static bool decode_jpeg(FILE *fp, IMAGE *image, std::string *why)
{
    jpeg_decompress_struct cinfo;
    JPEG_ERRORS errors;
    cinfo.err = jpeg_std_error(&errors.library);
    errors.library.error_exit = jpeg_fail;
    errors.library.emit_message = jpeg_note;
    errors.message[0] = '\0';
    if (setjmp(errors.escape)) {
        jpeg_destroy_decompress(&cinfo);
        *why = std::string("a damaged JPEG image (libjpeg: ") + errors.message + ")";
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, fp);
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
        jpeg_destroy_decompress(&cinfo);
        *why = "a CMYK JPEG image, which has no RGB colours to convert";
        return false;
    }
    const bool grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    cinfo.out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    if (!make_room(image, cinfo.image_width, cinfo.image_height, grey ? 1 : 3, why)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);
    const size_t row_bytes = size_t(image->width) * size_t(image->channels);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image->pixels.data() + size_t(cinfo.output_scanline) * row_bytes;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// ---------------------------------------------------------------------------------------------
// TGA and BMP, through stb_image, built with those two decoders only.

#ifdef MESHPORT_HAVE_STB_IMAGE
static uint64_t get_le(const uint8_t *p, int bytes)
{
    uint64_t v = 0;
    for (int i = bytes; i-- > 0;)
        v = v << 8 | p[i];
    return v;
}

// stb_image reads past the end of a file as zeros: a file cut short would pass for an image with
// black rows, and a few bytes could claim one of a gigabyte. The smallest file that can hold the
// header and the pixels it claims, from the header's own numbers (head holds the file's first n
// bytes, at most 64).
static uint64_t smallest_file(const uint8_t *head, size_t n, bool bmp, uint64_t width,
                              uint64_t height)
{
    if (bmp) {
        // the file header, then an info header of 12 bytes (OS/2) or of 40 or more
        if (n < 26)
            return 26;
        const uint64_t info_size = get_le(head + 14, 4);
        const bool core = info_size == 12;
        if (!core && n < 34)
            return 14 + info_size;
        const uint64_t bits = core ? get_le(head + 24, 2) : get_le(head + 28, 2);
        const uint64_t compression = core ? 0 : get_le(head + 30, 4);
        // stb_image refuses run-length files and reads every other kind as uncompressed pixels
        if (compression == 1 || compression == 2)
            return 14 + info_size;
        const uint64_t row = (width * bits + 31) / 32 * 4;
        return std::max(14 + info_size, get_le(head + 10, 4) + row * height);
    }
    if (n < 18)
        return 18;
    const uint64_t pixel_bytes = (head[16] + 7) / 8;
    uint64_t header = 18 + head[0];
    if (head[1] == 1)  // a colour map
        header += get_le(head + 5, 2) * ((head[7] + 7) / 8);
    const uint64_t pixels = width * height;
    const int type = head[2];
    if (type >= 1 && type <= 3)
        return header + pixels * pixel_bytes;
    // run-length packets: a count byte and one pixel stand for up to 128 pixels
    if (type >= 9 && type <= 11)
        return header + (pixels + 127) / 128 * (1 + pixel_bytes);
    return header;
}

static bool decode_stb(FILE *fp, const uint8_t *head, size_t n, IMAGE *image, std::string *why)
{
    const bool bmp = n >= 2 && head[0] == 'B' && head[1] == 'M';
    const std::string format = bmp ? "BMP" : "TGA";
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_file(fp, &width, &height, &channels)) {
        if (bmp)
            *why = "a damaged BMP image (stb_image: " + std::string(stbi_failure_reason()) + ")";
        else
            *why = std::string("not a ") + decoded_formats() + " image";
        return false;
    }
    struct stat st;
    if (fstat(fileno(fp), &st) == 0 &&
        uint64_t(st.st_size) < smallest_file(head, n, bmp, uint64_t(width), uint64_t(height))) {
        *why = "a damaged " + format + " image (the file ends before its pixels do)";
        return false;
    }
    if (!make_room(image, uint32_t(width), uint32_t(height), channels, why))
        return false;
    stbi_uc *pixels = stbi_load_from_file(fp, &width, &height, &channels, 0);
    if (!pixels) {
        *why = "a damaged " + format + " image (stb_image: " + stbi_failure_reason() + ")";
        return false;
    }
    std::memcpy(image->pixels.data(), pixels, image->pixels.size());
    stbi_image_free(pixels);
    return true;
}
#endif

// ---------------------------------------------------------------------------------------------
// Choosing the decoder

struct SIGNATURE {
    const char *bytes;
    size_t      size;
    size_t      at;
    const char *format;
};

// Formats that are known by their first bytes but not decoded, so that the message names them.
static const SIGNATURE undecoded[] = {
    {"GIF8", 4, 0, "GIF"},
    {"II*\0", 4, 0, "TIFF"},
    {"MM\0*", 4, 0, "TIFF"},
    {"WEBP", 4, 8, "WebP"},
    {"8BPS", 4, 0, "Photoshop"},
    {"DDS ", 4, 0, "DDS"},
    {"\x76\x2f\x31\x01", 4, 0, "OpenEXR"},
    {"\0\0\0\x0cjP  ", 8, 0, "JPEG 2000"},
#ifndef MESHPORT_HAVE_STB_IMAGE
    {"BM", 2, 0, "BMP"},
#endif
};

static bool starts_with(const uint8_t *head, size_t n, const SIGNATURE &s)
{
    return n >= s.at + s.size && std::memcmp(head + s.at, s.bytes, s.size) == 0;
}

int decode_image(const char *path, IMAGE *image, std::string *why)
{
    FILE *fp = std::fopen(path, "rb");
    if (!fp) {
        *why = std::strerror(errno);
        return 0;
    }
    uint8_t head[64];
    size_t n = std::fread(head, 1, sizeof head, fp);
    bool read_failed = std::ferror(fp);
    std::rewind(fp);

    bool ok = false;
    static const uint8_t png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (read_failed) {
        *why = std::strerror(errno);
    } else if (n >= 8 && std::memcmp(head, png_signature, 8) == 0) {
        ok = decode_png(fp, image, why);
    } else if (n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF) {
        ok = decode_jpeg(fp, image, why);
    } else {
        const char *known = nullptr;
        for (const SIGNATURE &s : undecoded)
            if (starts_with(head, n, s))
                known = s.format;
        if (known) {
            *why = std::string("a ") + known + " image, which this build does not decode";
        } else {
#ifdef MESHPORT_HAVE_STB_IMAGE
            ok = decode_stb(fp, head, n, image, why);
#else
            *why = std::string("not a ") + decoded_formats() + " image";
#endif
        }
    }
    std::fclose(fp);
    return ok ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// SGI RGB
//
// A 512-byte header of big-endian numbers, then each channel's rows, bottom row first: red,
// green, blue and alpha planes (or grey and alpha) one after the other.

static constexpr uint16_t SGI_MAGIC = 474;
static constexpr size_t SGI_HEADER_SIZE = 512;

static uint32_t get_be16(const uint8_t *p) { return uint32_t(p[0]) << 8 | p[1]; }

static void put_be16(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

static void put_be32(uint8_t *p, uint32_t v)
{
    put_be16(p, v >> 16);
    put_be16(p + 2, v & 0xFFFF);
}

bool is_sgi_image(const uint8_t *bytes, size_t n)
{
    return n >= 2 && get_be16(bytes) == SGI_MAGIC;
}

int read_sgi_header(const uint8_t *bytes, size_t n, SGI_HEADER *header)
{
    if (n < SGI_HEADER_SIZE || !is_sgi_image(bytes, n))
        return 0;
    SGI_HEADER h;
    h.storage = bytes[2];
    h.bytes_per_channel = bytes[3];
    uint32_t dimension = get_be16(bytes + 4);
    h.width = get_be16(bytes + 6);
    h.height = dimension >= 2 ? get_be16(bytes + 8) : 1;
    h.channels = dimension >= 3 ? int(get_be16(bytes + 10)) : 1;
    if (h.storage > 1 || h.bytes_per_channel < 1 || h.bytes_per_channel > 2 || dimension < 1 ||
        dimension > 3 || h.width == 0 || h.height == 0 || h.channels == 0)
        return 0;
    *header = h;
    return 1;
}

int write_sgi_image(FILE *fp, const IMAGE &image, const char *name)
{
    const size_t channels = size_t(image.channels);
    const size_t width = image.width;
    const size_t count = image.pixels.size();
    uint8_t low = 255, high = 0;
    for (size_t i = 0; i < count; i++) {
        low = std::min(low, image.pixels[i]);
        high = std::max(high, image.pixels[i]);
    }

    uint8_t header[SGI_HEADER_SIZE] = {};
    put_be16(header, SGI_MAGIC);
    header[2] = 0;  // verbatim
    header[3] = 1;  // bytes per channel
    put_be16(header + 4, channels == 1 ? 2 : 3);
    put_be16(header + 6, image.width);
    put_be16(header + 8, image.height);
    put_be16(header + 10, uint32_t(channels));
    put_be32(header + 12, low);
    put_be32(header + 16, high);
    std::strncpy(reinterpret_cast<char *>(header + 24), name, 79);
    put_be32(header + 104, 0);  // colour map: normal
    if (std::fwrite(header, 1, sizeof header, fp) != sizeof header)
        return 0;

    std::vector<uint8_t> row(width);
    for (size_t c = 0; c < channels; c++) {
        for (size_t y = image.height; y-- > 0;) {
            const uint8_t *in = image.pixels.data() + y * width * channels + c;
            for (size_t x = 0; x < width; x++)
                row[x] = in[x * channels];
            if (std::fwrite(row.data(), 1, width, fp) != width)
                return 0;
        }
    }
    return 1;
}

}  // namespace iv
