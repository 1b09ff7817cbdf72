/*
 * Composes the wording that the commands share: a static table of exit statuses with its printer,
 * and small functions that join the caller's names and reasons into fixed sentence forms. The
 * table keeps line breaks inside its meanings, and PrintExitStatuses turns them into an aligned
 * column. Only that function writes to a stream; the others return their result, so the caller
 * decides where a text goes.
 */
#include "Glossary.h"

#include <Host/ErrorCodes.h>

namespace OdbcStorageTool
{
  const std::vector<ExitStatus>& GetExitStatuses()
  {
    static const std::vector<ExitStatus> statuses = {
      { 0, "success" },
      { EXIT_FAILED,
        "a file or a step failed, or a local file cannot be read or written, or import\nfound nothing to import; the report or the summary names it" },
      { EXIT_USAGE,
        "a wrong command line: an unknown option, a value out of its range, a uuid\nin a form the server never gives" },
      { 11,
        "the database refused the operation (no right on the table, put: the uuid is\nstored already) or the connection for good (wrong password, unknown database)" },
      { 17, "nothing is stored under the uuid with this content type (get, rm)" },
      { 36, "the database is unavailable, after the connection attempts asked for" },
      { 42, "a conflict with concurrent transactions, after the plug-in's repetitions" },
      { EXIT_CONFIGURATION,
        "the configuration cannot work: unreadable, not JSON, no \"Odbc\" section,\nstorage disabled, a key of the wrong type or misspelt, a placeholder left" },
      { EXIT_INTERRUPTED, "interrupted by SIGINT or SIGTERM" },
    };
    return statuses;
  }


  void PrintExitStatuses(std::ostream& stream)
  {
    stream << "Exit status:" << std::endl;
    for (const ExitStatus& row : GetExitStatuses())
    {
      const std::string number = std::to_string(row.status);
      std::string meaning = row.meaning;
      // Each break becomes a break and seven spaces, the width of the two leading spaces and the
      // five-column number, so that further lines align with the first. The search resumes eight
      // characters on, past the inserted text, or it would find the same break again.
      for (size_t end = meaning.find('\n'); end != std::string::npos; end = meaning.find('\n', end + 8))
      {
        meaning.replace(end, 1, "\n       ");
      }
      // A status may have at most five digits: the subtraction is unsigned and would wrap around.
      stream << "  " << number << std::string(5 - number.size(), ' ') << meaning << std::endl;
    }
    stream << "  Any other error code of the storage area between 3 and 125 is the status itself." << std::endl;
  }


  int GetExitStatusOfErrorCode(int32_t code)
  {
    // 0 to 2 already mean success, failure and wrong usage, and shells use statuses from 126 up
    // themselves: 17 stays 17, while 2 or 2000 becomes 1.
    return code >= 3 && code <= 125 ? code : EXIT_FAILED;
  }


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


  std::string DescribeWouldDo(const std::string& action, const std::string& name)
  {
    return "Would " + action + " " + name;
  }
}
