/*
 * Translates between error numbers and their English messages by scanning one constant table, by
 * number in DescribeErrorCode and by text in FindErrorCode. Both numbers and messages are unique
 * in the table, so a listed number survives the trip to its message and back.
 */
#include "ErrorCodes.h"

namespace TolvaneHost
{
  namespace
  {
    // Tested only after the table has been searched, so an entry in the table would win over the
    // shared plug-in message.
    const int32_t FIRST_PLUGIN_CODE = 1000000;

    struct ErrorCodeEntry
    {
      int32_t code;
      const char* message;
    };

    // Both searches stop at the first match, so a new entry needs a number and a message that are
    // not yet here. Changing a message also changes the text that FindErrorCode recognises.
    const ErrorCodeEntry ERROR_CODES[] = {
      { -1, "Internal error" },
      { 0, "Success" },
      { 1, "Error encountered within the plugin engine" },
      { 2, "Not implemented yet" },
      { 3, "Parameter out of range" },
      { 4, "The server hosting Tolvane is running out of memory" },
      { 5, "Bad type for a parameter" },
      { 6, "Bad sequence of calls" },
      { 7, "Accessing an inexistent item" },
      { 8, "Bad request" },
      { 9, "Error in the network protocol" },
      { 10, "Error while calling a system command" },
      { 11, "Error with the database engine" },
      { 12, "Badly formatted URI" },
      { 13, "Inexistent file" },
      { 14, "Cannot write to file" },
      { 15, "Bad file format" },
      { 16, "Timeout" },
      { 17, "Unknown resource" },
      { 18, "Incompatible version of the database" },
      { 19, "The file storage is full" },
      { 20, "Corrupted file (e.g. inconsistent MD5 hash)" },
      { 21, "Inexistent tag" },
      { 22, "Cannot modify a read-only data structure" },
      { 23, "Incompatible format of the images" },
      { 24, "Incompatible size of the images" },
      { 25, "Error while using a shared library (plugin)" },
      { 26, "Plugin invoking an unknown service" },
      { 27, "Unknown DICOM tag" },
      { 28, "Cannot parse a JSON document" },
      { 29, "Bad credentials were provided to an HTTP request" },
      { 30, "Badly formatted font file" },
      { 31, "The plugin implementing a custom database back-end does not fulfill the proper interface" },
      { 32, "Error in the plugin implementing a custom storage area" },
      { 33, "The request is empty" },
      { 34, "Cannot send a response which is acceptable according to the Accept HTTP header" },
      { 35, "Cannot handle a NULL pointer" },
      { 36, "The database is currently not available (probably a transient situation)" },
      { 37, "This job was canceled" },
      { 38, "Geometry error encountered in Velquor" },
      { 39, "Cannot initialize SSL encryption, check out your certificates" },
      { 40, "Calling a function that has been removed from the Tolvane Framework" },
      { 41, "Incorrect range request" },
      { 42, "Database could not serialize access due to concurrent update, the transaction should be retried" },
      { 43, "A bad revision number was provided, which might indicate conflict between multiple writers" },
      { 44, "A main DICOM Tag has been defined multiple times for the same resource level" },
      { 45, "Access to a resource is forbidden" },
      { 46, "Duplicate resource" },
    };
  }


  // The result points to a string literal, so it stays valid for the whole run and must not be
  // freed. It is never null, even for numbers that are not listed.
  const char* DescribeErrorCode(int32_t code)
  {
    for (const ErrorCodeEntry& entry : ERROR_CODES)
    {
      if (entry.code == code)
      {
        return entry.message;
      }
    }

    // Reached only without a match: 999999 gives "Unknown error code", while 1000000 gives the
    // plug-in message. Negative numbers other than -1 are unknown too.
    return code >= FIRST_PLUGIN_CODE ? "Error encountered within some plugin" : "Unknown error code";
  }


  // The number is written only on a match, so a caller's initial value survives a false result.
  bool FindErrorCode(int32_t& code, const std::string& message)
  {
    for (const ErrorCodeEntry& entry : ERROR_CODES)
    {
      // Compares the whole text, case included: "Timeout" gives 16, but "timeout" or "Timeout."
      // gives nothing. The two fallback messages of DescribeErrorCode are not in the table and are
      // therefore not found either.
      if (message == entry.message)
      {
        code = entry.code;
        return true;
      }
    }

    return false;
  }
}
