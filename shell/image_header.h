/* The firmware image's header, as the wizards read it and as the build's
 * tools check it before an image goes into a program. Plain C library only:
 * tools/vekimage compiles image_header.cpp without the platform layer. */
#ifndef VEK_IMAGE_HEADER_H
#define VEK_IMAGE_HEADER_H

#define IMAGE_HEADER_SIZE 128
#define IMAGE_VERSION_OFFSET 92
#define IMAGE_VERSION_MAX 35 /* what fits in the header copy after byte 92 */

/* TFTP numbers its blocks in 16 bits, and a transfer ends with a block
 * shorter than 512 bytes (an empty one after a full last block): an image
 * of 65535 whole blocks would need a 65536th. */
#define IMAGE_MAX_BLOCKS 65535UL
#define IMAGE_MAX_SIZE (IMAGE_MAX_BLOCKS * 512 - 1)

/* check_image's results. */
enum {
    IMAGE_USABLE = 0,
    IMAGE_TOO_SHORT = 1,         /* under IMAGE_HEADER_SIZE bytes */
    IMAGE_VERSION_UNENDED = 2,   /* no NUL between byte 92 and the header's end */
    IMAGE_TOO_LARGE = 3,         /* more blocks than TFTP can number */
    IMAGE_UNREADABLE = 4,        /* (files only) missing or not readable */
};

int check_image(const unsigned char *header, unsigned long size);
void describe_image_fault(int fault, const char *path, unsigned long size, char *out, int cap);
void read_image_version(const unsigned char *header, char *version, int cap);
unsigned long image_blocks(unsigned long size);

#endif
