/* The wizard's own requests to the device from the main thread: the status
 * query and the upgrade command that tells the device where to fetch the
 * image. Both wizards' flows call these. */
#include "shell/shell.h"
#include "web.h"

/* One GET of path to the device the user named, from the selected address,
 * behind the connecting window: the bytes received, 0 when none. */
int query_device(const char *path)
{
    return run_device_request(ProgramInstance, LocalAddressList.selected, HTTP_LOCAL_PORT, DeviceInfo.address,
                              HTTP_DEVICE_PORT, path, ResponseBuffer, RESPONSE_CAPACITY);
}

/* The command path naming localAddress, port and fileName (which begins with
 * a slash), cut to cap; the length it would have uncut. */
int format_upgrade_command(char *out, int cap, DWORD localAddress, WORD port, const char *fileName)
{
    char dotted[16];
    format_ipv4(localAddress, dotted, sizeof dotted);
    return snprintf(out, cap, "/admin/upgrade?tftp://%s:%u%s", dotted, (unsigned)port, fileName);
}

/* Tells the device to fetch TftpFileName from the listener on port at this
 * PC's selected address. The device's answer is not looked at. */
void send_upgrade_command(WORD port)
{
    char strLink[128];
    int length = format_upgrade_command(strLink, sizeof strLink, LocalAddressList.selected, port, TftpFileName);
    if (length >= (int)sizeof strLink)
        trace("upgrade command cut to %s\n", strLink);
    query_device(strLink);
}
