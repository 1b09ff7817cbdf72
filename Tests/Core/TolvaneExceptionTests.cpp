/*
 * Checks what an exception carries and when it writes to the log. Logging happens in the
 * constructor, if asked for, so each test creates its LogRecorder before the exceptions and then
 * counts the entries.
 */
#include <Core/Logging.h>
#include <Core/TolvaneException.h>
#include <LogRecorder.h>

#include <gtest/gtest.h>

#include <vector>

using namespace Tolvane;

using TolvaneTestSupport::LogRecorder;


TEST(TolvaneException, DetailsWithLogWriteOneErrorEntryWhenRaised)
{
  LogRecorder log;
  TolvaneException e(ErrorCode_DatabaseEngine, "x", true);

  ASSERT_EQ(1u, log.GetEntries().size());
  EXPECT_EQ(Logging::LogLevel_ERROR, log.GetEntries()[0].level);
  EXPECT_EQ("Error with the database engine: x", log.GetEntries()[0].text);
  EXPECT_TRUE(e.HasBeenLogged());
  EXPECT_STREQ("x", e.GetDetails());
}


TEST(TolvaneException, WithoutLogNothingIsWrittenAndEmptyDetailsArePresent)
{
  LogRecorder log;
  TolvaneException withEmptyDetails(ErrorCode_DatabaseEngine, "", false);
  TolvaneException codeOnly(ErrorCode_DatabaseUnavailable);

  EXPECT_TRUE(log.GetEntries().empty());
  // Both exceptions return "" as details, so HasDetails() is what tells empty details from none.
  EXPECT_TRUE(withEmptyDetails.HasDetails());
  EXPECT_STREQ("", withEmptyDetails.GetDetails());
  EXPECT_FALSE(codeOnly.HasDetails());
  EXPECT_STREQ("", codeOnly.GetDetails());
  EXPECT_FALSE(codeOnly.HasBeenLogged());
  EXPECT_STREQ("The database is currently not available (probably a transient situation)", codeOnly.What());
  // No status was given, so it follows from the error code.
  EXPECT_EQ(HttpStatus_503_ServiceUnavailable, codeOnly.GetHttpStatus());
}


TEST(TolvaneException, CopyKeepsCodeStatusAndDetailsButIsNotLogged)
{
  LogRecorder log;
  // The explicit 409 replaces the 404 that this code has by default, which shows that the copy
  // takes the status from the original.
  TolvaneException original(ErrorCode_UnknownResource, HttpStatus_409_Conflict, "missing", true);
  TolvaneException copy(original);

  EXPECT_EQ(ErrorCode_UnknownResource, copy.GetErrorCode());
  EXPECT_EQ(HttpStatus_409_Conflict, copy.GetHttpStatus());
  EXPECT_STREQ("missing", copy.GetDetails());
  EXPECT_FALSE(copy.HasBeenLogged());
  // The single entry is the original's: copying writes nothing.
  EXPECT_EQ(1u, log.GetEntries().size());
}
