// import CONFIG DIR: stores every file under DIR with its name as its uuid,
// as a server's own file storage names them.

#pragma once

#include <Tool/CommandLine.h>

namespace OdbcStorageTool
{
  const Command& GetImportCommand();
}
