#pragma once

#include "CommandLine.h"

namespace OdbcStorageTool
{
  // load CONFIG: initializes and finalizes the plug-in, printing what it logs,
  // publishes and registers.
  const Command& GetLoadCommand();
}
