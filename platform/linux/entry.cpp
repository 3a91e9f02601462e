/* main() of the Linux programs: reads the options (the answers among them
 * go to answers.cpp), starts the terminal presenter on stdin and stdout
 * (the person face on a terminal, the event stream otherwise), then hands
 * over to the program's WinMain with the command line a Windows user would
 * have typed. The programs end with exit(0) on every path, as on Windows;
 * the link wraps exit so that here it ends with the status of the outcome. */
#include "ui_internal.h"
#include "resource_ids.h"
#include <fcntl.h>
#include <unistd.h>

#ifndef VEK_VERSION
#define VEK_VERSION "1.0"
#endif

#define STATUS_COMMAND_LINE 3

static const char *program_name(const char *path)
{
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

/* rescuewiz carries the recovery screen, flashwiz does not. */
static int has_recovery(void)
{
    return FindResourceA(GetModuleHandleA(0), MAKEINTRESOURCEA(IDD_RECOVERY), RT_DIALOG) != NULL;
}

static void print_help(const char *name, int recovery)
{
    printf("Usage: %s [OPTION]...\n"
           "Puts a new firmware image onto a VEK telephone adapter or IP phone on this LAN.\n"
           "\n"
           "On a terminal each window is drawn as a box: type a button's number or label, or\n"
           "Enter for the marked one, and answer the questions for its fields. The options\n"
           "below answer the screens instead; what they leave out is asked at the terminal.\n"
           "Without a terminal every answer must come from them (or from a script on standard\n"
           "input, as --events describes).\n"
           "\n"
           "  --device ADDRESS      upgrade the device at ADDRESS (answers the %swarning\n"
           "                        and the address screens)\n"
           "  --local ADDRESS       this PC's address to serve from (default: the one the\n"
           "                        system routes to the device from, else the first)\n"
           "  --user NAME           the device's user name (default: admin)\n"
           "  --password-file FILE  the administrator's password, the file's first line;\n"
           "                        the environment variable VEK_PASSWORD does the same (a\n"
           "                        password is never taken as an argument: others can read it)\n"
           "%s"
           "  -y, --yes             answer the confirm screen: upgrade\n"
           "  --events              the event stream for scripts, also on a terminal: one line\n"
           "                        per window change; commands such as \"press OK\" (README)\n"
           "  --trace FILE          write a timestamped diagnostic log to FILE (for support)\n"
           "  --help                this text\n"
           "  --version             the program's version\n"
           "\n"
           "Exit status: 0 the upgrade succeeded (its success dialog was shown); 1 it failed\n"
           "(a failure was shown, or the device refused the password given); 2 it was stopped\n"
           "(User Abort, a screen left by Cancel, Ctrl-C or SIGTERM); 3 a wrong option, or an\n"
           "answer that is needed and was not given.\n"
           "\n"
           "The device fetches the image by TFTP from UDP port 69 (or the next free one up to\n"
           "168): run as root, or give the program the capability once:\n"
           "  setcap cap_net_bind_service=+ep %s\n"
           "Let the device through the firewall to those ports, and keep the PC on the\n"
           "device's LAN subnet. NO_COLOR turns colours off. More in %s(1).\n",
           name, recovery ? "welcome, " : "",
           recovery ? "  --recover SERIAL      recover the device with this serial number (welcome\n"
                      "                        screen: Recover Firmware; the recovery screen)\n"
                    : "",
           name, name);
}

/* The Windows form of --trace FILE, which the programs read themselves. */
static int take_trace(int argc, char **argv, int *i, char *cmdLine, int cap)
{
    const char *file = NULL;
    if (strncmp(argv[*i], "--trace=", 8) == 0)
        file = argv[*i] + 8;
    else if (strcmp(argv[*i], "--trace") == 0 && *i + 1 < argc)
        file = argv[++*i];
    if (!file || !*file || strchr(file, '"'))
        return 0;
    snprintf(cmdLine, (size_t)cap, "/trace \"%s\"", file);
    return 1;
}

/* 1 to run, 0 to end with code *code. cmdLine receives the Windows form of
 * the options the programs read themselves. */
static int read_options(int argc, char **argv, int *events, char *cmdLine, int cap, int *code)
{
    const char *name = program_name(argv[0]);
    answers_set_program(name);
    *code = STATUS_COMMAND_LINE;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            print_help(name, has_recovery());
            *code = 0;
            return 0;
        }
        if (strcmp(argv[i], "--version") == 0) {
            printf("%s %s (Linux)\n", name, VEK_VERSION);
            *code = 0;
            return 0;
        }
        int taken = answers_take_option(argc, argv, &i);
        if (taken < 0)
            return 0;
        if (taken)
            continue;
        if (strcmp(argv[i], "--events") == 0) {
            *events = 1;
        } else if (strncmp(argv[i], "--trace", 7) == 0) {
            if (!take_trace(argc, argv, &i, cmdLine, cap)) {
                fprintf(stderr, "%s: --trace: a file name is needed (without '\"')\nTry '%s --help'.\n", name, name);
                return 0;
            }
        } else {
            char shown[128];
            answers_escape_text(argv[i], shown, sizeof shown, 1); /* never a value: it may be a password */
            fprintf(stderr, "%s: %s: unknown option\nTry '%s --help'.\n", name, shown, name);
            return 0;
        }
    }
    return answers_check(has_recovery());
}

/* A descriptor 0, 1 or 2 the program was started without would be the
 * next socket's number, and its input or output would go there. */
static void keep_standard_descriptors(void)
{
    for (int fd = 0; fd <= 2; fd++)
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY) != fd)
            _exit(STATUS_COMMAND_LINE);
}

int main(int argc, char **argv)
{
    static char cmdLine[4096];
    int events = 0;
    int code = 0;
    keep_standard_descriptors();
    if (!read_options(argc, argv, &events, cmdLine, sizeof cmdLine, &code))
        return code;
    outcome_catch_stop_signals();
    presenter_start(0, stdout, !events && isatty(1));
    code = WinMain(GetModuleHandleA(0), 0, cmdLine, SW_SHOWNORMAL);
    exit(code); /* the presenter's exit hook prints the status */
}

/* Every exit of the programs comes here (the link's --wrap=exit): the
 * programs' 0 becomes the status of what the run showed; the layer's own
 * statuses (3 for a missing answer, 1 for a refused password) stay. */
extern "C" [[noreturn]] void __real_exit(int code);
extern "C" [[noreturn]] void __wrap_exit(int code)
{
    __real_exit(code == 0 ? outcome_status() : code);
}
