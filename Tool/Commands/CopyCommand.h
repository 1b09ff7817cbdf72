// copy FROM-CONFIG TO-CONFIG: moves a whole storage area from one database
// to another, file by file, through the plug-in on both sides.

#pragma once

#include <Tool/CommandLine.h>

namespace OdbcStorageTool
{
  const Command& GetCopyCommand();
}
