// The one exception type of the library: an error code shared with the host,
// an HTTP status and optional details. Thrown by value, caught by reference;
// built with details and log = true, it writes one error entry when raised.

#pragma once

#include "Enumerations.h"

#include <memory>
#include <string>

namespace Tolvane
{
  class TolvaneException
  {
  public:
    explicit TolvaneException(ErrorCode errorCode);

    TolvaneException(ErrorCode errorCode, HttpStatus httpStatus);

    TolvaneException(ErrorCode errorCode, const std::string& details, bool log);

    TolvaneException(ErrorCode errorCode, HttpStatus httpStatus, const std::string& details, bool log);

    // The copy has not been logged, whatever the source says.
    TolvaneException(const TolvaneException& other);

    TolvaneException& operator=(const TolvaneException&) = delete;

    ErrorCode GetErrorCode() const
    {
      return errorCode_;
    }

    HttpStatus GetHttpStatus() const
    {
      return httpStatus_;
    }

    // The message of the code; the details are not part of it.
    const char* What() const;

    bool HasDetails() const
    {
      return details_ != nullptr;
    }

    const char* GetDetails() const;

    bool HasBeenLogged() const
    {
      return logged_;
    }

  private:
    ErrorCode errorCode_;
    HttpStatus httpStatus_;
    bool logged_;
    std::unique_ptr<std::string> details_; // absent when built without details
  };
}
