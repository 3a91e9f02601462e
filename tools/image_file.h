/* A firmware image file as the build's tools check it (vekimage check,
 * vekimageinfo), by the rules of shell/image_header.cpp. */
#ifndef VEK_IMAGE_FILE_H
#define VEK_IMAGE_FILE_H

#include "shell/image_header.h"

/* One image file: its size and a copy of its header (zeros past its end). */
struct ImageFile {
    unsigned long size;
    unsigned char header[IMAGE_HEADER_SIZE];
};

int check_image_file(const char *tool, const char *path, ImageFile *image);

#endif
