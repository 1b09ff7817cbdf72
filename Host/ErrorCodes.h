// The host's words for the error numbers that plug-ins return: the general
// range, which is all a storage plug-in has to say. Pure functions; any thread.

#pragma once

#include <cstdint>
#include <string>

namespace TolvaneHost
{
  // The ones that callers of a storage area tell apart
  const int32_t ERROR_CODE_PARAMETER_OUT_OF_RANGE = 3; // at start-up: no connection string
  const int32_t ERROR_CODE_BAD_FILE_FORMAT = 15;       // at start-up: a configuration key of the wrong type
  const int32_t ERROR_CODE_UNKNOWN_RESOURCE = 17;      // no file under this uuid and type
  const int32_t ERROR_CODE_DATABASE_UNAVAILABLE = 36;  // waiting may help
  const int32_t ERROR_CODE_CONFLICT = 42;              // with a concurrent transaction

  // "Unknown resource" for 17; numbers of 1000000 and up belong to plug-ins and
  // share one message; any other number outside the table is an "Unknown error code".
  const char* DescribeErrorCode(int32_t code);

  // The number whose message this is, as a plug-in logs it on its way out; false if none.
  bool FindErrorCode(int32_t& code, const std::string& message);
}
