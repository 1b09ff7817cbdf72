#pragma once

#include "CommandLine.h"

namespace OdbcStorageTool
{
  // export CONFIG DIR UUID...: writes stored files out as DIR/UUID.
  const Command& GetExportCommand();
}
