/* The wizard's TFTP listener on its own, for the benchmark (Linux only):
 * serves one file as the embedded image, exactly as rescuewiz would after
 * the confirm screen, and prints the bound port on stderr. It starts like
 * the programs (their main, the presenter on stdin and stdout), so what it
 * is told comes from the environment:
 *
 *   VEK_SERVE_FILE=<file> VEK_SERVE_ADDRESS=<local address>
 *   [VEK_SERVE_NAME=<requested name>, default "/vek1a2b.bi1"] tftp_serve
 *
 * After one transfer the listener goes on to its restart wait, so the
 * benchmark starts one process per transfer and ends it by its PID. The
 * windows go to stdout; keep stdin open (its end presses the close box). */
#include "tftp/tftp.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAIN_SLEEP_MS 1000 /* the main thread has nothing to do here */

/* The whole file in memory: its bytes, or NULL with a reason on stderr. */
static unsigned char *read_whole_file(const char *path, DWORD *size)
{
    FILE *f = fopen(path, "rb");
    if (!f) {
        perror(path);
        return NULL;
    }
    unsigned char *data = NULL;
    long length = -1;
    if (fseek(f, 0, SEEK_END) == 0)
        length = ftell(f);
    /* the transfer's block counter limits an image to 65,535 blocks */
    if (length < 0 || length > 65535L * TFTP_BLOCK_SIZE - 1 || fseek(f, 0, SEEK_SET) != 0) {
        fprintf(stderr, "%s: unreadable or too large for TFTP\n", path);
    } else {
        data = (unsigned char *)malloc(length ? (size_t)length : 1);
        if (data && fread(data, 1, (size_t)length, f) != (size_t)length) {
            fprintf(stderr, "%s: short read\n", path);
            free(data);
            data = NULL;
        }
    }
    fclose(f);
    *size = (DWORD)length;
    return data;
}

/* The records the confirm screen leaves behind in a real run. */
static int fill_records(const char *path, const char *address, const char *name)
{
    DWORD local = ntohl(inet_addr(address));
    if (local == 0 || local == 0xffffffffUL) {
        fprintf(stderr, "%s: not a local IPv4 address\n", address);
        return 0;
    }
    ImageInfo.data = read_whole_file(path, &ImageInfo.size);
    if (!ImageInfo.data)
        return 0;
    LocalAddressList.selected = local;
    snprintf(TftpFileName, sizeof TftpFileName, "%s", name);
    snprintf(DeviceLabel, sizeof DeviceLabel, "%s", "bench");
    snprintf(ModelInfo.name, sizeof ModelInfo.name, "%s", "ODM-Product");
    WizardMode = MODE_UPGRADE;
    return 1;
}

int WINAPI WinMain(HINSTANCE inst, HINSTANCE prev, LPSTR cmdLine, int show)
{
    (void)prev;
    (void)cmdLine;
    (void)show;
    const char *path = getenv("VEK_SERVE_FILE");
    const char *address = getenv("VEK_SERVE_ADDRESS");
    const char *name = getenv("VEK_SERVE_NAME");
    if (!path || !address) {
        fprintf(stderr, "tftp_serve: set VEK_SERVE_FILE and VEK_SERVE_ADDRESS\n");
        return 2;
    }
    ProgramInstance = inst;
    if (!fill_records(path, address, name ? name : "/vek1a2b.bi1"))
        return 1;
    WSADATA wsa;
    if (WSAStartup(Variant->winsock_version, &wsa) != 0) {
        fprintf(stderr, "WSAStartup failed\n");
        return 1;
    }
    INITCOMMONCONTROLSEX icc;
    icc.dwSize = sizeof icc;
    icc.dwICC = Variant->common_control_classes;
    InitCommonControlsEx(&icc);

    WORD port = start_tftp_listener(LocalAddressList.selected, NULL, 0);
    fprintf(stderr, "port %u\n", (unsigned)port);
    fflush(stderr);
    for (;;)
        Sleep(MAIN_SLEEP_MS);
}
