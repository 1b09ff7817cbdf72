// check CONFIG: starts the plug-in as the server would and sends one small
// file through the storage area, printing each step on one screen.

#pragma once

#include <Tool/CommandLine.h>

namespace OdbcStorageTool
{
  const Command& GetCheckCommand();
}
