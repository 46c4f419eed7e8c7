#include "cli/CliOptions.h"

const char* UpdateLogHelp()
{
    return R"(Update log:
  flash writes the log 1.txt (UTF-16) beside this program when it runs from a
  folder you can write (a portable copy). An installed program's folder never
  gets it (one under Program Files, the Windows folder or ProgramData, even
  for an administrator who may write there, or a folder you cannot write):
  there the log goes to %LOCALAPPDATA%\morvane-update\1.txt. flash names the
  log's path when it ends, or says why none was kept.
)";
}
