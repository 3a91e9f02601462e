/* main() of the Linux programs: starts the terminal presenter on stdin and
 * stdout, then hands over to the program's WinMain. */
#include "ui_internal.h"

int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    presenter_start(0, stdout);
    int code = WinMain(GetModuleHandleA(0), 0, (LPSTR) "", SW_SHOWNORMAL);
    exit(code); /* the presenter's exit hook prints the code */
}
