/* Reads a firmware image file's size and header and checks them; a fault is
 * told on stderr, after the tool's name, with the file's name and reason. */
#include "image_file.h"
#include <stdio.h>
#include <string.h>

static int read_image_file(const char *path, ImageFile *image)
{
    memset(image, 0, sizeof *image);
    FILE *f = fopen(path, "rb");
    if (!f)
        return 0;
    size_t got = fread(image->header, 1, sizeof image->header, f);
    int ok = !ferror(f) && fseek(f, 0, SEEK_END) == 0;
    long size = ok ? ftell(f) : -1;
    fclose(f);
    if (size < 0 || (unsigned long)size < got)
        return 0;
    image->size = (unsigned long)size;
    return 1;
}

/* IMAGE_USABLE, or the fault after telling it. */
int check_image_file(const char *tool, const char *path, ImageFile *image)
{
    int fault = read_image_file(path, image) ? check_image(image->header, image->size) : IMAGE_UNREADABLE;
    if (fault != IMAGE_USABLE) {
        char message[1024];
        describe_image_fault(fault, path, image->size, message, sizeof message);
        fprintf(stderr, "%s: %s\n", tool, message);
    }
    return fault;
}
