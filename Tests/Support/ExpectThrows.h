// Checking the TolvaneException that an action throws.

#pragma once

#include <Core/TolvaneException.h>

#include <gtest/gtest.h>

#include <string>

namespace TolvaneTestSupport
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

  // Fails the test unless the action throws that code with exactly those details.
  template <typename Action>
  void ExpectThrows(Tolvane::ErrorCode code, const std::string& details, Action action)
  {
    const Tolvane::TolvaneException e = CatchTolvaneException(action);
    EXPECT_EQ(code, e.GetErrorCode()) << e.GetDetails();
    EXPECT_TRUE(e.HasDetails());
    EXPECT_EQ(details, e.GetDetails());
  }
} // namespace TolvaneTestSupport
