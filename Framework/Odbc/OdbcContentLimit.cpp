/*
 * Compares a size with the stored maximum and, when it is larger, throws an error built from both
 * numbers and the reason; an equal size passes.
 */
#include "OdbcContentLimit.h"

#include <Core/TolvaneException.h>

namespace TolvaneDatabases
{
  void OdbcContentLimit::Check(uint64_t size) const
  {
    if (size > maximumSize_)
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_ParameterOutOfRange,
                                      "Cannot store a file of " + std::to_string(size) + " bytes, larger than " +
                                          reason_ + " (" + std::to_string(maximumSize_) + " bytes)",
                                      true);
    }
  }
}
