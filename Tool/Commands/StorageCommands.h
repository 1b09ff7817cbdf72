// The commands on one stored file, each a call of the storage area.

#pragma once

#include <Tool/CommandLine.h>

namespace OdbcStorageTool
{
  // put CONFIG UUID FILE: stores one file.
  const Command& GetPutCommand();

  // get CONFIG UUID: reads one file, to standard output or -o FILE.
  const Command& GetGetCommand();

  // rm CONFIG UUID: removes one file.
  const Command& GetRemoveCommand();
}
