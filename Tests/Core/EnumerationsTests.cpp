#include <Core/Enumerations.h>

#include <gtest/gtest.h>

using namespace Tolvane;

TEST(ErrorCodes, PluginRangeAndUnknownValuesHaveFallbackMessages)
{
  EXPECT_STREQ("Error encountered within some plugin", EnumerationToString(static_cast<ErrorCode>(1000000)));
  EXPECT_STREQ("Unknown error code", EnumerationToString(static_cast<ErrorCode>(47)));
}
