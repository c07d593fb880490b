// Arbitrary bytes as a texture image: they become a file of this process, which is decoded with
// the decoder its first bytes choose and, when it decodes, written as SGI RGB. run.sh seeds it
// with the small images of fuzz/images/.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "iv/image_codecs.h"

static std::string image_path;

[[noreturn]] static void harness_failed(const char *what)
{
    std::perror(what);
    std::abort();
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/meshport-fuzz-image-XXXXXX";
    int fd = mkstemp(pattern.data());
    if (fd < 0)
        harness_failed(pattern.c_str());
    close(fd);
    image_path = pattern;
    std::atexit([] { std::remove(image_path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *fp = std::fopen(image_path.c_str(), "wb");
    if (!fp || std::fwrite(data, 1, size, fp) != size || std::fclose(fp) != 0)
        harness_failed(image_path.c_str());
    iv::IMAGE image;
    std::string why;
    // The writer is fuzzed on images of up to 16 MB: a valid file may decode to a gigabyte, and
    // writing that through the instrumented loops takes longer than the fuzzer waits.
    if (iv::decode_image(image_path.c_str(), &image, &why) && image.pixels.size() <= (16u << 20)) {
        FILE *out = std::fopen("/dev/null", "wb");
        if (!out)
            harness_failed("/dev/null");
        iv::write_sgi_image(out, image, image_path.c_str());
        std::fclose(out);
    }
    return 0;
}
