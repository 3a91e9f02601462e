/* The program-wide records of the shell. */
#include "shell.h"

HINSTANCE ProgramInstance;
LocalAddressTable LocalAddressList;
ImageRecord ImageInfo;
ImageRecord TransitionImageInfo;
ModelRecord ModelInfo;
int WizardMode = MODE_UPGRADE; /* only rescuewiz's welcome screen chooses recovery */
LONG UpgradeStage = STAGE_TARGET;
LONG TftpFileNameReady = 1;
char DeviceLabel[32];
char TftpFileName[128];
