/* The one reading of a firmware image's header: what makes an image usable,
 * what its version text is. Called by start-up (the embedded images) and by
 * the build's tools (tools/image_file.cpp) before an image is embedded. */
#include "image_header.h"
#include <stdio.h>
#include <string.h>

/* Whether an image of `size` bytes whose first min(size, 128) bytes are in
 * `header` can be carried: an IMAGE_ result, the first fault found. */
int check_image(const unsigned char *header, unsigned long size)
{
    if (size < IMAGE_HEADER_SIZE)
        return IMAGE_TOO_SHORT;
    if (!memchr(header + IMAGE_VERSION_OFFSET, 0, IMAGE_HEADER_SIZE - IMAGE_VERSION_OFFSET))
        return IMAGE_VERSION_UNENDED;
    if (size > IMAGE_MAX_SIZE)
        return IMAGE_TOO_LARGE;
    return IMAGE_USABLE;
}

/* Blocks of 512 bytes a transfer of the image takes, the short last one
 * included. */
unsigned long image_blocks(unsigned long size)
{
    return size / 512 + 1;
}

/* The message that names the file and the fault, for a person. */
void describe_image_fault(int fault, const char *path, unsigned long size, char *out, int cap)
{
    switch (fault) {
    case IMAGE_UNREADABLE:
        snprintf(out, cap, "firmware image %s cannot be read", path);
        break;
    case IMAGE_TOO_SHORT:
        snprintf(out, cap, "firmware image %s is %lu bytes; an image needs at least %d", path, size,
                 IMAGE_HEADER_SIZE);
        break;
    case IMAGE_VERSION_UNENDED:
        snprintf(out, cap, "firmware image %s has no NUL-terminated version text between bytes %d and %d",
                 path, IMAGE_VERSION_OFFSET, IMAGE_HEADER_SIZE - 1);
        break;
    case IMAGE_TOO_LARGE:
        snprintf(out, cap, "firmware image %s is %lu bytes, %lu blocks of 512 with the short one that "
                 "ends a transfer; TFTP carries at most %lu blocks (%lu bytes)", path, size,
                 image_blocks(size), IMAGE_MAX_BLOCKS, IMAGE_MAX_SIZE);
        break;
    default:
        snprintf(out, cap, "firmware image %s is usable", path);
        break;
    }
}

/* The version text at byte 92 of a header copy, cut to what the copy can
 * hold, so that an unterminated text stays inside it. */
void read_image_version(const unsigned char *header, char *version, int cap)
{
    snprintf(version, cap, "%.*s", IMAGE_VERSION_MAX, (const char *)header + IMAGE_VERSION_OFFSET);
}
