/* main() of the Linux programs: hands over to the program's WinMain. */
#include "platform.h"
int main(int argc, char **argv)
{
    (void)argc;
    (void)argv;
    return WinMain(GetModuleHandleA(0), 0, (LPSTR) "", SW_SHOWNORMAL);
}
