/*
 * Two of the constructors derive the HTTP status from the error code and delegate to the two that
 * fill the fields. Only the variant with details can log, and it does so while the object is being
 * built.
 */
#include "TolvaneException.h"

#include "Logging.h"

namespace Tolvane
{
  TolvaneException::TolvaneException(ErrorCode errorCode) :
    TolvaneException(errorCode, ConvertErrorCodeToHttpStatus(errorCode))
  {
  }


  TolvaneException::TolvaneException(ErrorCode errorCode, HttpStatus httpStatus) :
    errorCode_(errorCode),
    httpStatus_(httpStatus),
    logged_(false)
  {
  }


  TolvaneException::TolvaneException(ErrorCode errorCode, const std::string& details, bool log) :
    TolvaneException(errorCode, ConvertErrorCodeToHttpStatus(errorCode), details, log)
  {
  }


  TolvaneException::TolvaneException(ErrorCode errorCode, HttpStatus httpStatus, const std::string& details, bool log) :
    errorCode_(errorCode),
    httpStatus_(httpStatus),
    logged_(log),
    details_(new std::string(details))
  {
    if (log)
    {
      LOG(ERROR) << What() << ": " << details;
    }
  }


  // The details are cloned because each object owns its string through a unique_ptr; absent
  // details stay absent in the copy.
  TolvaneException::TolvaneException(const TolvaneException& other) :
    errorCode_(other.errorCode_),
    httpStatus_(other.httpStatus_),
    logged_(false),
    details_(other.details_ ? new std::string(*other.details_) : nullptr)
  {
  }


  const char* TolvaneException::What() const
  {
    return EnumerationToString(errorCode_);
  }


  const char* TolvaneException::GetDetails() const
  {
    // Absent details read as an empty text, not as a null pointer; HasDetails() tells absent from
    // empty.
    return details_ ? details_->c_str() : "";
  }
}
