// demo CONFIG: stores a few files of telling sizes, reads them back,
// compares and removes them, saying what it does.

#pragma once

#include <Tool/CommandLine.h>

namespace OdbcStorageTool
{
  const Command& GetDemoCommand();
}
