/*
 * Stores the regular files found under a directory, taking each file's name as its uuid. The whole
 * tree is walked first into a sorted listing that also counts what is left out; only then is the
 * storage started and each listed file handed to one FileStorer by the batch runner. Files that
 * fail are reported and passed over, and folders that could not be read enter the batch as
 * failures from before its start.
 */
#include "ImportCommand.h"

#include "Batch.h"
#include "FileStorer.h"
#include "Files.h"
#include "InterruptWatcher.h"
#include "PluginSession.h"
#include "ToolError.h"
#include "Uuids.h"

#include <Host/ErrorCodes.h>

#include <algorithm>
#include <filesystem>

namespace OdbcStorageTool
{
  namespace
  {

    struct FileToImport
    {
      std::string path;
      std::string uuid;
      // As found during the walk. It feeds the total and the progress; the content itself is read
      // only when the file's turn comes.
      uint64_t size;
    };


    // What a walk through the folders found, sorted by path
    struct Listing
    {
      std::vector<FileToImport> files;
      size_t otherNames = 0;                      // regular files not named as the server names its files
      size_t notRegular = 0;                      // symbolic links, pipes, devices
      std::vector<std::string> unreadableFolders; // "PATH: reason"
    };


    void ListFolder(const std::filesystem::path& folder,
                    bool anyName,
                    Listing& listing,
                    std::vector<std::filesystem::path>& folders)
    {
      namespace fs = std::filesystem;

      std::error_code error;
      for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
      {
        // Does not follow links, so a link to a folder is counted as not regular instead of being
        // entered, and a link back to a parent cannot make the walk endless.
        const fs::file_status status = it->symlink_status(error);
        if (error)
        {
          // Leaves the loop at once, because a successful increment would clear the error before
          // it is reported below. Entries listed so far are kept, so a folder can both contribute
          // files and be named as unreadable.
          break;
        }
        else if (fs::is_directory(status))
        {
          // Only noted for later: the caller's loop takes it from this list, so deep trees need no
          // recursion.
          folders.push_back(it->path());
        }
        else if (!fs::is_regular_file(status))
        {
          listing.notRegular++;
        }
        else if (anyName || IsServerUuid(it->path().filename().string()))
        {
          listing.files.push_back({ it->path().string(), it->path().filename().string(), it->file_size(error) });
        }
        else
        {
          listing.otherNames++;
        }
      }

      if (error)
      {
        listing.unreadableFolders.push_back(folder.string() + ": " + error.message());
      }
    }


    // One folder that cannot be read is named and passed over; the others are still listed
    Listing ListFiles(const std::string& directory, bool anyName)
    {
      namespace fs = std::filesystem;

      std::error_code error;
      // Unlike the entries below it, DIR itself may be a symbolic link to a folder, since this
      // call follows links.
      const fs::file_status status = fs::status(directory, error);
      if (!fs::exists(status))
      {
        throw ToolError(directory + ": does not exist");
      }
      else if (!fs::is_directory(status))
      {
        throw ToolError(directory + ": not a directory");
      }

      Listing listing;
      std::vector<fs::path> folders = { directory };
      while (!folders.empty())
      {
        // A copy, not a reference: pop_back destroys the element, and ListFolder adds to the same
        // vector.
        const fs::path folder = folders.back();
        folders.pop_back();
        ListFolder(folder, anyName, listing, folders);
      }

      // The system returns entries in no fixed order; sorting makes runs over the same tree go
      // through the files alike. The same name in two folders is listed twice, so with a/x and b/x
      // the storer gets a/x first and then b/x under the same uuid.
      std::sort(listing.files.begin(), listing.files.end(),
                [](const FileToImport& a, const FileToImport& b) { return a.path < b.path; });
      return listing;
    }


    // "1 folder", "2 folders"
    std::string Count(size_t count, const std::string& singular, const std::string& plural)
    {
      return std::to_string(count) + " " + (count == 1 ? singular : plural);
    }


    // Joins the kinds that occurred: 3 other names and 1 link give "3 files not named by a uuid
    // (--any-name imports them), 1 symbolic link or other entry that is not a regular file". The
    // result is empty when nothing was left out.
    std::string DescribeLeftOut(const Listing& listing)
    {
      std::vector<std::string> parts;
      if (listing.otherNames > 0)
      {
        parts.push_back(Count(listing.otherNames, "file", "files") + " not named by a uuid (--any-name imports them)");
      }
      if (listing.notRegular > 0)
      {
        parts.push_back(Count(listing.notRegular, "symbolic link or other entry", "symbolic links and other entries") +
                        " that " + (listing.notRegular == 1 ? "is" : "are") + " not a regular file");
      }
      if (!listing.unreadableFolders.empty())
      {
        parts.push_back(Count(listing.unreadableFolders.size(), "folder", "folders") + " that cannot be read");
      }

      std::string text;
      for (const std::string& part : parts)
      {
        text += (text.empty() ? "" : ", ") + part;
      }
      return text;
    }


    FileStep
    ImportFile(FileStorer& storer, ProgressReporter& progress, const FileToImport& file, TolvanePluginContentType type)
    {
      // Needed even after the walk's own test of names, because --any-name lets every regular file
      // through to this point.
      const std::string problem = FindUuidProblem(file.uuid);
      if (!problem.empty())
      {
        // A failed file still reports its listed size, so that the bytes done keep pace with the
        // total, which includes this file.
        return { ReportFailure(progress, file.path, problem), file.size };
      }

      try
      {
        // The file is read inside the try, so one that has vanished or cannot be opened fails
        // alone and the batch goes on.
        return storer.Store(progress, file.path, file.uuid, ReadWholeFile(file.path), type);
      }
      catch (ToolError& e)
      {
        return { ReportFailure(progress, file.path, e.what()), file.size };
      }
    }


    uint64_t SumSizes(const std::vector<FileToImport>& files)
    {
      uint64_t total = 0;
      for (const FileToImport& file : files)
      {
        total += file.size;
      }
      return total;
    }


    int RunImport(const Arguments& arguments, Console& console)
    {
      const ConfigurationFile configuration = ReadConfiguration(arguments.positional[0], console);
      const std::string& directory = arguments.positional[1];
      const TolvanePluginContentType type = GetContentType(arguments);
      // Walked before the session exists: a wrong DIR ends the command without touching the
      // database. The listing must outlive the batch, as files below refers into it.
      const Listing listing = ListFiles(directory, arguments.HasFlag("--any-name"));
      const std::vector<FileToImport>& files = listing.files;

      const InterruptWatcher interrupts;
      PluginSession session(configuration, arguments, console);
      session.StartStorage();

      const bool verify = arguments.HasFlag("--verify");
      const uint64_t totalBytes = SumSizes(files);
      console.Line("Importing " + std::to_string(files.size()) + " files (" + FormatBytes(totalBytes) + ") from " +
                   directory + " as content type " + std::to_string(type) +
                   (verify ? ", each read back and compared" : ""));

      for (const std::string& folder : listing.unreadableFolders)
      {
        console.Error("FAILED  cannot read the folder " + folder);
      }

      BatchSettings settings = MakeBatchSettings(arguments, "Stored", files.size(), totalBytes);
      settings.leftOut = DescribeLeftOut(listing);
      // Counts the folders reported just above as failures, so that the batch starts with them
      // instead of from zero.
      settings.failedBefore = listing.unreadableFolders.size();
      FileStorer storer(session, verify);
      return RunBatch(console, interrupts, settings,
                      [&](size_t index, ProgressReporter& progress)
                      { return ImportFile(storer, progress, files[index], type); });
    }
  }


  const Command& GetImportCommand()
  {
    // The two limits of 2 are what lets RunImport index positionals 0 and 1 without a check.
    static const Command command = {
      "import",
      "CONFIG DIR",
      "Stores every regular file under DIR, recursively, whose name is a uuid as the\n"
      "server names its files, with that name as its uuid: the layout of a server's\n"
      "own file storage. Other names, symbolic links and folders that cannot be read\n"
      "are left out and counted. What is stored under a uuid is read first: the same\n"
      "size and content is skipped without sending it, so that a second run continues\n"
      "where the first stopped; another content, or a file under another content type,\n"
      "is a conflict, left as it is. SIGINT or SIGTERM stops after the file in progress\n"
      "(each file is one transaction); a second one stops at once. Progress is redrawn\n"
      "in place on a terminal and printed as a line every S seconds otherwise. When\n"
      "the database becomes unavailable, the import waits for it, up to the seconds of\n"
      "--wait-for-database, and carries on when it answers, or stops with a summary.",
      2,
      2,
      WithSessionOptions({
          TYPE_OPTION,
          { "--verify", nullptr, nullptr, "read each file back and compare it" },
          { "--any-name", nullptr, nullptr, "import files whatever their names" },
          PROGRESS_INTERVAL_OPTION,
          WAIT_OPTION,
      }),
      &RunImport
    };
    return command;
  }
}
