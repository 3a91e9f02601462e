/* Build helper: makes the default firmware image, and checks an image before
 * it is embedded. Deterministic: the same arguments give the same bytes.
 *   vekimage generate OUT [--size N] [--magic TEXT] [--version TEXT] [--seed N]
 *   vekimage check FILE                  exit 1 with a message when unusable
 * The check's rules are the wizards' own (shell/image_header.cpp). */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "tools/image_file.h"

static const int kHeader = IMAGE_HEADER_SIZE;
static const int kVersionAt = IMAGE_VERSION_OFFSET;

static int generate(const char *out, unsigned long size, const char *magic, const char *version,
                    unsigned long seed)
{
    std::vector<unsigned char> img(size);
    unsigned long long x = seed ? seed : 1;
    for (unsigned long i = 0; i < size; i++) { /* xorshift64: fixed seed, fixed payload */
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        img[i] = (unsigned char)(x >> 24);
    }
    size_t m = strlen(magic), v = strlen(version);
    if (size < (unsigned long)kHeader || m > (size_t)kVersionAt || v > 35) {
        fprintf(stderr, "vekimage: size, magic or version out of range\n");
        return 1;
    }
    memcpy(&img[0], magic, m);
    memset(&img[m], 0, kVersionAt - m);
    memcpy(&img[kVersionAt], version, v);
    memset(&img[kVersionAt + v], 0, kHeader - kVersionAt - v);
    FILE *f = fopen(out, "wb");
    if (!f || fwrite(img.data(), 1, size, f) != size || fclose(f) != 0) {
        fprintf(stderr, "vekimage: cannot write %s\n", out);
        return 1;
    }
    return 0;
}

static int check(const char *path)
{
    ImageFile image;
    return check_image_file("vekimage", path, &image) == IMAGE_USABLE ? 0 : 1;
}

int main(int argc, char **argv)
{
    if (argc >= 3 && strcmp(argv[1], "check") == 0)
        return check(argv[2]);
    if (argc >= 3 && strcmp(argv[1], "generate") == 0) {
        unsigned long size = 1076280, seed = 0x5645u;
        const char *magic = "VeK9400 FiRmWaRe", *version = "2.0.13(GW)";
        for (int i = 3; i + 1 < argc; i += 2) {
            if (!strcmp(argv[i], "--size")) size = strtoul(argv[i + 1], 0, 0);
            else if (!strcmp(argv[i], "--magic")) magic = argv[i + 1];
            else if (!strcmp(argv[i], "--version")) version = argv[i + 1];
            else if (!strcmp(argv[i], "--seed")) seed = strtoul(argv[i + 1], 0, 0);
            else { fprintf(stderr, "vekimage: unknown option %s\n", argv[i]); return 2; }
        }
        return generate(argv[2], size, magic, version, seed);
    }
    fprintf(stderr, "usage: vekimage generate OUT [--size N] [--magic T] [--version T] [--seed N]\n"
                    "       vekimage check FILE\n");
    return 2;
}
