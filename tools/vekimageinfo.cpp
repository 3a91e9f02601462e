/* Release helper: what the wizards make of a firmware image, told by their
 * own code (the header rules of shell/image_header.cpp, identify_model and
 * both programs' model tables), and the names a release gives its files.
 *   vekimageinfo [--for rescuewiz|flashwiz|both] [--allow-unknown-model] FILE
 * Prints name=value lines: size, blocks, version, version_part and, for each
 * program asked about, <program>_model, <program>_model_part and
 * <program>_known. Exit 1, with a message that names the file and the
 * reason, when the image cannot go into a release; 2 on a usage error. */
#include "shell/shell.h"
#include "flashwiz/flashwiz.h"
#include "tools/image_file.h"

#define TOOL "vekimageinfo"
#define NAME_PART_MAX 64

struct ProgramTable {
    const char *name;
    const WizardVariant *variant;
};

static const ProgramTable kPrograms[] = {
    { "rescuewiz", &RescuewizVariant },
    { "flashwiz", &FlashwizVariant },
};

/* What the command line asks. */
struct InfoRequest {
    const char *path;
    int wanted[2]; /* by kPrograms' order */
    int allow_unknown_model;
};

static int is_name_character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '+';
}

/* A text as a part of a file name: letters, digits, '.', '_' and '+' kept,
 * every run of other characters one '-', none at either end
 * ("2.0.13(GW)" -> "2.0.13-GW", "VEK-5100/5200" -> "VEK-5100-5200"). */
static void make_name_part(const char *text, char *out, int cap)
{
    int n = 0;
    int dash = 0;
    for (const char *p = text; *p && n < cap - 1; p++) {
        if (is_name_character(*p)) {
            if (dash && n > 0) {
                if (n >= cap - 2)
                    break;
                out[n++] = '-';
            }
            out[n++] = *p;
            dash = 0;
        } else {
            dash = 1;
        }
    }
    out[n] = '\0';
}

/* A version text (and a model name) goes into file names, into the version
 * resource's texts, quoted, and through the build's CMake and shell steps:
 * only letters, digits, spaces and ". _ + - ( ) / , :", which no quoting
 * rule of any of them gives a meaning ("$", ";", braces, quotes and
 * backslashes would), and something a name can show. 1 when it fits. */
static int text_fits_release(const char *text, const char *part)
{
    for (const char *p = text; *p; p++) {
        char c = *p;
        int fits = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                   (c != '\0' && strchr(" ._+-()/,:", c) != NULL);
        if (!fits)
            return 0;
    }
    return part[0] != '\0';
}
#define RELEASE_CHARACTERS "letters, digits, spaces and . _ + - ( ) / , : only, with a letter or digit"

/* The image's first bytes for a message, unprintable ones as '.'. */
static void show_magic(const unsigned char *header, char *out, int cap)
{
    int n = 0;
    for (int i = 0; i < 8 && header[i] && n < cap - 1; i++)
        out[n++] = (header[i] >= 0x20 && header[i] <= 0x7e) ? (char)header[i] : '.';
    out[n] = '\0';
}

/* Names the model in one program; 1 when the release may go on. */
static int tell_model(const ProgramTable *program, const ImageFile *image, const InfoRequest *request)
{
    ModelRecord model;
    int known = identify_model(program->variant->models, program->variant->model_count, image->header, &model);
    char part[NAME_PART_MAX];
    make_name_part(model.name, part, sizeof part);
    if (!text_fits_release(model.name, part)) {
        fprintf(stderr, "%s: %s's model name \"%s\" for firmware image %s cannot name a release (" RELEASE_CHARACTERS
                        ")\n", TOOL, program->name, model.name, request->path);
        return 0;
    }
    if (!known && !request->allow_unknown_model) {
        char magic[16];
        show_magic(image->header, magic, sizeof magic);
        fprintf(stderr, "%s: firmware image %s begins \"%s\", which no model of %s's table names: "
                        "%s would take it for %s (--allow-unknown-model lets it be released so)\n",
                TOOL, request->path, magic, program->name, program->name, model.name);
        return 0;
    }
    printf("%s_model=%s\n%s_model_part=%s\n%s_known=%d\n", program->name, model.name, program->name, part,
           program->name, known);
    return 1;
}

static int tell_image(const InfoRequest *request)
{
    ImageFile image;
    if (check_image_file(TOOL, request->path, &image) != IMAGE_USABLE)
        return 1;
    char version[IMAGE_VERSION_MAX + 1];
    char part[NAME_PART_MAX];
    read_image_version(image.header, version, sizeof version);
    make_name_part(version, part, sizeof part);
    if (!text_fits_release(version, part)) {
        fprintf(stderr, "%s: firmware image %s has the version text \"%s\", which cannot name a release "
                        "(" RELEASE_CHARACTERS ")\n",
                TOOL, request->path, version);
        return 1;
    }
    printf("size=%lu\nblocks=%lu\nversion=%s\nversion_part=%s\n", image.size, image_blocks(image.size), version,
           part);
    for (int i = 0; i < 2; i++) {
        if (request->wanted[i] && !tell_model(&kPrograms[i], &image, request))
            return 1;
    }
    return 0;
}

/* 1 when the arguments make a request. */
static int read_arguments(int argc, char **argv, InfoRequest *request)
{
    request->path = NULL;
    request->wanted[0] = request->wanted[1] = 1;
    request->allow_unknown_model = 0;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--allow-unknown-model") == 0) {
            request->allow_unknown_model = 1;
        } else if (strcmp(argv[i], "--for") == 0 && i + 1 < argc) {
            const char *which = argv[++i];
            request->wanted[0] = strcmp(which, "rescuewiz") == 0 || strcmp(which, "both") == 0;
            request->wanted[1] = strcmp(which, "flashwiz") == 0 || strcmp(which, "both") == 0;
            if (!request->wanted[0] && !request->wanted[1])
                return 0;
        } else if (argv[i][0] != '-' && !request->path) {
            request->path = argv[i];
        } else {
            return 0;
        }
    }
    return request->path != NULL;
}

int main(int argc, char **argv)
{
    InfoRequest request;
    if (!read_arguments(argc, argv, &request)) {
        fprintf(stderr, "usage: " TOOL " [--for rescuewiz|flashwiz|both] [--allow-unknown-model] FILE\n");
        return 2;
    }
    return tell_image(&request);
}
