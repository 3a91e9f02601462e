/* What the after-upload path decides from the model and the clock: how long
 * the device needs to flash and restart, which success dialog it gets, and
 * the elapsed part of the wait. Each program's tables are in its variant. */
#include "tftp/tftp.h"

#define RESTART_CLOCK_UNITS 0x8000000u /* timeGetTime() >> 5 runs over 27 bits */
#define MODEL_PREFIX_LENGTH 7

/* Units of 32 ms from start to now, both read as timeGetTime() >> 5; a now
 * below start means the millisecond clock wrapped in between. */
DWORD restart_elapsed_units(DWORD startUnits, DWORD nowUnits)
{
    if (nowUnits < startUnits)
        nowUnits += RESTART_CLOCK_UNITS;
    return nowUnits - startUnits;
}

static int model_begins_with(const char *modelName, const char *prefix)
{
    return strncmp(modelName, prefix, MODEL_PREFIX_LENGTH) == 0;
}

/* The wait of the first row whose prefix begins the model name, else that of
 * the closing row. */
DWORD restart_wait_units(const RestartWait *table, const char *modelName)
{
    const RestartWait *row = table;
    while (row->prefix && !model_begins_with(modelName, row->prefix))
        row++;
    return row->units;
}

/* IDD_SUCCESS_WIDE (a wider version field) for the listed models, else IDD_SUCCESS. */
int success_template(const char *const *wideModels, const char *modelName)
{
    for (const char *const *prefix = wideModels; *prefix; prefix++)
        if (model_begins_with(modelName, *prefix))
            return IDD_SUCCESS_WIDE;
    return IDD_SUCCESS;
}
