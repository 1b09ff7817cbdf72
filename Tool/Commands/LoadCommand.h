// load CONFIG: initializes and finalizes the plug-in, printing what it logs,
// publishes and registers.

#pragma once

#include <Tool/CommandLine.h>

namespace OdbcStorageTool
{
  const Command& GetLoadCommand();
}
