/* The recovery screen driven by the calls input causes, and the records it
 * leaves for the search and the announce. */
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include "locate/locate.h"
#include "shell/shell.h"

// Each test gets a fresh recovery dialog built from two local addresses, and a selected address
// that is in neither, so a test can tell whether Continue wrote the selection; only
// LocalAddressList is restored afterwards.
class RecoveryScreen : public ::testing::Test {
protected:
    // Registers the tab, progress and IP address control classes once for the whole suite, before
    // any dialog is created.
    static void SetUpTestSuite()
    {
        INITCOMMONCONTROLSEX icc = { sizeof icc, ICC_TAB_CLASSES | ICC_PROGRESS_CLASS | ICC_INTERNET_CLASSES };
        InitCommonControlsEx(&icc);
    }
    void SetUp() override
    {
        saved = LocalAddressList;
        memset(&LocalAddressList, 0, sizeof LocalAddressList);
        LocalAddressList.addresses[0] = 0xC6120001; /* 198.18.0.1 */
        LocalAddressList.addresses[1] = 0x0A000005; /* 10.0.0.5 */
        LocalAddressList.selected = 0x01010101;
        ModelInfo.is_phone = 0;
        snprintf(ImageInfo.version, sizeof ImageInfo.version, "2.0.13(GW)");
        // The dialog is modeless and has no owner, so a test can send it messages and read its
        // results straight away.
        dlg = CreateDialogParamA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(IDD_RECOVERY), NULL, recovery_proc, 0);
        ASSERT_TRUE(dlg != NULL);
    }
    void TearDown() override
    {
        // SetUp can fail its assertion and leave dlg NULL.
        if (dlg)
            DestroyWindow(dlg);
        LocalAddressList = saved;
    }
    std::string text(int id)
    {
        char buf[2048] = "";
        GetDlgItemTextA(dlg, id, buf, sizeof buf);
        return buf;
    }
    HWND dlg = NULL;
    LocalAddressTable saved;
};

TEST_F(RecoveryScreen, OpensWithAddressesTextsAndFocus)
{
    // Two nonzero entries in the address table give two combo box items, and the first is
    // selected.
    EXPECT_EQ(2, (int)SendDlgItemMessageA(dlg, IDC_LOCAL_ADDRESS, CB_GETCOUNT, 0, 0));
    EXPECT_EQ(0, (int)SendDlgItemMessageA(dlg, IDC_LOCAL_ADDRESS, CB_GETCURSEL, 0, 0));
    EXPECT_EQ("You can use this utility to recover a VEK unit\r\nwith a corrupted firmware image to:",
              text(IDC_RECOVERY_INTRO));
    EXPECT_EQ("Version 2.0.13(GW)", text(IDC_RECOVERY_VERSION));
    EXPECT_EQ(0u, text(IDC_RECOVERY_INSTRUCTIONS).find("Before proceeding, please confirm that the VEK's\r\nStatus"));
    EXPECT_EQ(GetDlgItem(dlg, IDC_SERIAL_ENTRY), GetFocus());

    // The instructions depend on ModelInfo when the dialog is created, so a second dialog is built
    // after the flag changes.
    ModelInfo.is_phone = 1; /* a phone is told what its screen shows */
    HWND phone = CreateDialogParamA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(IDD_RECOVERY), NULL, recovery_proc, 0);
    char buf[1024] = "";
    GetDlgItemTextA(phone, IDC_RECOVERY_INSTRUCTIONS, buf, sizeof buf);
    EXPECT_NE(std::string::npos, std::string(buf).find("\r\n\"S.O.S. Phone In Recovery Mode\"\r\n"));
    DestroyWindow(phone);
}

TEST_F(RecoveryScreen, ContinueKeepsSerialLabelFileNameAndAddress)
{
    SetDlgItemTextA(dlg, IDC_SERIAL_ENTRY, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    // Index 1 is the second table entry, 10.0.0.5.
    SendDlgItemMessageA(dlg, IDC_LOCAL_ADDRESS, CB_SETCURSEL, 1, 0);
    SendMessageA(dlg, WM_COMMAND, IDOK, 0);
    EXPECT_STREQ("ABCDEFGHIJKLMNOPQRS", RecoverySerial); /* 19 characters at most */
    EXPECT_STREQ("ABCDEFGHIJKLMNOPQRS", DeviceLabel);
    EXPECT_TRUE(std::regex_match(TftpFileName, std::regex("/vek[0-9a-f]{1,4}\\.bin"))) << TftpFileName;
    EXPECT_EQ(0x0A000005u, LocalAddressList.selected);
}

TEST_F(RecoveryScreen, WithoutAnyLocalAddressTheSelectionStaysAsItWas)
{
    // The combo box is filled when the dialog is created, so the emptied table only takes effect
    // in a new dialog.
    DestroyWindow(dlg);
    memset(LocalAddressList.addresses, 0, sizeof LocalAddressList.addresses);
    dlg = CreateDialogParamA(GetModuleHandleA(NULL), MAKEINTRESOURCEA(IDD_RECOVERY), NULL, recovery_proc, 0);
    ASSERT_TRUE(dlg != NULL);
    SetDlgItemTextA(dlg, IDC_SERIAL_ENTRY, ""); /* an empty serial is taken too */
    SendMessageA(dlg, WM_COMMAND, IDOK, 0);
    EXPECT_STREQ("", RecoverySerial);
    EXPECT_EQ(0x01010101u, LocalAddressList.selected);
}
