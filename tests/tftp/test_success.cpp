/* The success dialog shows the device's label and the version it reports,
 * in both templates. */
#include <gtest/gtest.h>
#include "platform.h"
#include "tftp/tftp.h"
#include "web/web.h"

TEST(SuccessDialog, ShowsLabelAndReportedVersionInBothTemplates)
{
    // The executable's own module handle, so the dialog templates are loaded from the test
    // binary's resources.
    ProgramInstance = GetModuleHandleA(NULL);
    snprintf(DeviceLabel, sizeof DeviceLabel, "%s", "192.168.0.5");
    snprintf(DeviceInfo.software_version, sizeof DeviceInfo.software_version, "%s", "3.1.7(GT)");
    static const int templates[] = { IDD_SUCCESS, IDD_SUCCESS_WIDE };
    for (int id : templates) {
        SCOPED_TRACE(id);
        // A modeless dialog with no parent; the label and version it must show come from
        // DeviceLabel and DeviceInfo set above.
        HWND dlg = CreateDialogParamA(ProgramInstance, MAKEINTRESOURCEA(id), NULL, success_proc, 0);
        ASSERT_TRUE(dlg != NULL);
        char text[256];
        GetWindowTextA(dlg, text, sizeof text);
        EXPECT_STREQ("VEK@192.168.0.5 Upgrade Successful!", text);
        GetDlgItemTextA(dlg, IDC_SOFTWARE_VERSION, text, sizeof text);
        EXPECT_STREQ("3.1.7(GT)", text);
        GetDlgItemTextA(dlg, IDC_EXPLANATION, text, sizeof text);
        EXPECT_STREQ("Your VEK has been successfully\r\nupgraded to the version shown\r\nbelow.", text);
        // A modeless dialog has to be destroyed explicitly before the next template is tried.
        DestroyWindow(dlg);
    }
}
