/* main() of the Linux programs: reads the options, starts the terminal
 * presenter on stdin and stdout (the person face on a terminal, the event
 * stream otherwise), then hands over to the program's WinMain with the
 * command line a Windows user would have typed. */
#include "ui_internal.h"
#include <unistd.h>

#ifndef VEK_VERSION
#define VEK_VERSION "1.0"
#endif

static const char *program_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

static void print_help(const char *name)
{
    printf("Usage: %s [--events] [--trace FILE]\n"
           "Puts a new firmware image onto a VEK telephone adapter or IP phone on this LAN.\n"
           "\n"
           "On a terminal each window is drawn as a box: type a button's number or label, or\n"
           "Enter for the marked one, and answer the questions for its fields. The image is\n"
           "served by TFTP on UDP port 69 (or the next free one up to 168): run as root, or\n"
           "give the program CAP_NET_BIND_SERVICE, and let the device reach that port.\n"
           "\n"
           "  --events      the event stream for scripts, also on a terminal: one line per\n"
           "                window change; commands such as \"press OK\", \"type 1000 <text>\"\n"
           "                (see the README); the default when stdout is not a terminal\n"
           "  --trace FILE  write a timestamped diagnostic log to FILE (for support)\n"
           "  --help        this text\n"
           "  --version     the program's version\n"
           "\n"
           "NO_COLOR set in the environment turns colours off.\n",
           name);
}

/* 1 to run, 0 to end with code *code. cmdLine receives the Windows form of
 * the options the programs read themselves. */
static int read_options(int argc, char **argv, int *events, char *cmdLine, int cap, int *code)
{
    const char *name = program_name(argv[0]);
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            print_help(name);
            *code = 0;
            return 0;
        }
        if (strcmp(argv[i], "--version") == 0) {
            printf("%s %s (Linux)\n", name, VEK_VERSION);
            *code = 0;
            return 0;
        }
        if (strcmp(argv[i], "--events") == 0) {
            *events = 1;
        } else if (strcmp(argv[i], "--trace") == 0 && i + 1 < argc && !strchr(argv[i + 1], '"')) {
            snprintf(cmdLine, (size_t)cap, "/trace \"%s\"", argv[++i]);
        } else {
            fprintf(stderr, "%s: %s: unknown option, or a missing or unusable file name\n"
                            "Try '%s --help'.\n", name, argv[i], name);
            *code = 2;
            return 0;
        }
    }
    return 1;
}

int main(int argc, char **argv)
{
    static char cmdLine[4096];
    int events = 0;
    int code = 0;
    if (!read_options(argc, argv, &events, cmdLine, sizeof cmdLine, &code))
        return code;
    presenter_start(0, stdout, !events && isatty(1));
    code = WinMain(GetModuleHandleA(0), 0, cmdLine, SW_SHOWNORMAL);
    exit(code); /* the presenter's exit hook prints the code */
}
