/* Build helper: draws a program icon (.ico, 32x32, 32 bits a pixel). */
#include <cstdio>
#include <cstring>
int main(int argc, char **argv)
{
    if (argc < 3) { fprintf(stderr, "usage: vekicon rescuewiz|flashwiz OUT\n"); return 2; }
    FILE *f = fopen(argv[2], "wb");
    if (!f) return 1;
    const int w = 32, h = 32, bmp = 40 + w * h * 4 + h * 4;
    unsigned char dir[22] = {0, 0, 1, 0, 1, 0, (unsigned char)w, (unsigned char)h, 0, 0, 1, 0, 32, 0};
    dir[14] = bmp & 0xff; dir[15] = (bmp >> 8) & 0xff; dir[16] = (bmp >> 16) & 0xff;
    dir[18] = 22;
    fwrite(dir, 1, 22, f);
    unsigned char hdr[40] = {40, 0, 0, 0, (unsigned char)w, 0, 0, 0, (unsigned char)(h * 2), 0, 0, 0, 1, 0, 32, 0};
    fwrite(hdr, 1, 40, f);
    int red = strcmp(argv[1], "flashwiz") == 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            int ring = (x - 16) * (x - 16) + (y - 16) * (y - 16);
            unsigned char px[4] = {0, 0, 0, 0};
            if (ring < 225) { px[0] = red ? 40 : 200; px[1] = 120; px[2] = red ? 220 : 40; px[3] = 255; }
            fwrite(px, 1, 4, f);
        }
    unsigned char mask[4] = {0, 0, 0, 0};
    for (int y = 0; y < h; y++) fwrite(mask, 1, 4, f);
    return fclose(f) == 0 ? 0 : 1;
}
