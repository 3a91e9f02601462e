/* Parsing of the typed device address. */
#include <gtest/gtest.h>
#include "shell/shell.h"
#include "web/web.h"

TEST(ParseIpv4, AcceptsAndRejects)
{
    static const struct {
        const char *text;
        int code;
        DWORD address;
        const char *why;
    } cases[] = {
        { "1.2.3.4", IPV4_OK, 0x01020304, "exactly seven characters" },
        { "10.1.0.13", IPV4_OK, 0x0A01000D, "octets from the most significant down" },
        { "10*1*0*13", IPV4_OK, 0x0A01000D, "'*' separates like '.'" },
        { "1..2.3.4", IPV4_OK, 0x01020304, "a doubled separator adds no octet" },
        { ".1.2.3.4.", IPV4_OK, 0x01020304, "leading and trailing separators" },
        { "255.255.255.255", IPV4_OK, 0xFFFFFFFF, "fifteen characters" },
        { "0.0.0.0", IPV4_OK, 0, "parses, but to the address 0" },
        { "256.1.1.1", IPV4_OCTET_TOO_BIG, 0, "an octet above 255" },
        { "1.1.99999999999", IPV4_OCTET_TOO_BIG, 0, "too large for 32 bits counts as above 255" },
        { "1.2.3.4.5.6.7", IPV4_TOO_MANY_OCTETS, 0, "more than four octets" },
        { "1.2.3..", IPV4_TOO_FEW_OCTETS, 0, "fewer than four octets" },
        { "1.2.3", IPV4_BAD_LENGTH, 0, "too short" },
        { "255.255.255.2555", IPV4_BAD_LENGTH, 0, "too long" },
        { "", IPV4_BAD_LENGTH, 0, "empty" },
        { "1.2.3.a", IPV4_BAD_CHARACTER, 0, "a letter" },
        { "1.2.3.-4", IPV4_BAD_CHARACTER, 0, "a sign" },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        // The seed is a value no case expects, so a call that never writes the out-parameter fails
        // the check, even in the rejected cases that expect 0.
        DWORD got = 0xDEADBEEF;
        EXPECT_EQ(c.code, parse_ipv4(c.text, &got)) << c.text;
        // Rejected texts are expected to leave the address at 0, not at its old contents.
        EXPECT_EQ(c.address, got) << c.text;
    }
}

/* OK on the IP-entry screen takes the local address at the list's selection;
 * with no local address at all there is no selection, and the one the run
 * had stays. */
TEST(AddressEntry, LocalAddressFollowsTheListSelection)
{
    // Registers the common-control classes before the dialog is created, because a template that
    // names an unregistered class makes CreateDialogParamA fail.
    INITCOMMONCONTROLSEX icc = { sizeof icc, ICC_TAB_CLASSES | ICC_PROGRESS_CLASS | ICC_INTERNET_CLASSES };
    InitCommonControlsEx(&icc);
    static const struct {
        const char *why;
        DWORD addresses[2];
        int pick; /* -1: leave the list as the screen set it */
        DWORD want;
    } cases[] = {
        { "the second address picked", { 0xC6120001, 0xC6120009 }, 1, 0xC6120009 },
        { "the first, as the screen selects it", { 0xC6120001, 0xC6120009 }, -1, 0xC6120001 },
        { "no local address: unchanged", { 0, 0 }, -1, 0x0A0B0C0D },
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        // Each case starts from a cleared list. selected is seeded with a value that neither table
        // address has, so the third case can tell "left unchanged" from "overwritten by a pick".
        memset(&LocalAddressList, 0, sizeof LocalAddressList);
        memcpy(LocalAddressList.addresses, c.addresses, sizeof c.addresses);
        LocalAddressList.selected = 0x0A0B0C0D;
        HWND dlg = CreateDialogParamA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(IDD_IP_ENTRY), NULL,
                                      address_entry_proc, 0);
        ASSERT_TRUE(dlg != NULL);
        // The combo box selection is moved only when pick is set; with -1 it stays wherever the
        // dialog's own setup put it.
        if (c.pick >= 0)
            SendDlgItemMessageA(dlg, IDC_LOCAL_ADDRESS, CB_SETCURSEL, (WPARAM)c.pick, 0);
        SetDlgItemTextA(dlg, IDC_IP_ADDRESS, "198.18.0.2");
        SendMessageA(dlg, WM_COMMAND, IDOK, 0);
        EXPECT_EQ(c.want, LocalAddressList.selected);
        EXPECT_EQ(0xC6120002u, DeviceInfo.address);
        DestroyWindow(dlg);
    }
}
