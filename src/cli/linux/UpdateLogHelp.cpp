#include "cli/CliOptions.h"

const char* UpdateLogHelp()
{
    return R"(Update log:
  flash writes the log 1.txt (UTF-16) beside this program when it runs from a
  folder of your own that you can write (a portable copy). An installed
  program's folder never gets it (/usr/bin and other system folders, a folder
  you cannot write, another user's folder as under sudo): there the log goes
  to $XDG_STATE_HOME/morvane-update/1.txt, or to
  ~/.local/state/morvane-update/1.txt when XDG_STATE_HOME is unset. flash
  names the log's path when it ends, or says why none was kept.
)";
}
