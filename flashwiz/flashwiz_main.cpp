#include "shell/shell.h"
int WINAPI WinMain(HINSTANCE inst, HINSTANCE, LPSTR, int)
{
    ProgramInstance = inst;
    return 0;
}
