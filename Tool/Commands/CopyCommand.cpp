/*
 * Moves stored files from one database to another, one at a time, through two plug-in sessions.
 * RunCopy checks the arguments, starts both storage areas, lists the source and splits that list
 * into files to copy and files left out. It then gives RunBatch a step that copies the file at an
 * index. The selection and the batch settings describe the same files and have to be changed
 * together: dropping a file from one without lowering the count and bytes of the other makes them
 * disagree. Size limits are settled before any content is read.
 */
#include "CopyCommand.h"

#include <Tool/Batch.h>
#include <Tool/FileStorer.h>
#include <Tool/Glossary.h>
#include <Tool/InterruptWatcher.h>
#include <Tool/PluginSession.h>
#include <Tool/StoredFiles.h>
#include <Tool/ToolError.h>

#include <Host/ErrorCodes.h>

namespace OdbcStorageTool
{
  namespace
  {
    const char* const ALL_TYPES = "--all-types";

    // bytes is the sum over files only when SelectFiles returns. LeaveOutWhatCannotFit shortens
    // files without lowering it, so later totals are taken from BatchSettings.
    struct Selection
    {
      std::vector<StoredFile> files;
      uint64_t bytes = 0;
      std::vector<std::string> otherTypes; // "UUID: why" of the files of other content types, not copied
    };


    // With type 1 and no --all-types, a file of type 1 is selected, one of type 2 goes to
    // otherTypes, and one whose type IsContentType rejects is selected too, so that CopyFile
    // reports it as a failure.
    Selection SelectFiles(const ConfigurationFile& source, bool allTypes, TolvanePluginContentType type)
    {
      Selection selection;
      for (StoredFile& file : ListStoredFiles(source))
      {
        // A type beyond the server's is no other type: the copy fails it, named
        if (allTypes || file.type == type || !IsContentType(file.type))
        {
          selection.bytes += file.size;
          selection.files.push_back(std::move(file));
        }
        else
        {
          selection.otherTypes.push_back(DescribeStoredFile(file.uuid, file.type) + ": of another content type (" +
                                         ALL_TYPES + " copies it)");
        }
      }
      return selection;
    }


    // "the server's max_allowed_packet, less 1 KiB" asks for a larger packet; nothing else can be changed
    std::string DescribeFix(const TolvaneDatabases::OdbcContentLimit& limit, uint64_t largest)
    {
      // The reason text is what tells the cases apart: only a limit that names max_allowed_packet
      // can be raised by the user.
      if (limit.GetReason().find("max_allowed_packet") == std::string::npos)
      {
        return "that database cannot store such a file";
      }
      // In whole MiB, with the 1 KiB the plug-in keeps for the statement
      const uint64_t mebibyte = 1024 * 1024;
      // Rounds up, since integer division alone would advise a packet just too small. A file of 16
      // MiB needs 16778240 bytes with the extra 1024, which gives 17, or 17825792 bytes; a file 1
      // KiB smaller gives exactly 16.
      const uint64_t packet = (largest + 1024 + mebibyte - 1) / mebibyte;
      return "raise max_allowed_packet to at least " + std::to_string(packet) +
             "M in the [mysqld] section of the server's configuration and restart the server, or run SET GLOBAL max_allowed_packet=" +
             std::to_string(packet * mebibyte) + " as its administrator (for the connections opened after it)";
    }


    // Known before the first file is read: the files the destination cannot store. Without
    // force, the largest of them refuses the copy; with it, they are left out and count as failed
    void LeaveOutWhatCannotFit(Selection& selection, BatchSettings& settings, const ConfigurationFile& to, bool force)
    {
      const TolvaneDatabases::OdbcContentLimit limit = ReadContentLimit(to);
      const StoredFile* largest = nullptr;
      for (const StoredFile& file : selection.files)
      {
        // Stays null while everything fits, and a file of exactly the maximum size does fit. With
        // a maximum of 10 and sizes 4, 12, 15 and 11 it ends on 15.
        largest =
            (file.size > limit.GetMaximumSize() && (largest == nullptr || file.size > largest->size)) ? &file : largest;
      }
      if (largest == nullptr)
      {
        return;
      }

      const std::string stores = FormatBytes(limit.GetMaximumSize()) + " (" + std::to_string(limit.GetMaximumSize()) +
                                 " B), set by " + limit.GetReason();
      if (!force)
      {
        // largest points into selection.files, so it may be used here but no longer once the loop
        // below has begun to move the entries out.
        throw ToolError("Nothing copied: the source's largest file, " +
                        DescribeStoredFile(largest->uuid, largest->type) + " of " + FormatBytes(largest->size) + " (" +
                        std::to_string(largest->size) + " B), is larger than the largest file that " + to.GetPath() +
                        " stores, " + stores + ": " + DescribeFix(limit, largest->size) +
                        "; then copy again, or give --force to copy what fits");
      }

      std::vector<StoredFile> fitting;
      for (StoredFile& file : selection.files)
      {
        if (file.size <= limit.GetMaximumSize())
        {
          fitting.push_back(std::move(file));
          continue;
        }
        settings.leftOut.push_back(DescribeStoredFile(file.uuid, file.type) + ": " + FormatBytes(file.size) +
                                   ", larger than the destination stores, " + stores + " (--force)");
        // The three figures change together, so that a file left out counts as failed and no
        // longer as work to do. With sizes 10, 20 and 30 and a maximum of 25, the count goes from
        // 3 to 2, the bytes from 60 to 30, and one failure is recorded.
        settings.failedBefore++;
        settings.count--;
        settings.totalBytes -= file.size;
      }
      // The batch step indexes this vector, so it must be replaced before RunBatch starts. The
      // fitting files keep their order.
      selection.files.swap(fitting);
    }


    // Only one file is held at a time, with what the destination holds under its uuid
    FileStep
    CopyFile(PluginSession& source, FileStorer& destination, ProgressReporter& progress, const StoredFile& file)
    {
      const std::string name = DescribeStoredFile(file.uuid, file.type);
      if (!IsContentType(file.type))
      {
        // Returning here keeps a number that is no content type away from the casts below.
        return { ReportFailure(progress, name, "Cannot copy it: " + file.damage), 0 };
      }

      const Outcome read = source.Read(file.uuid, static_cast<TolvanePluginContentType>(file.type));
      if (read.code == TolvaneHost::ERROR_CODE_DATABASE_UNAVAILABLE)
      {
        // Not reported as a failure of this file: the source database did not answer, so its
        // configuration goes with the result.
        return Unavailable(source.GetConfiguration());
      }
      else if (read.code == TolvaneHost::ERROR_CODE_UNKNOWN_RESOURCE)
      {
        // The list was taken before the batch began, so a file can vanish in between. There is
        // nothing left to copy, which is a skip and no failure.
        return { ReportSkipped(progress, name, "removed from the source since it was listed"), 0 };
      }
      else if (read.code != 0)
      {
        return { ReportFailure(progress, name, ExplainFailure("Reading it from the source", read)), 0 };
      }
      return destination.Store(progress, name, file.uuid, read.content,
                               static_cast<TolvanePluginContentType>(file.type));
    }


    int RunCopy(const Arguments& arguments, Console& console)
    {
      const ConfigurationFile from = ReadConfiguration(arguments.positional[0], console);
      const ConfigurationFile to = ReadConfiguration(arguments.positional[1], console);
      const bool allTypes = arguments.HasFlag(ALL_TYPES);
      if (allTypes && !arguments.GetOption(TYPE_OPTION.name, "").empty())
      {
        throw UsageError(std::string("--type and ") + ALL_TYPES + " exclude each other");
      }
      else if (!from.GetConnectionString().empty() && from.GetConnectionString() == to.GetConnectionString())
      {
        // Whole connection strings are compared, and only when the source has one: two
        // configurations without any are not taken for the same database.
        throw ToolError(from.GetPath() + " and " + to.GetPath() + " name the same database: nothing to copy",
                        EXIT_CONFIGURATION);
      }
      const TolvanePluginContentType type = GetContentType(arguments);

      // Declared ahead of the sessions, so it is destroyed after both of them.
      const InterruptWatcher interrupts;
      PluginSession source(from, arguments, console);
      source.StartStorage();
      PluginSession destination(to, arguments, console);
      destination.StartStorage();
      Selection selection = SelectFiles(from, allTypes, type);
      BatchSettings settings =
          MakeBatchSettings(arguments, "Copied", "Would copy", selection.files.size(), selection.bytes);
      // Assigned before the call below, which appends to the same list; in the other order its
      // entries would be overwritten.
      settings.leftOut = selection.otherTypes;
      LeaveOutWhatCannotFit(selection, settings, to, arguments.HasFlag(FORCE_OPTION.name));

      const bool verify = arguments.HasFlag("--verify");
      console.Note("Copying " + FormatFileCount(selection.files.size()) + " (" + FormatBytes(settings.totalBytes) +
                   ")" + (allTypes ? " of every content type" : " of content type " + std::to_string(type)) + " from " +
                   from.GetPath() + " to " + to.GetPath() + (verify ? ", each read back and compared" : ""));

      FileStorer storer(destination, verify, settings.dryRun);
      // The step holds references to the sessions, the storer and the selection, all locals here,
      // so it must not be kept beyond RunBatch.
      return RunBatch(console, interrupts, settings,
                      [&](size_t index, ProgressReporter& progress)
                      { return CopyFile(source, storer, progress, selection.files[index]); });
    }
  }


  const Command& GetCopyCommand()
  {
    // Exactly two positional arguments are required, which is why RunCopy reads positional[0] and
    // positional[1] without a check. Built on the first call, the command lives until the program
    // ends, so the reference stays valid.
    static const Command command = {
      "copy",
      "FROM-CONFIG TO-CONFIG",
      "Copies the files of the storage area of FROM-CONFIG into that of TO-CONFIG,\nfor moving to another database: one file at a time, read through the plug-in\nfrom the one and stored through it into the other as the server stores it,\nwith its uuid and content type. Only content type 1, or N of --type, is\ncopied unless --all-types is given. What the destination holds under a uuid\nis read first: the same content is skipped, so that a second run continues\nwhere the first stopped; another content, or the uuid under another content\ntype, is a conflict, left as it is. A source whose largest file is larger than\nthe destination stores (MariaDB's max_allowed_packet) is refused before the\nfirst file, unless --force copies what fits. Progress, waiting for either\ndatabase and interruption are those of import.",
      2,
      2,
      WithSessionOptions({
          TYPE_OPTION,
          { ALL_TYPES, nullptr, nullptr, "copy the files of every content type" },
          { "--verify", nullptr, nullptr, "read each file back from the destination and compare it" },
          { "--force", nullptr, nullptr, "copy the files that fit when some are larger than the destination stores" },
          DRY_RUN_OPTION,
          QUIET_OPTION,
          PROGRESS_INTERVAL_OPTION,
          WAIT_OPTION,
      }),
      &RunCopy
    };
    return command;
  }
}
