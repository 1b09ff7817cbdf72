// The host's words for the error numbers must be the plug-in's own.

#include <Core/Enumerations.h>
#include <Host/ErrorCodes.h>

#include <gtest/gtest.h>

// Compares the host's error texts with the plug-in's names, both from number to text and back for
// -1 to 46, and from number to text alone for numbers outside that range.
TEST(ToolErrorCodes, TheHostDescribesEveryCodeAsThePluginNamesIt)
{
  for (int32_t code = -1; code <= 46; code++)
  {
    const char* message = Tolvane::EnumerationToString(static_cast<Tolvane::ErrorCode>(code));
    EXPECT_STREQ(message, TolvaneHost::DescribeErrorCode(code)) << code;

    // Starts outside the range tried, so a lookup that sets nothing cannot pass.
    int32_t found = -2;
    EXPECT_TRUE(TolvaneHost::FindErrorCode(found, message)) << code;
    EXPECT_EQ(code, found);
  }

  for (int32_t code : { -2, 47, 999, 1000000, 2000000000 })
  {
    EXPECT_STREQ(Tolvane::EnumerationToString(static_cast<Tolvane::ErrorCode>(code)),
                 TolvaneHost::DescribeErrorCode(code))
        << code;
  }
}
