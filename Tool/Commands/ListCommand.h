// odbc-storage-tool ls: what the storage area holds.

#pragma once

#include <Tool/CommandLine.h>

namespace OdbcStorageTool
{
  const Command& GetListCommand();
}
