// Image codecs of the texture images: the common image formats are decoded by their own
// libraries (libpng, libjpeg and, when the build found it, stb_image for TGA and BMP), and
// images are written as uncompressed SGI RGB files, the format Inventor readers load.
#ifndef IV_IMAGE_CODECS_H
#define IV_IMAGE_CODECS_H

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace iv {

constexpr uint32_t SGI_MAX_SIZE = 65535;  // the largest width and height an SGI RGB file holds

struct IMAGE {
    uint32_t width = 0, height = 0;
    int      channels = 0;            // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
    std::vector<uint8_t> pixels;      // one byte per channel, channels interleaved, top row first
};

// What the header of an SGI RGB file says.
struct SGI_HEADER {
    int      storage = 0;             // 0 verbatim, 1 run-length encoded
    int      bytes_per_channel = 1;
    uint32_t width = 0, height = 0;
    int      channels = 0;
};

// Decodes the image file at path into image. Returns 1, or 0 with *why set to what went wrong
// ("a GIF image, which this build does not decode", or the decoding library's own words).
int decode_image(const char *path, IMAGE *image, std::string *why);

// Whether the first bytes of a file are those of an SGI RGB file (its magic number), and
// reading the header of one: 1 when it is sound, else 0.
bool is_sgi_image(const uint8_t *bytes, size_t n);
int read_sgi_header(const uint8_t *bytes, size_t n, SGI_HEADER *header);

// Writes image to fp as a verbatim SGI RGB file with one byte per channel, rows bottom to top;
// name (cut at 79 bytes) goes into the header's name field. Returns 1, or 0 when a write failed.
int write_sgi_image(FILE *fp, const IMAGE &image, const char *name);

// The image formats this build decodes, for messages: "PNG, JPEG, TGA or BMP".
const char *decoded_formats();

}  // namespace iv

#endif
