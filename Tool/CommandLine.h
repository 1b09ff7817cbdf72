// The commands of odbc-storage-tool as a table, and the parsing of a command
// line against one of them. Plain values; no state.

#pragma once

#include "Console.h"

#include <cstddef>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace OdbcStorageTool
{
  struct Arguments
  {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options; // "--name" -> value
    std::set<std::string> flags;                // "--name" of options without a value

    std::string GetOption(const std::string& name, const std::string& defaultValue) const;

    bool HasFlag(const std::string& name) const
    {
      return flags.count(name) == 1;
    }
  };

  struct OptionSpec
  {
    const char* name;      // "--type"
    const char* alias;     // "-o", or nullptr
    const char* valueName; // "N", or nullptr for a flag
    const char* description;
  };

  struct Command
  {
    const char* name;
    const char* operands; // "CONFIG UUID", what follows the name before the options
    const char* summary;
    size_t minPositional;
    size_t maxPositional;
    std::vector<OptionSpec> options;
    int (*run)(const Arguments& arguments, Console& console);
  };

  // Throws UsageError naming what does not fit.
  Arguments ParseArguments(const Command& command, const std::vector<std::string>& words);

  bool AsksForHelp(const std::vector<std::string>& words);

  // The name, the operands and each option of the table: "rm CONFIG UUID [--type N] [--missing-ok] ..."
  std::string FormatUsage(const Command& command);

  void PrintUsage(std::ostream& stream, const Command& command, const char* program);

  constexpr OptionSpec TYPE_OPTION = { "--type", nullptr, "N", "content type of the files (default 1)" };

  // The content type of --type, 1 when absent; throws UsageError when it is no 32-bit integer.
  int32_t GetContentType(const Arguments& arguments);

  constexpr OptionSpec FORCE_OPTION = { "--force", nullptr, nullptr,
                                        "replace a file that is not writable (keeping its mode); write to a terminal" };
  constexpr OptionSpec MODE_OPTION = { "--mode", nullptr, "MODE",
                                       "permissions of a file created, in octal (default 600)" };

  // The permissions of --mode, 0600 when absent; throws UsageError unless octal and at most 0777.
  unsigned int GetFileMode(const Arguments& arguments);

  // --retries and the like: throws UsageError when not a whole number up to the maximum.
  unsigned int GetCount(const Arguments& arguments, const std::string& name, unsigned int maximum);

  // --progress-interval and the like: throws UsageError when not a number of seconds.
  double GetSeconds(const Arguments& arguments, const std::string& name, double defaultValue);
}
