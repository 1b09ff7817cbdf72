/*
 * Builds the sentences in which the tool names stored files, errors, conflicts, skips and
 * failures, so that their wording is kept in one place. The functions only join their arguments
 * and print nothing.
 */
#include "Glossary.h"

#include <Host/ErrorCodes.h>

namespace OdbcStorageTool
{
  std::string DescribeStoredFile(const std::string& uuid, int64_t type)
  {
    return uuid + " (content type " + std::to_string(type) + ")";
  }


  std::string DescribeError(int32_t code)
  {
    return "error " + std::to_string(code) + " (" + TolvaneHost::DescribeErrorCode(code) + ")";
  }


  std::string DescribeCannot(const std::string& action, const std::string& subject, const std::string& reason)
  {
    return "Cannot " + action + " " + subject + ": " + reason;
  }


  std::string DescribeConflict(const std::string& name, const std::string& why, const std::string& remedy)
  {
    // An empty remedy drops the parentheses too. The conditional needs its own parentheses, since
    // + binds tighter than ?:.
    return name + ": conflict: " + why + ", " + LEFT_AS_IT_IS + (remedy.empty() ? "" : " (" + remedy + ")");
  }


  std::string DescribeSkipped(const std::string& name, const std::string& why)
  {
    return "Skipped " + name + ": " + why;
  }


  std::string DescribeFailure(const std::string& name, const std::string& why)
  {
    return name + ": " + why;
  }
}
