#pragma once

#include "CommandLine.h"

namespace OdbcStorageTool
{
  // export CONFIG DIR [UUID...]: writes stored files out as DIR/UUID, or
  // DIR/ab/cd/UUID with --nested: the uuids given, listed or all of a type.
  const Command& GetExportCommand();
}
