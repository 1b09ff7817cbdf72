/*
 * Checks the message and the HTTP status that belong to an error code against one table of
 * expected rows. A single test walks the table and puts each number through both conversions, so a
 * row fixes the pair together. Numbers without an entry of their own must still give a fixed text
 * and status 500.
 */
#include <Core/Enumerations.h>

#include <gtest/gtest.h>

using namespace Tolvane;

namespace
{
  struct ErrorCodeCase
  {
    // Kept as a plain number rather than an ErrorCode, so that rows can also hold values that are
    // no known code, such as 47 or 2999.
    int32_t code;
    const char* message;
    int32_t httpStatus;
  };

  // The ends of each range and the codes that steer recovery or reach the host
  const ErrorCodeCase ERROR_CODE_CASES[] = {
    { -1, "Internal error", 500 },
    { 0, "Success", 200 },
    { 3, "Parameter out of range", 400 },
    { 4, "The server hosting Tolvane is running out of memory", 500 },
    { 6, "Bad sequence of calls", 500 },
    { 11, "Error with the database engine", 500 },
    { 15, "Bad file format", 400 },
    { 17, "Unknown resource", 404 },
    { 29, "Bad credentials were provided to an HTTP request", 401 },
    { 31, "The plugin implementing a custom database back-end does not fulfill the proper interface", 500 },
    { 34, "Cannot send a response which is acceptable according to the Accept HTTP header", 406 },
    { 35, "Cannot handle a NULL pointer", 500 },
    { 36, "The database is currently not available (probably a transient situation)", 503 },
    { 41, "Incorrect range request", 416 },
    { 42, "Database could not serialize access due to concurrent update, the transaction should be retried", 503 },
    { 43, "A bad revision number was provided, which might indicate conflict between multiple writers", 409 },
    { 45, "Access to a resource is forbidden", 403 },
    { 46, "Duplicate resource", 409 },
    { 1000, "SQLite: The database is not opened", 500 },
    { 1011, "SQLite: Bing a value while out of range (serious error)", 500 },
    { 1015, "SQLite: Cannot start a transaction", 500 },
    { 2000, "The directory to be created is already occupied by a regular file", 500 },
    { 2018, "Cannot store an instance", 500 },
    { 2019, "Only string values are supported when creating DICOM instances", 400 },
    { 2021, "Use \"Content\" to inject an image into a new DICOM instance", 400 },
    { 2025, "Trying to attach a new DICOM instance to an instance (must be a series, study or patient)", 400 },
    { 2026, "Unable to get the encoding of the parent resource", 500 },
    { 2044, "No request handler factory for DICOM C-GET SCP", 500 },
    { 3000, "Unsupported media type", 415 },
    { 1000000, "Error encountered within some plugin", 500 },
    { 2147483647, "Error encountered within some plugin", 500 },
    { 999999, "Unknown error code", 500 },
    { 47, "Unknown error code", 500 },
    { 1016, "Unknown error code", 500 },
    { 2045, "Unknown error code", 500 },
    { 2999, "Unknown error code", 500 },
    { -2, "Unknown error code", 500 },
  };
}


// The rows just past a range matter as much as those inside it: 46 is a duplicate resource but 47
// is unknown, and likewise 1015 and 1016, or 2044 and 2045. From 1000000 up to the largest 32-bit
// value the answer is the plugin message, while 999999 is still unknown.
TEST(ErrorCodes, MessagesAndHttpStatusesFollowTheSharedTable)
{
  for (const ErrorCodeCase& c : ERROR_CODE_CASES)
  {
    const ErrorCode code = static_cast<ErrorCode>(c.code);
    // EXPECT lets the loop go on after a mismatch, and the streamed code tells which row failed.
    EXPECT_STREQ(c.message, EnumerationToString(code)) << "code " << c.code;
    EXPECT_EQ(c.httpStatus, ConvertErrorCodeToHttpStatus(code)) << "code " << c.code;
  }
}
