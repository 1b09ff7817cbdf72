#include "ExportCommand.h"

#include "Files.h"
#include "Batch.h"
#include "InterruptWatcher.h"
#include "PluginSession.h"
#include "ToolError.h"
#include "Uuids.h"

#include <filesystem>
#include <sstream>

namespace OdbcStorageTool
{
  namespace
  {

    // The uuids of the command line, then those of --list, one a line
    std::vector<std::string> CollectUuids(const Arguments& arguments)
    {
      std::vector<std::string> uuids(arguments.positional.begin() + 2, arguments.positional.end());

      const std::string list = arguments.GetOption("--list", "");
      if (!list.empty())
      {
        std::istringstream lines(ReadWholeFile(list));
        for (std::string line; std::getline(lines, line); )
        {
          const size_t first = line.find_first_not_of(" \t\r");
          const size_t last = line.find_last_not_of(" \t\r");
          if (first != std::string::npos)
          {
            uuids.push_back(line.substr(first, last - first + 1));
          }
        }
      }

      if (uuids.empty())
      {
        throw UsageError("No uuid to export: give them after DIR or with --list FILE");
      }
      return uuids;
    }


    FileStep ExportFile(PluginSession& session,
                        ProgressReporter& progress,
                        const std::string& uuid,
                        const std::filesystem::path& directory,
                        TolvanePluginContentType type)
    {
      const std::string problem = FindUuidProblem(uuid);
      if (!problem.empty())
      {
        progress.Note("FAILED  " + uuid + ": " + problem);
        return { Fate::Failed, 0 };
      }

      const std::string target = (directory / uuid).string();
      std::error_code error;
      if (std::filesystem::exists(target, error))
      {
        progress.Note("Skipped " + uuid + ": " + target + " exists already");
        return { Fate::Skipped, 0 };
      }

      const Outcome read = session.Read(uuid, type);
      if (read.code != 0)
      {
        progress.Note("FAILED  " + uuid + ": " + ExplainFailure("Reading", read));
        return { Fate::Failed, 0 };
      }

      try
      {
        WriteFileAtomically(target, read.content);
        return { Fate::Done, read.content.size() };
      }
      catch (ToolError& e)
      {
        progress.Note("FAILED  " + uuid + ": " + e.what());
        return { Fate::Failed, 0 };
      }
    }


    int RunExport(const Arguments& arguments,
                  Console& console)
    {
      const ConfigurationFile configuration = ReadConfiguration(arguments.positional[0], console);
      const std::filesystem::path directory(arguments.positional[1]);
      const TolvanePluginContentType type = GetContentType(arguments);
      const Seconds interval = GetProgressInterval(arguments);
      const std::vector<std::string> uuids = CollectUuids(arguments);

      std::error_code error;
      std::filesystem::create_directories(directory, error);
      if (error)
      {
        throw ToolError("Cannot create the directory " + directory.string() + ": " + error.message());
      }

      const InterruptWatcher interrupts;
      PluginSession session(configuration, arguments);
      session.StartStorage();

      const BatchSettings settings = { "Wrote", uuids.size(), 0, interval };
      return RunBatch(console, interrupts, settings, [&](size_t index, ProgressReporter& progress)
      {
        return ExportFile(session, progress, uuids[index], directory, type);
      });
    }
  }


  const Command& GetExportCommand()
  {
    static const Command command = {
      "export", "CONFIG DIR [UUID...] [--list FILE] [--type N] [--plugin PATH] [--host-version V]",
      "Writes the files stored under the uuids given, and those of FILE (one a line),\n"
      "to DIR/UUID, creating DIR when needed. Each file is written under a temporary\n"
      "name and then renamed, so that a failure never leaves a partial file under its\n"
      "final name; a file that exists already is reported and skipped. The exit status\n"
      "is 0 when no file failed, 1 otherwise, 130 when interrupted.",
      2, SIZE_MAX,
      WithSessionOptions({
        TYPE_OPTION,
        { "--list", nullptr, "FILE", "a file of uuids to export, one a line" },
        PROGRESS_INTERVAL_OPTION,
      }),
      &RunExport
    };
    return command;
  }
}
