/* The program-wide records of the shell. */
#include "shell.h"

HINSTANCE ProgramInstance;
LocalAddressTable LocalAddressList;
ImageRecord ImageInfo;
ImageRecord TransitionImageInfo;
ModelRecord ModelInfo;
int WizardMode;
int UpgradeStage = STAGE_TARGET;
char DeviceLabel[32];
char TftpFileName[128];
