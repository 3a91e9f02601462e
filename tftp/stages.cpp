/* What the stage flag decides for a session: the image it serves, the word
 * its window titles carry, and the version the device must come back with. */
#include "tftp/tftp.h"

/* The word for the titles of the stage's windows. */
const char *stage_word(int stage)
{
    return stage == STAGE_TRANSITION ? "Transition" : "Target";
}

/* The image a session of the stage serves and checks against; the
 * transition image exists only in a build that starts in that stage. */
const ImageRecord *stage_image(int stage)
{
    return stage == STAGE_TRANSITION ? &TransitionImageInfo : &ImageInfo;
}

/* 1 when the device reports another version than the image it was given,
 * compared whole and case-sensitively. Phones report theirs in another form,
 * so they are never held to it. */
int version_differs(int isPhone, const char *imageVersion, const char *deviceVersion)
{
    return !isPhone && strcmp(imageVersion, deviceVersion) != 0;
}

/* The uploading window's title for the stage; the variant's format decides
 * whether the stage word shows. */
void format_upload_title(char *out, int cap, int stage, DWORD acknowledged, DWORD imageSize)
{
    snprintf(out, cap, Variant->upload_title_format, stage_word(stage), DeviceLabel, (unsigned)acknowledged,
             (unsigned)imageSize);
}

void format_restart_title(char *out, int cap, int stage)
{
    snprintf(out, cap, Variant->restart_title_format, stage_word(stage), DeviceLabel);
}
