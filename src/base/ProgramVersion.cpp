/*
 * Returns the version macro's value, fixed when this source is compiled.
 */
#include "base/ProgramVersion.h"

const char* ProgramVersion()
{
    return MORVANE_PROGRAM_VERSION;
}
