// export CONFIG DIR [UUID...]: writes stored files out as DIR/UUID, or
// DIR/ab/cd/UUID with --nested: the uuids given, listed or all of a type.

#pragma once

#include <Tool/CommandLine.h>

namespace OdbcStorageTool
{
  const Command& GetExportCommand();
}
