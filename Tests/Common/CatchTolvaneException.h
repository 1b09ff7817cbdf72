// The TolvaneException that an action throws, for checking its code and details.

#pragma once

#include <Core/TolvaneException.h>

#include <gtest/gtest.h>

namespace TolvaneDatabases
{
  // Fails the test when the action throws nothing; the copy is then of code -1.
  template <typename Action>
  Tolvane::TolvaneException CatchTolvaneException(Action action)
  {
    try
    {
      action();
    }
    catch (Tolvane::TolvaneException& e)
    {
      return e;
    }

    ADD_FAILURE() << "No TolvaneException was thrown";
    return Tolvane::TolvaneException(Tolvane::ErrorCode_InternalError);
  }
}
