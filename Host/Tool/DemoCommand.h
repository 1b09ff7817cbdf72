#pragma once

#include "CommandLine.h"

namespace OdbcStorageTool
{
  // demo CONFIG: stores a few files of telling sizes, reads them back,
  // compares and removes them, saying what it does.
  const Command& GetDemoCommand();
}
