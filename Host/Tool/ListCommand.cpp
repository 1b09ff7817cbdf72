/*
 * Prints the stored files, optionally of one content type, and then their number and total size.
 * The session is started first, but the rows come from ListStoredFiles, which is given the
 * configuration and not the session.
 */
#include "ListCommand.h"

#include "PluginSession.h"
#include "StoredFiles.h"

namespace OdbcStorageTool
{
  namespace
  {
    int RunList(const Arguments& arguments, Console& console)
    {
      const ConfigurationFile configuration = ReadConfiguration(arguments.positional[0], console);
      // An absent --type yields "", and then the type computed on the next line is not used to
      // filter.
      const bool anyType = (arguments.GetOption(TYPE_OPTION.name, "").empty());
      const TolvanePluginContentType type = GetContentType(arguments);

      // The plug-in judges the configuration and creates the table, as for every other command
      PluginSession session(configuration, arguments, console);
      session.StartStorage();

      uint64_t count = 0, bytes = 0;
      for (const StoredFile& file : ListStoredFiles(configuration))
      {
        if (anyType || file.type == type)
        {
          // The exact size is added only from 1024 bytes on: 1536 gets " (1536 B)" after its
          // formatted size, 512 gets nothing more.
          console.Line(file.uuid + "  type " + std::to_string(file.type) + "  " + FormatBytes(file.size) +
                       (file.size >= 1024 ? " (" + std::to_string(file.size) + " B)" : ""));
          count++;
          bytes += file.size;
        }
      }

      // Covers only the lines printed, not the files filtered out. With no match this is the sole
      // output, and the status is still 0.
      console.Error(std::to_string(count) + " files, " + FormatBytes(bytes));
      return 0;
    }
  }


  const Command& GetListCommand()
  {
    static const Command command = { "ls",
                                     "CONFIG",
                                     "Lists the files stored, one a line: uuid, content type and size, sorted by\n"
                                     "uuid; with --type, only those of this content type. The count and the total\n"
                                     "size follow on standard error, so that standard output is the list alone.",
                                     1,
                                     1,
                                     WithSessionOptions(
                                         { { "--type", nullptr, "N", "only the files of this content type" } }),
                                     &RunList };
    return command;
  }
}
