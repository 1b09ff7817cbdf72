/*
 * Prints what the storage area holds, as text lines or as one JSON array, and then sums it up.
 * RunList reads the configuration, starts the storage through a plug-in session, and only then has
 * SelectFiles fetch and filter the rows; that one vector is sorted if asked, printed, and handed
 * to Summarize. A row whose damage text is not empty stays in the list but adds nothing to the
 * total size and cannot be the largest file.
 */
#include "ListCommand.h"

#include <Tool/PluginSession.h>
#include <Tool/StoredFiles.h>
#include <Tool/ToolError.h>

#include <json/json.h>

#include <algorithm>

namespace OdbcStorageTool
{
  namespace
  {
    constexpr OptionSpec JSON_OPTION = { "--json", nullptr, nullptr,
                                         "print the list as a JSON array of {\"uuid\", \"type\", \"size\"}" };
    constexpr OptionSpec SORT_OPTION = { "--sort", nullptr, "KEY", "uuid (the default), or size: the largest first" };

    // "1.0 MiB (1048579 B)": the exact count where the rounded one hides it
    std::string DescribeSize(uint64_t size)
    {
      // Below 1024 the exact count is left out: 1023 gets the text of FormatBytes alone, 1024 gets
      // " (1024 B)" after it.
      return FormatBytes(size) + (size >= 1024 ? " (" + std::to_string(size) + " B)" : "");
    }


    std::vector<StoredFile> SelectFiles(const ConfigurationFile& configuration, const Arguments& arguments)
    {
      // An absent or empty --type means every content type. This has to be asked apart from
      // GetContentType, whose result is a type and cannot say that none was given.
      const bool anyType = (arguments.GetOption(TYPE_OPTION.name, "").empty());
      const TolvanePluginContentType type = GetContentType(arguments);
      std::vector<StoredFile> files = ListStoredFiles(configuration);
      files.erase(std::remove_if(files.begin(), files.end(),
                                 [&](const StoredFile& file) { return !anyType && file.type != type; }),
                  files.end());
      return files;
    }


    // The largest file decides max_allowed_packet and the memory the server needs
    std::string Summarize(const std::vector<StoredFile>& files)
    {
      uint64_t bytes = 0;
      size_t damaged = 0;
      const StoredFile* largest = nullptr;
      // Damaged rows are skipped before their size is looked at. The comparison is strict, so of
      // sizes 10, 30 and 30 the first 30 stays the largest. The pointer refers into the caller's
      // vector, which must not change while it is used; it stays null when no intact file is
      // listed, and the text then names no largest file.
      for (const StoredFile& file : files)
      {
        if (!file.damage.empty())
        {
          damaged++;
          continue;
        }
        bytes += file.size;
        largest = (largest == nullptr || file.size > largest->size) ? &file : largest;
      }

      return FormatFileCount(files.size() - damaged) + ", " + FormatBytes(bytes) +
             (largest == nullptr ? "" : "; largest " + largest->uuid + ", " + DescribeSize(largest->size)) +
             (damaged == 0 ?
                  "" :
                  "; " + std::to_string(damaged) +
                      (damaged == 1 ? " DAMAGED row, which holds" : " DAMAGED rows, which hold") + " no file");
    }


    // [ {"uuid": ..., "type": 1, "size": 1048579}, ... ]
    void PrintAsJson(Console& console, const std::vector<StoredFile>& files)
    {
      // Created as an array, so that an empty storage area prints as [] and not as null.
      Json::Value list(Json::arrayValue);
      for (const StoredFile& file : files)
      {
        // append returns a reference to the element just added, which is filled in place.
        Json::Value& object = list.append(Json::objectValue);
        object["uuid"] = file.uuid;
        object["type"] = file.type;
        object["size"] = Json::UInt64(file.size);
        if (!file.damage.empty())
        {
          object["damaged"] = file.damage;
        }
      }
      console.PrintJson(list);
    }


    int RunList(const Arguments& arguments, Console& console)
    {
      const ConfigurationFile configuration =
          WithAttemptsAsked(ReadConfiguration(arguments.positional[0], console), arguments, true);
      const std::string sort = arguments.GetOption(SORT_OPTION.name, "uuid");
      // Checked before the session exists, so a wrong key fails without starting the plug-in.
      if (sort != "uuid" && sort != "size")
      {
        throw UsageError("--sort takes uuid or size, not \"" + sort + "\"");
      }

      // The plug-in judges the configuration and creates the table, as for every other command
      PluginSession session(configuration, arguments, console);
      session.StartStorage();

      std::vector<StoredFile> files = SelectFiles(configuration, arguments);
      if (sort == "size")
      {
        // Stable, so files of equal size keep the order in which ListStoredFiles gave them.
        std::stable_sort(files.begin(), files.end(),
                         [](const StoredFile& a, const StoredFile& b) { return a.size > b.size; });
      }

      if (arguments.HasFlag(JSON_OPTION.name))
      {
        PrintAsJson(console, files);
      }
      else
      {
        for (const StoredFile& file : files)
        {
          console.Line(file.uuid + "  type " + std::to_string(file.type) + "  " +
                       (file.damage.empty() ? DescribeSize(file.size) : "DAMAGED: " + file.damage));
        }
      }
      console.Error(Summarize(files));
      return 0;
    }
  }


  const Command& GetListCommand()
  {
    // Built at the first call and kept until the program ends, so the reference returned stays
    // valid. The --type option is written out here because leaving it out means every type for
    // this command.
    static const Command command = {
      "ls",
      "CONFIG",
      "Lists the files stored, one a line: uuid, content type and size, sorted by\nuuid, or with --sort size the largest first; with --type, only those of this\ncontent type. The count, the total size and the largest file (which decides\nmax_allowed_packet and the memory the server needs) follow on standard error,\nso that standard output is the list alone. A row that holds no file (written\nby another program: a NULL content, a content type beyond 32 bits) is listed\nas DAMAGED, with why, and counted apart.",
      1,
      1,
      WithSessionOptions({
          { "--type", nullptr, "N", "only the files of this content type" },
          SORT_OPTION,
          JSON_OPTION,
          RETRIES_OPTION,
          WAIT_TO_CONNECT_OPTION,
      }),
      &RunList,
    };
    return command;
  }
}
