/* The program-wide records of the shell. */
#include "shell.h"
HINSTANCE ProgramInstance;
LocalAddressTable LocalAddressList;
ImageRecord ImageInfo;
ModelRecord ModelInfo;
int WizardMode;
char DeviceLabel[32];
char TftpFileName[128];
