/*
 * Fixes the order in which the operations are driven and the names they are reported under; a new
 * enumerator needs adding in both functions, or ToString() throws for it.
 */
#include "Operation.h"

#include <stdexcept>

namespace TolvaneTestSupport
{
  const std::vector<Operation>& AllOperations()
  {
    static const std::vector<Operation> operations = { Operation::Create, Operation::Read, Operation::Remove };
    return operations;
  }


  const char* ToString(Operation operation)
  {
    switch (operation)
    {
      case Operation::Create:
        return "create";
      case Operation::Read:
        return "read";
      case Operation::Remove:
        return "remove";
    }
    throw std::logic_error("Unknown operation");
  }
}
