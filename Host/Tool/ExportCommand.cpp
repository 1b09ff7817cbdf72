/*
 * Copies stored files out of the storage area into a directory, one file for each uuid. The
 * arguments and the optional list are first turned into uuids and output rules; then the storage
 * is started, the directory is created, and the batch runner calls back with an index into the
 * uuids. Each call checks the uuid, inspects the target, reads and writes, and turns a ToolError
 * into a failed step so that the remaining files still get their turn. All steps share the one
 * plug-in session opened for the run.
 */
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
      // CONFIG and DIR are positionals 0 and 1, so "CONFIG DIR a b" gives {a, b}. The iterator
      // arithmetic is valid only with at least two positionals.
      std::vector<std::string> uuids(arguments.positional.begin() + 2, arguments.positional.end());

      const std::string list = arguments.GetOption("--list", "");
      if (!list.empty())
      {
        std::istringstream lines(ReadWholeFile(list));
        for (std::string line; std::getline(lines, line); )
        {
          // Trims blanks and the \r of a CRLF file: in "  abc \r" first is 2 and last is 4, so
          // substr(2, 3) gives "abc". A blank line gives npos, which must be tested before
          // line[first] is read. A # counts only as the first visible character; later in a line
          // it stays part of the uuid.
          const size_t first = line.find_first_not_of(" \t\r");
          const size_t last = line.find_last_not_of(" \t\r");
          if (first != std::string::npos && line[first] != '#')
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


    // Nothing in DIR is ever replaced by surprise: a file there is what a former run wrote
    OutputRules GetExportRules(const Arguments& arguments)
    {
      OutputRules rules;
      rules.force = arguments.HasFlag(FORCE_OPTION.name);
      rules.followSymlink = false;
      rules.writeIntoDevice = false;
      rules.newFileMode = GetFileMode(arguments);
      return rules;
    }


    FileStep ExportFile(PluginSession& session,
                        ProgressReporter& progress,
                        const std::string& uuid,
                        const std::filesystem::path& directory,
                        TolvanePluginContentType type,
                        const OutputRules& rules)
    {
      // Checked before the uuid is used as a file name under the directory or as a key in the
      // storage.
      const std::string problem = FindUuidProblem(uuid);
      if (!problem.empty())
      {
        progress.Failure(uuid + ": " + problem);
        return { Fate::Failed, 0 };
      }

      try
      {
        // The target is inspected before the storage is read, so a file that will be skipped or
        // refused costs no transfer. With --force a regular file passes both tests below and goes
        // on to WriteOutput. A uuid given twice is skipped the second time unless --force is set,
        // as the first pass has created its file.
        const OutputTarget target = InspectOutput((directory / uuid).string(), rules);
        if (target.kind == OutputTarget::Kind::RegularFile && !rules.force)
        {
          progress.Note("Skipped " + uuid + ": " + target.path + " exists already");
          return { Fate::Skipped, 0 };
        }
        else if (target.kind == OutputTarget::Kind::Refused)
        {
          progress.Failure(uuid + ": " + target.refusal);
          return { Fate::Failed, 0 };
        }

        const Outcome read = session.Read(uuid, type);
        if (read.code != 0)
        {
          progress.Failure(uuid + ": " + ExplainFailure("Reading", read));
          return { Fate::Failed, 0 };
        }

        WriteOutput(target, read.content, rules);
        return { Fate::Done, read.content.size() };
      }
      catch (ToolError& e)
      {
        progress.Failure(uuid + ": " + e.what());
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
      const OutputRules rules = GetExportRules(arguments);

      const InterruptWatcher interrupts;
      PluginSession session(configuration, arguments);
      session.StartStorage();

      // Only once the storage area is there: a configuration that cannot work leaves no trace
      std::error_code error;
      // An existing directory is no error here, although the call then returns false; that is why
      // the error code is tested and not the result.
      std::filesystem::create_directories(directory, error);
      if (error)
      {
        throw ToolError("Cannot create the directory " + directory.string() + ": " + error.message());
      }

      // The sizes are not looked up beforehand, so the total of bytes is 0, which the progress
      // display takes as unknown: it estimates the time left from the number of files.
      const BatchSettings settings = { "Wrote", uuids.size(), 0, interval, "", 0 };
      return RunBatch(console, interrupts, settings, [&](size_t index, ProgressReporter& progress)
      {
        return ExportFile(session, progress, uuids[index], directory, type, rules);
      });
    }
  }


  const Command& GetExportCommand()
  {
    static const Command command = {
      "export", "CONFIG DIR [UUID...] [--list FILE] [--type N] [--force] [--mode MODE] [--plugin PATH] "
      "[--host-version V]",
      "Writes the files stored under the uuids given, and those of FILE (one a line,\n"
      "# starts a comment), to DIR/UUID, creating DIR when needed. Each file is written\n"
      "under a temporary name and then renamed, so that a failure never leaves a\n"
      "partial file under its final name; new files are readable by their owner only\n"
      "unless --mode says otherwise. A regular file that exists already is reported\n"
      "and skipped, or replaced with --force, keeping its mode; a symbolic link or\n"
      "anything else that is not a regular file is refused, never replaced.",
      2, SIZE_MAX,
      WithSessionOptions({
        TYPE_OPTION,
        { "--list", nullptr, "FILE", "a file of uuids to export, one a line" },
        { "--force", nullptr, nullptr, "replace the files that exist in DIR (keeping their mode)" },
        MODE_OPTION,
        PROGRESS_INTERVAL_OPTION,
      }),
      &RunExport
    };
    return command;
  }
}
