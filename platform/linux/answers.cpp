/* The answers a Linux run takes from its command line (--device, --local,
 * --user, --password-file or VEK_PASSWORD, --recover, --yes), read by
 * entry.cpp's main and fed to each dialog as it opens, the way the script
 * commands act: typed into its fields, its button pressed. The screens, the
 * code behind them and the trace log are those of a person's run; a screen
 * the flags do not answer is asked at the terminal, and without a terminal
 * or a script the run ends with status 3, naming the flag. */
#include "ui_internal.h"
#include "resource_ids.h"
#include "posix_net.h"
#include <errno.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#define ANSWER_TEXT_MAX 256
#define SERIAL_MAX 19          /* what the recovery screen reads of its field */
#define HTTP_PORT 80
#define RECOVERY_GROUP 0xEA04080Au /* 234.4.8.10, where a device in recovery listens */
#define STATUS_COMMAND_LINE 3
#define STATUS_FAILURE 1

/* Written by main before any window opens; read by the windows' threads. */
static struct {
    char program[64];
    char device[16];           /* dotted, checked; "" not given */
    char local[16];
    char user[ANSWER_TEXT_MAX];
    char password[ANSWER_TEXT_MAX];
    const char *password_source; /* "--password-file FILE" or "VEK_PASSWORD"; NULL none */
    char password_file[ANSWER_TEXT_MAX];
    char serial[SERIAL_MAX + 1];
    int recover, yes;
    int unattended;            /* flags given, no terminal: boxes and success are answered too */
} Answers;

static int PasswordFed;        /* the password dialog had the flags' password once */

/* ---- reading the command line ---- */

/* text as a terminal may show it: control bytes as escapes, cut to cap;
 * with upToEquals, only what stands before a '=' (an option's value, a
 * password given by mistake among them, is never repeated). */
void answers_escape_text(const char *text, char *out, int cap, int upToEquals)
{
    int n = 0;
    for (const char *c = text; *c && n < cap - 5 && !(upToEquals && *c == '='); c++) {
        int len = presenter_escape_byte((unsigned char)*c, out + n);
        if (len == 0)
            out[n++] = *c;
        else
            n += len;
    }
    out[n] = '\0';
}

/* -1, the refusal of an option (argv's own text: only its name is said,
 * escaped), said on stderr. */
static int complain(const char *option, const char *why)
{
    char shown[128];
    answers_escape_text(option, shown, sizeof shown, 1);
    fprintf(stderr, "%s: %s: %s\nTry '%s --help'.\n", Answers.program, shown, why, Answers.program);
    return -1;
}

/* a.b.c.d, four decimal numbers of 0 to 255, not 0.0.0.0: stricter than the
 * screen's own reading, so the screen never refuses what passed here. */
static int dotted_quad(const char *text, DWORD *address)
{
    DWORD value = 0;
    const char *p = text;
    for (int part = 0; part < 4; part++) {
        int digits = 0;
        unsigned octet = 0;
        for (; *p >= '0' && *p <= '9' && digits < 4; p++, digits++)
            octet = octet * 10 + (unsigned)(*p - '0');
        if (digits == 0 || digits > 3 || octet > 255)
            return 0;
        value = value << 8 | octet;
        if (part < 3 && *p++ != '.')
            return 0;
    }
    *address = value;
    return *p == '\0' && value != 0;
}

static int printable(const char *text)
{
    for (; *text; text++)
        if ((unsigned char)*text < 0x20 || (unsigned char)*text == 0x7f)
            return 0;
    return 1;
}

/* Plain ASCII, as a serial number is: no byte a terminal could take for a
 * control sequence. */
static int plain_ascii(const char *text)
{
    for (; *text; text++)
        if ((unsigned char)*text < 0x20 || (unsigned char)*text >= 0x7f)
            return 0;
    return 1;
}

/* A password as the dialog could take it: not empty, no control bytes. A
 * password is copied, and the process made undumpable, so that no core
 * file keeps it. NULL when taken, else why not. */
static const char *take_password(const char *text, size_t length)
{
    if (length == 0)
        return "no password on the first line";
    if (length >= sizeof Answers.password)
        return "the password is too long";
    if (memchr(text, '\0', length))
        return "the password holds a NUL byte";
    memcpy(Answers.password, text, length);
    Answers.password[length] = '\0';
    if (!printable(Answers.password)) {
        memset(Answers.password, 0, sizeof Answers.password);
        return "the password holds control characters";
    }
    prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    return NULL;
}

/* The password file's first line, its line end cut off. A FIFO without a
 * writer reads as empty rather than holding the run; a pipe that has one
 * (a shell's process substitution) is read as it comes. Others may read a
 * password in a file their group or everyone may read: said on stderr. */
static int read_password_file(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return complain("--password-file", strerror(errno));
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & (S_IRGRP | S_IROTH))) {
        char shown[ANSWER_TEXT_MAX];
        answers_escape_text(path, shown, sizeof shown, 0);
        fprintf(stderr, "%s: warning: %s can be read by other users (chmod 600 it)\n", Answers.program, shown);
    }
    char buf[ANSWER_TEXT_MAX + 1];
    ssize_t got = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (got < 0)
        return complain("--password-file", strerror(errno));
    size_t len = 0;
    while (len < (size_t)got && buf[len] != '\r' && buf[len] != '\n')
        len++;
    const char *refused = take_password(buf, len);
    memset(buf, 0, sizeof buf);
    if (refused)
        return complain("--password-file", refused);
    char shown[ANSWER_TEXT_MAX - 16]; /* room for "--password-file " */
    answers_escape_text(path, shown, sizeof shown, 0);
    snprintf(Answers.password_file, sizeof Answers.password_file, "--password-file %s", shown);
    Answers.password_source = Answers.password_file;
    return 1;
}

/* The value of option `name` at argv[*i]: "--name VALUE" or "--name=VALUE";
 * NULL when argv[*i] is another option, or when the value is missing (then
 * *missing is set). */
static const char *option_value(int argc, char **argv, int *i, const char *name, int *missing)
{
    size_t len = strlen(name);
    if (strncmp(argv[*i], name, len) != 0)
        return NULL;
    if (argv[*i][len] == '=')
        return argv[*i] + len + 1;
    if (argv[*i][len] != '\0')
        return NULL;
    if (*i + 1 >= argc) {
        *missing = 1;
        return NULL;
    }
    return argv[++*i];
}

static int take_address(const char *option, const char *value, char *out, int cap)
{
    DWORD address;
    if (!dotted_quad(value, &address))
        return complain(option, "not an IPv4 address (a.b.c.d)");
    snprintf(out, (size_t)cap, "%s", value);
    return 1;
}

static int take_text(const char *option, const char *value, char *out, int cap)
{
    if (!*value || !printable(value) || (int)strlen(value) >= cap)
        return complain(option, "empty, too long, or with control characters");
    snprintf(out, (size_t)cap, "%s", value);
    return 1;
}

/* argv[*i] as one of the answering options: 1 taken (with its value), 0 not
 * one of them, -1 refused (said on stderr). */
int answers_take_option(int argc, char **argv, int *i)
{
    int missing = 0;
    const char *v;
    if (strcmp(argv[*i], "--yes") == 0 || strcmp(argv[*i], "-y") == 0) {
        Answers.yes = 1;
        return 1;
    }
    if ((v = option_value(argc, argv, i, "--device", &missing)))
        return take_address("--device", v, Answers.device, sizeof Answers.device);
    if (!missing && (v = option_value(argc, argv, i, "--local", &missing)))
        return take_address("--local", v, Answers.local, sizeof Answers.local);
    if (!missing && (v = option_value(argc, argv, i, "--user", &missing)))
        return take_text("--user", v, Answers.user, sizeof Answers.user);
    if (!missing && (v = option_value(argc, argv, i, "--recover", &missing))) {
        Answers.recover = 1;
        if (!plain_ascii(v))
            return complain("--recover", "a serial number is plain ASCII letters and digits");
        return take_text("--recover", v, Answers.serial, sizeof Answers.serial);
    }
    if (!missing && (v = option_value(argc, argv, i, "--password-file", &missing)))
        return read_password_file(v);
    if (missing)
        return complain(argv[*i], "a value is needed");
    if (strncmp(argv[*i], "--password", 10) == 0)
        return complain(argv[*i], "a password is never taken from the command line, where other users can "
                                  "read it: give --password-file FILE or VEK_PASSWORD");
    return 0;
}

/* After the options, before any window: what they ask must fit together.
 * 1 to run, 0 when refused (said on stderr). */
int answers_check(int has_recovery)
{
    const char *refused = NULL;
    if (Answers.recover && Answers.device[0])
        refused = "recovery finds the device by its serial number: leave out --device";
    else if (Answers.recover && !has_recovery)
        refused = "this program only upgrades";
    if (refused) {
        complain("--recover", refused);
        return 0;
    }
    const char *fromEnvironment = getenv("VEK_PASSWORD");
    if (!Answers.password_source && fromEnvironment) {
        const char *why = take_password(fromEnvironment, strlen(fromEnvironment));
        if (why) {
            complain("VEK_PASSWORD", why);
            return 0;
        }
        Answers.password_source = "VEK_PASSWORD";
    }
    unsetenv("VEK_PASSWORD"); /* taken: nothing later needs it in the environment */
    /* Flags, not VEK_PASSWORD alone: a variable left in the environment must
     * not change how a piped script's boxes are answered. */
    int flags = Answers.device[0] || Answers.recover || Answers.yes || Answers.password_file[0];
    Answers.unattended = flags && !isatty(0);
    return 1;
}

/* Before the options are read: the name messages begin with. */
void answers_set_program(const char *name)
{
    snprintf(Answers.program, sizeof Answers.program, "%s", name);
}

/* ---- feeding the dialogs ---- */

static void type_into(HWND dlg, int id, const char *text)
{
    char *copy = strdup(text);
    if (copy && !PostMessageA(GetDlgItem(dlg, id), UI_MSG_TYPE, 0, (LPARAM)copy))
        free(copy);
}

static void press(HWND dlg, int id)
{
    PostMessageA(GetDlgItem(dlg, id), BM_CLICK, 0, 0);
}

/* The list item whose text is `address`, -1 when none; *shown lists them. */
static int find_local_item(HWND dlg, const char *address, char *shown, int cap)
{
    int found = -1;
    int n = 0;
    shown[0] = '\0';
    HWND list = GetDlgItem(dlg, IDC_LOCAL_ADDRESS);
    ui_lock();
    UiWindow *combo = ui_window(list);
    for (int i = 0; combo && i < combo->item_count; i++) {
        if (strcmp(combo->items[i], address) == 0)
            found = i;
        if (n < cap)
            n += snprintf(shown + n, (size_t)(cap - n), "%s%s", i ? ", " : "", combo->items[i]);
    }
    ui_unlock();
    return found;
}

/* The PC's address the system sends from toward `to` (host order), dotted
 * into out; 0 when it has no route there. Nothing is sent. */
static int route_source(DWORD to, char *out, int cap)
{
    int fd = px_socket(2, 17);
    if (fd < 0)
        return 0;
    uint32_t from = 0;
    uint16_t port = 0;
    int ok = px_connect_in(fd, htonl(to), htons(HTTP_PORT)) >= 0 && px_getsockname_in(fd, &from, &port) >= 0;
    px_close(fd);
    if (!ok || from == 0)
        return 0;
    DWORD h = ntohl(from);
    snprintf(out, (size_t)cap, "%u.%u.%u.%u", (unsigned)(h >> 24), (unsigned)(h >> 16) & 0xff,
             (unsigned)(h >> 8) & 0xff, (unsigned)h & 0xff);
    return 1;
}

/* The local-address list: --local, else the address the system routes to
 * `toward` from when the list has it, else the first (already chosen). */
static void choose_local(HWND dlg, DWORD toward)
{
    char shown[UI_COMBO_ITEMS * UI_COMBO_TEXT];
    char routed[16];
    const char *want = Answers.local[0] ? Answers.local : NULL;
    if (!want && toward && route_source(toward, routed, sizeof routed))
        want = routed;
    if (!want)
        return;
    int item = find_local_item(dlg, want, shown, sizeof shown);
    if (item >= 0) {
        PostMessageA(GetDlgItem(dlg, IDC_LOCAL_ADDRESS), UI_MSG_SELECT, (WPARAM)item, 0);
        return;
    }
    if (want == Answers.local) {
        fprintf(stderr, "%s: --local %s: not an address of this PC (it has: %s)\n", Answers.program,
                Answers.local, shown[0] ? shown : "none");
        exit(STATUS_COMMAND_LINE);
    }
}

static void answer_address_entry(HWND dlg)
{
    DWORD device = 0;
    dotted_quad(Answers.device, &device);
    choose_local(dlg, device);
    if (!device)
        return;
    type_into(dlg, IDC_IP_ADDRESS, Answers.device);
    press(dlg, IDOK);
}

/* Once: a password dialog that comes back means the device refused the
 * password given, and asking again would only be refused again. */
static int answer_password(HWND dlg)
{
    if (!Answers.password_source) {
        if (Answers.user[0])
            type_into(dlg, IDC_USER_NAME, Answers.user);
        return 0;
    }
    if (PasswordFed) {
        fprintf(stderr, "%s: the device refused the password given by %s\n", Answers.program,
                Answers.password_source);
        exit(STATUS_FAILURE);
    }
    PasswordFed = 1;
    if (Answers.user[0])
        type_into(dlg, IDC_USER_NAME, Answers.user);
    type_into(dlg, IDC_PASSWORD, Answers.password);
    press(dlg, IDOK);
    return 1;
}

/* Posts the answers the command line gives a dialog; 1 when they end it. */
static int feed(HWND dlg, int template_id, int is_msgbox)
{
    if (is_msgbox || template_id == IDD_SUCCESS || template_id == IDD_SUCCESS_WIDE) {
        if (Answers.unattended)
            press(dlg, IDOK);
        return Answers.unattended;
    }
    switch (template_id) {
    case IDD_WELCOME:
        if (Answers.device[0] || Answers.recover)
            press(dlg, Answers.recover ? IDC_RECOVER_FIRMWARE : IDC_UPGRADE_FIRMWARE);
        return Answers.device[0] || Answers.recover;
    case IDD_NOTICE:
        if (Answers.device[0])
            press(dlg, IDOK);
        return Answers.device[0] != '\0';
    case IDD_IP_ENTRY:
    case IDD_IP_ENTRY_PHONE:
    case IDD_FLASH_IP_ENTRY_PHONE:
        answer_address_entry(dlg);
        return Answers.device[0] != '\0';
    case IDD_RECOVERY:
        choose_local(dlg, Answers.recover ? RECOVERY_GROUP : 0);
        if (Answers.recover) {
            type_into(dlg, IDC_SERIAL_ENTRY, Answers.serial);
            press(dlg, IDOK);
        }
        return Answers.recover;
    case IDD_PASSWORD:
        return answer_password(dlg);
    case IDD_CONFIRM:
    case IDD_CONFIRM_TRANSITION:
        if (Answers.yes)
            press(dlg, IDOK);
        return Answers.yes;
    }
    return 0;
}

/* A modal dialog or message box is about to be shown, its procedure
 * initialised: the command line's answers are posted, to be taken by its
 * modal loop, and a dialog they end is marked answered (neither asked nor
 * closed when input ends). */
void answers_feed(HWND dlg)
{
    ui_lock();
    UiWindow *w = ui_window(dlg);
    int templateId = w ? w->template_id : 0;
    int isBox = w ? w->is_msgbox : 0;
    ui_unlock();
    if (!w)
        return;
    int answered = feed(dlg, templateId, isBox);
    ui_lock();
    w = ui_window(dlg);
    if (w)
        w->answered = answered;
    ui_unlock();
}

/* Input has ended without a line of script and dlg, a modal window, waits.
 * A screen that needs an answer no flag gave ends the run with status 3,
 * naming the flag. Otherwise 1 when input's end closes it as it always did
 * (a message box, the success dialog), 0 when it is left to run: the
 * recovery search's window needs no answer, and its close box would cancel
 * the search. */
int answers_missing(HWND dlg)
{
    ui_lock();
    UiWindow *w = ui_window(dlg);
    int templateId = w ? w->template_id : 0;
    int isBox = w ? w->is_msgbox : 1;
    char title[UI_TEXT_MAX];
    ui_copy_text(title, sizeof title, w ? w->text : "");
    ui_unlock();
    if (templateId == IDD_CONNECTING)
        return 0;
    const char *need = NULL;
    switch (templateId) {
    case IDD_WELCOME:
        need = "a choice is needed: give --device ADDRESS to upgrade, or --recover SERIAL";
        break;
    case IDD_NOTICE:
    case IDD_IP_ENTRY:
    case IDD_IP_ENTRY_PHONE:
    case IDD_FLASH_IP_ENTRY_PHONE:
        need = "the device's address is needed: give --device ADDRESS";
        break;
    case IDD_RECOVERY:
        need = "the serial number is needed: give --recover SERIAL";
        break;
    case IDD_PASSWORD:
        need = "a password is needed: give --password-file FILE or VEK_PASSWORD";
        break;
    case IDD_CONFIRM:
    case IDD_CONFIRM_TRANSITION:
        need = "the upgrade must be confirmed: give --yes";
        break;
    }
    if (isBox || !need)
        return 1;
    char shownTitle[UI_TEXT_MAX * 4];
    answers_escape_text(title, shownTitle, sizeof shownTitle, 0);
    fprintf(stderr, "%s: \"%s\": %s (standard input is no terminal and has ended)\n", Answers.program, shownTitle,
            need);
    exit(STATUS_COMMAND_LINE);
}
