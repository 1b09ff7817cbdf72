// The three things a host asks of the storage area, for the suites and the
// benchmark that drive them in turn and name them in their reports.

#pragma once

#include <vector>

namespace TolvaneTestSupport
{
  enum class Operation
  {
    Create,
    Read,
    Remove
  };

  const std::vector<Operation>& AllOperations();

  // "create", "read", "remove"
  const char* ToString(Operation operation);
}
