/* Build helper: draws a program icon (.ico, one 32x32 image, 32 bits a
 * pixel): a chip with a downward arrow, the firmware going onto the device.
 * rescuewiz's arrow is green, flashwiz's orange. Same arguments, same bytes.
 *   vekicon rescuewiz|flashwiz OUT */
#include <cstdio>
#include <cstring>

static const int kSize = 32;

struct Pixel { unsigned char b, g, r, a; };

static Pixel colour(unsigned r, unsigned g, unsigned b)
{
    return Pixel{(unsigned char)b, (unsigned char)g, (unsigned char)r, 255};
}

static bool in_box(int x, int y, int x0, int y0, int x1, int y1)
{
    return x >= x0 && x <= x1 && y >= y0 && y <= y1;
}

/* y runs downwards here; the file stores rows bottom-up. */
static Pixel draw(int x, int y, Pixel arrow)
{
    /* arrow: a shaft from the top, a head over the chip's upper half */
    if (in_box(x, y, 13, 1, 18, 11))
        return arrow;
    int head = y - 10;                      /* 0 at the head's wide end */
    if (head >= 0 && head <= 7 && x >= 8 + head && x <= 23 - head)
        return arrow;
    if (in_box(x, y, 7, 11, 24, 28))        /* chip body with a lighter rim */
        return in_box(x, y, 8, 12, 23, 27) ? colour(48, 52, 60) : colour(110, 116, 126);
    bool pin_row = (y - 13) % 4 < 2 && in_box(x, y, 3, 13, 28, 27);
    if (pin_row && (x < 7 || x > 24))       /* pins left and right */
        return colour(190, 190, 180);
    return Pixel{0, 0, 0, 0};
}

static void put32(unsigned char *p, unsigned v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (unsigned char)(v >> (8 * i));
}

int main(int argc, char **argv)
{
    if (argc < 3 || (strcmp(argv[1], "rescuewiz") && strcmp(argv[1], "flashwiz"))) {
        fprintf(stderr, "usage: vekicon rescuewiz|flashwiz OUT\n");
        return 2;
    }
    Pixel arrow = strcmp(argv[1], "flashwiz") == 0 ? colour(240, 140, 20) : colour(40, 170, 70);
    const unsigned mask_row = 4;            /* 32 mask bits, already a multiple of 4 bytes */
    const unsigned bitmap = 40 + kSize * kSize * 4 + kSize * mask_row;

    unsigned char dir[22] = {0, 0, 1, 0, 1, 0, kSize, kSize, 0, 0, 1, 0, 32, 0};
    put32(dir + 14, bitmap);
    put32(dir + 18, sizeof dir);
    unsigned char info[40] = {0};
    put32(info, 40);
    put32(info + 4, kSize);
    put32(info + 8, kSize * 2);             /* colour rows and mask rows */
    info[12] = 1;                           /* planes */
    info[14] = 32;                          /* bits a pixel */
    put32(info + 20, kSize * kSize * 4);

    FILE *f = fopen(argv[2], "wb");
    if (!f)
        return 1;
    fwrite(dir, 1, sizeof dir, f);
    fwrite(info, 1, sizeof info, f);
    for (int row = kSize - 1; row >= 0; row--)
        for (int x = 0; x < kSize; x++) {
            Pixel p = draw(x, row, arrow);
            fwrite(&p, 1, 4, f);
        }
    /* The mask shows what the alpha channel leaves clear to older systems. */
    for (int row = kSize - 1; row >= 0; row--) {
        unsigned char bits[4] = {0, 0, 0, 0};
        for (int x = 0; x < kSize; x++)
            if (draw(x, row, arrow).a == 0)
                bits[x / 8] |= (unsigned char)(0x80 >> (x % 8));
        fwrite(bits, 1, sizeof bits, f);
    }
    return fclose(f) == 0 ? 0 : 1;
}
