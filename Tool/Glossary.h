// The words of odbc-storage-tool: one name for each thing it speaks of and one
// form for each kind of message, which every command uses, so that the same
// thing reads the same in check, put, get, rm, ls, import, export and copy. A
// message is one sentence: what happened to what, and what to do about it.
// Pure functions and constants.

#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace OdbcStorageTool
{
  // The exit statuses that every command ends with, one for each cause
  constexpr int EXIT_FAILED = 1;
  constexpr int EXIT_USAGE = 2;
  constexpr int EXIT_CONFIGURATION = 78; // as sysexits.h numbers a configuration error
  constexpr int EXIT_INTERRUPTED = 130;  // as a shell reports SIGINT, here for SIGTERM too

  struct ExitStatus
  {
    int status;
    const char* meaning; // its lines after the first start with "\n"
  };

  // The one table of exit statuses: --help, the man page and every command's help print it.
  const std::vector<ExitStatus>& GetExitStatuses();

  void PrintExitStatuses(std::ostream& stream);

  // A failed storage call ends with its error code as the exit status, where a
  // status can carry it apart from the ones above.
  int GetExitStatusOfErrorCode(int32_t code);

  // What is never touched without being asked
  constexpr char LEFT_AS_IT_IS[] = "left as it is";
  constexpr char FORCE_REPLACES_IT[] = "--force replaces it";

  // The prefix of a line about something that failed, and of a row of check
  constexpr char FAILED[] = "FAILED";

  // A file of the storage area: "3c0e8a27-5a4b-4f7e-9d2c-0f6a1b2c3d4e (content type 1)"
  std::string DescribeStoredFile(const std::string& uuid, int64_t type);

  // An error code of the storage area: "error 17 (Unknown resource)"
  std::string DescribeError(int32_t code);

  // What could not be done, to what, and why: "Cannot read PATH: it is a directory"
  std::string DescribeCannot(const std::string& action, const std::string& subject, const std::string& reason);

  // The notes about one file of a run over many, NAME its path or its uuid:
  // "NAME: conflict: WHY, left as it is (REMEDY)", "Skipped NAME: WHY", "NAME: WHY"
  std::string DescribeConflict(const std::string& name, const std::string& why, const std::string& remedy = "");
  std::string DescribeSkipped(const std::string& name, const std::string& why);
  std::string DescribeFailure(const std::string& name, const std::string& why);

  // What --dry-run leaves undone to a file: "Would store NAME"
  std::string DescribeWouldDo(const std::string& action, const std::string& name);
}
