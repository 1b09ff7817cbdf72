/*
 * Writes stored files into a folder, one file for each uuid. RunExport gathers the uuids, starts
 * the storage area, makes the folder and hands RunBatch a step that calls ExportFile for one
 * index. ExportFile checks the cheap things first: the uuid, then the target on disk, then the
 * database, and it writes only after comparing with what is there. A constant ExportPlan carries
 * the choices of the command line to each step. A problem with one file becomes that file's
 * result, while a full disk stops the run.
 */
#include "ExportCommand.h"

#include <Tool/Batch.h>
#include <Tool/FileStorer.h>
#include <Tool/Files.h>
#include <Tool/InterruptWatcher.h>
#include <Tool/PluginSession.h>
#include <Tool/StoredFiles.h>
#include <Tool/ToolError.h>
#include <Tool/Uuids.h>

#include <Host/ErrorCodes.h>

#include <filesystem>
#include <sstream>

namespace OdbcStorageTool
{
  namespace
  {

    // The uuids of the command line, then those of --list, one a line
    std::vector<std::string> CollectUuids(const Arguments& arguments)
    {
      // The first two positionals are the configuration and DIR. The command's minimum of two
      // keeps this start within the vector; with exactly two the range is empty.
      std::vector<std::string> uuids(arguments.positional.begin() + 2, arguments.positional.end());

      const std::string list = arguments.GetOption("--list", "");
      if (!list.empty())
      {
        std::istringstream lines(ReadWholeFile(list));
        for (std::string line; std::getline(lines, line);)
        {
          // The carriage return is trimmed too, so lists with Windows line ends work. A line of
          // two spaces, ab12, a space and a carriage return has first 2 and last 5, which gives
          // the four characters ab12.
          const size_t first = line.find_first_not_of(" \t\r");
          const size_t last = line.find_last_not_of(" \t\r");
          // A blank line has no first character, and that test must come before the line is
          // indexed. Only a # at the start of the text makes a comment; one after a uuid becomes
          // part of it.
          if (first != std::string::npos && line[first] != '#')
          {
            uuids.push_back(line.substr(first, last - first + 1));
          }
        }
      }

      if (uuids.empty() && !arguments.HasFlag("--all"))
      {
        // A list that holds only blank lines and comments ends here too.
        throw UsageError("No uuid to export: give them after DIR, with --list FILE or --all");
      }
      else if (!uuids.empty() && arguments.HasFlag("--all"))
      {
        throw UsageError("--all exports every file: give no uuid with it");
      }
      // Empty when --all is given; RunExport then takes the uuids from ListAll.
      return uuids;
    }


    // Every uuid stored with this content type
    std::vector<std::string> ListAll(const ConfigurationFile& configuration, TolvanePluginContentType type)
    {
      std::vector<std::string> uuids;
      for (const StoredFile& file : ListStoredFiles(configuration))
      {
        // Files of other types are passed over without a message, whereas copy names them.
        if (file.type == type)
        {
          uuids.push_back(file.uuid);
        }
      }
      return uuids;
    }


    // Where and how the files go
    struct ExportPlan
    {
      std::filesystem::path directory;
      bool nested;
      TolvanePluginContentType type;
      OutputRules rules;
      // The --force of the command line, which decides about a file with other content. It is not
      // rules.force, which GetExportRules sets in every case.
      bool force;
      bool dryRun; // no folder made, no file written
    };


    // DIR/UUID, or DIR/ab/cd/UUID: the tool's own spread of many files over small folders
    std::filesystem::path MakeTarget(const ExportPlan& plan, const std::string& uuid)
    {
      const std::filesystem::path& directory = plan.directory;
      const bool nested = plan.nested;
      // A uuid of fewer than four characters cannot name both folders and goes straight into DIR.
      // Otherwise ab12cd goes to DIR/ab/12/ab12cd: the file keeps its whole uuid as its name.
      if (!nested || uuid.size() < 4)
      {
        return directory / uuid;
      }

      // ".." would lead out of DIR, or beside the layout
      if (uuid.substr(0, 2) == ".." || uuid.substr(2, 2) == "..")
      {
        throw ToolError(
            "the uuid cannot name the folders of --nested, \"..\" leads out of them: export it without --nested");
      }

      const std::filesystem::path folder = directory / uuid.substr(0, 2) / uuid.substr(2, 2);
      std::error_code error;
      // In a dry run error stays clear, so the check below passes and the path is still returned.
      // A folder that exists already is no error for create_directories.
      if (!plan.dryRun)
      {
        std::filesystem::create_directories(folder, error);
      }
      if (error)
      {
        throw ToolError(DescribeCannot("create the directory", folder.string(), error.message()));
      }
      return folder / uuid;
    }


    // Nothing in DIR is ever replaced by surprise: a file there is what a former run wrote,
    // or something else, which only --force replaces
    OutputRules GetExportRules(const Arguments& arguments)
    {
      OutputRules rules;
      rules.force = true; // the content decides, below, and a regular file is never taken for a refusal
      rules.followSymlink = false;
      rules.writeIntoDevice = false;
      rules.newFileMode = GetFileMode(arguments);
      return rules;
    }


    FileStep
    ExportFile(PluginSession& session, ProgressReporter& progress, const std::string& uuid, const ExportPlan& plan)
    {
      // Must come before MakeTarget, which turns the uuid into a path.
      const std::string problem = FindUuidProblem(uuid);
      if (!problem.empty())
      {
        return { ReportFailure(progress, uuid, problem), 0 };
      }

      try
      {
        // Looked at before the database is read, so a refused target costs no transfer.
        const OutputTarget target = InspectOutput(MakeTarget(plan, uuid).string(), plan.rules);
        if (target.kind == OutputTarget::Kind::Refused)
        {
          return { ReportFailure(progress, uuid, target.refusal), 0 };
        }

        const Outcome read = session.Read(uuid, plan.type);
        if (read.code == TolvaneHost::ERROR_CODE_DATABASE_UNAVAILABLE)
        {
          // Kept apart from other errors because the database is at fault and not this file.
          return Unavailable(session.GetConfiguration());
        }
        else if (read.code != 0)
        {
          return { ReportFailure(progress, uuid, ExplainFailure("Reading", read)), 0 };
        }

        // Compared as import compares: the same content is what a former run wrote
        if (target.kind == OutputTarget::Kind::RegularFile)
        {
          // Also done in a dry run, so that skips and conflicts are reported there as a real run
          // would report them.
          const std::string existing = ReadWholeFile(target.path);
          if (existing == read.content)
          {
            return { ReportSkipped(progress, uuid, target.path + " holds the same content already"), 0 };
          }
          else if (!plan.force)
          {
            const std::string why = target.path + " holds another content (" + FormatBytes(existing.size()) +
                                    " in the file, " + FormatBytes(read.content.size()) + " stored)";
            return { ReportConflict(progress, uuid, why, FORCE_REPLACES_IT), 0 };
          }
        }

        if (plan.dryRun)
        {
          progress.Detail(DescribeWouldDo("write", uuid + " to " + target.path));
        }
        else
        {
          WriteOutput(target, read.content, plan.rules);
        }
        // A dry run ends here too, with the size it would have written, so its totals match those
        // of a real run.
        return { Fate::Done, read.content.size() };
      }
      catch (NoSpaceLeft& e)
      {
        // Every file after it would fail the same: one sentence, and the rerun resumes
        progress.Failure(DescribeFailure(uuid, e.what()));
        // This handler stands ahead of the one for ToolError because it ends the whole run, where
        // that one fails a single file.
        return StopsTheRun("no space is left in " + plan.directory.string());
      }
      catch (ToolError& e)
      {
        // Catches what MakeTarget, the reading of the existing file and the writing throw, and
        // charges it to this uuid alone.
        return { ReportFailure(progress, uuid, e.what()), 0 };
      }
    }


    int RunExport(const Arguments& arguments, Console& console)
    {
      const ConfigurationFile configuration = ReadConfiguration(arguments.positional[0], console);
      // The values follow the order of ExportPlan's fields. nested, force and dryRun are all bool,
      // so swapping two of them would still compile.
      const ExportPlan plan = {
        arguments.positional[1],   arguments.HasFlag("--nested"),        GetContentType(arguments),
        GetExportRules(arguments), arguments.HasFlag(FORCE_OPTION.name), arguments.HasFlag(DRY_RUN_OPTION.name),
      };
      // Read before the plug-in starts, so a wrong combination of options or an unreadable list
      // ends the command early.
      const std::vector<std::string> given = CollectUuids(arguments);

      const InterruptWatcher interrupts;
      PluginSession session(configuration, arguments, console);
      session.StartStorage();
      // The listing for --all needs the storage area, hence its place after StartStorage.
      const std::vector<std::string> uuids = arguments.HasFlag("--all") ? ListAll(configuration, plan.type) : given;

      // Only once the storage area is there: a configuration that cannot work leaves no trace
      std::error_code error;
      if (!plan.dryRun)
      {
        std::filesystem::create_directories(plan.directory, error);
      }
      if (error)
      {
        throw ToolError(DescribeCannot("create the directory", plan.directory.string(), error.message()));
      }

      // The total is given as 0 bytes because only uuids are known here; a size is learned when
      // its file is read.
      const BatchSettings settings = MakeBatchSettings(arguments, "Wrote", "Would write", uuids.size(), 0);
      return RunBatch(console, interrupts, settings,
                      [&](size_t index, ProgressReporter& progress)
                      { return ExportFile(session, progress, uuids[index], plan); });
    }
  }


  const Command& GetExportCommand()
  {
    // At least CONFIG and DIR, and no upper bound, since any number of uuids may follow.
    static const Command command = {
      "export",
      "CONFIG DIR [UUID...]",
      "Writes the files stored under the uuids given, and those of FILE (one a line,\n# starts a comment), or all of this content type with --all, to DIR/UUID, or\nwith --nested to DIR/ab/cd/UUID (the first four characters of the uuid), a\nlayout of this tool's own, which import reads back. DIR is created when\nneeded. Each file is written under a temporary name and then renamed, so that\na failure never leaves a partial file under its final name; new files are\nreadable by their owner only unless --mode says otherwise. A regular file that\nexists already is compared as import compares: the same content is skipped, so\nthat a rerun continues; another content is a conflict, named and left as it is\n(status 1), or replaced with --force, keeping its mode. A symbolic link or\nanything else that is not a regular file is refused, never replaced. Progress,\nwaiting for the database and interruption are those of import.",
      2,
      SIZE_MAX,
      WithSessionOptions({
          TYPE_OPTION,
          { "--list", nullptr, "FILE", "a file of uuids to export, one a line (- reads standard input)" },
          { "--all", nullptr, nullptr, "export every file stored with the content type" },
          { "--nested", nullptr, nullptr, "write DIR/ab/cd/UUID, folders of the uuid's first four characters" },
          { "--force", nullptr, nullptr, "replace the files of DIR that hold another content (keeping their mode)" },
          MODE_OPTION,
          DRY_RUN_OPTION,
          QUIET_OPTION,
          PROGRESS_INTERVAL_OPTION,
          WAIT_OPTION,
      }),
      &RunExport
    };
    return command;
  }
}
