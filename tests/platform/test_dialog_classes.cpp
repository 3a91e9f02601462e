/* Dialogs whose control classes were never registered, and the program's
 * own templates, which need the common controls (Linux layer only: the hook
 * that forgets what InitCommonControlsEx registered has no Windows
 * counterpart). */
#include "platform.h"
#include "test_hooks.h"
#include "resource_ids.h"
#include "dialog_fixture.h"
#include "dialog_probe.h"

#include <gtest/gtest.h>

static LRESULT CALLBACK answer_zero(HWND wnd, UINT msg, WPARAM wParam, LPARAM lParam)
{
    (void)wnd, (void)msg, (void)wParam, (void)lParam;
    return 0;
}

TEST(Dialogs, MissingControlClassFailsTheWholeDialog)
{
    static const TemplateBytes progress("P", { { PROGRESS_CLASSA, 1010, "", 0 } });
    static const TemplateBytes ipField("I", { { WC_IPADDRESSA, 1000, "", 0 } });
    static const TemplateBytes custom("C", { { "VekTestClass", 5, "", 0 } });
    vek_ui_forget_common_controls();
    reset_probe();
    EXPECT_EQ(-1, DialogBoxIndirectParamA(NULL, progress.get(), NULL, probe_proc, 0));
    EXPECT_TRUE(CreateDialogIndirectParamA(NULL, ipField.get(), NULL, probe_proc, 0) == NULL);
    EXPECT_EQ(-1, DialogBoxIndirectParamA(NULL, custom.get(), NULL, probe_proc, 0));
    EXPECT_TRUE(Probe.dialog.load() == NULL); /* the procedure never heard of them */

    INITCOMMONCONTROLSEX progressOnly = { sizeof progressOnly, ICC_PROGRESS_CLASS };
    InitCommonControlsEx(&progressOnly);
    HWND dlg = CreateDialogIndirectParamA(NULL, progress.get(), NULL, probe_proc, 0);
    EXPECT_TRUE(dlg != NULL);
    DestroyWindow(dlg);
    EXPECT_TRUE(CreateDialogIndirectParamA(NULL, ipField.get(), NULL, probe_proc, 0) == NULL);

    /* flashwiz registers a class of its own, once; no template names it */
    WNDCLASSA cls = {};
    cls.lpfnWndProc = answer_zero;
    cls.lpszClassName = "VekTestClass";
    EXPECT_NE(0, RegisterClassA(&cls));
    EXPECT_EQ(0, RegisterClassA(&cls)); /* once only */
    InitCommonControlsEx(&kCommonControls);
}

/* The compiled resources of rescuewiz: the templates as windres wrote them. */
TEST(Dialogs, ProgramTemplatesNeedTheirCommonControls)
{
    HMODULE self = GetModuleHandleA(NULL);
    if (!FindResourceA(self, MAKEINTRESOURCEA(IDD_CONNECTING), RT_DIALOG))
        GTEST_SKIP() << "no dialog templates in the linked resources";
    vek_ui_forget_common_controls();
    reset_probe();
    EXPECT_EQ(-1, DialogBoxParamA(self, MAKEINTRESOURCEA(IDD_CONNECTING), NULL, probe_proc, 0));
    InitCommonControlsEx(&kCommonControls);
    HWND dlg = CreateDialogParamA(self, MAKEINTRESOURCEA(IDD_CONNECTING), NULL, probe_proc, 0);
    ASSERT_TRUE(dlg != NULL);
    char text[32];
    GetDlgItemTextA(dlg, 2, text, sizeof text);
    EXPECT_STREQ("Cancel", text);
    EXPECT_EQ(0, SendDlgItemMessageA(dlg, IDC_PROGRESS, PBM_SETPOS, 200, 0));
    EXPECT_EQ(100, SendDlgItemMessageA(dlg, IDC_PROGRESS, PBM_GETPOS, 0, 0));
    DestroyWindow(dlg);
    EXPECT_EQ(-1, DialogBoxParamA(self, MAKEINTRESOURCEA(999), NULL, probe_proc, 0)); /* no such template */
}
