/*
 * Walks a folder tree, picks the files whose names can serve as uuids and stores each through the
 * plug-in. ListFiles runs a FolderWalk, whose Enter and Visit call each other down the tree and
 * sort what they find into a Listing. The whole listing is made before the plug-in starts, so the
 * batch has its count and byte total from the beginning. RunImport then has RunBatch call
 * ImportFile for each index, which reads one file into memory and passes it to the FileStorer.
 */
#include "ImportCommand.h"

#include <Tool/Batch.h>
#include <Tool/FileStorer.h>
#include <Tool/Files.h>
#include <Tool/InterruptWatcher.h>
#include <Tool/PluginSession.h>
#include <Tool/ToolError.h>
#include <Tool/Uuids.h>

#include <Core/Toolbox.h>
#include <Host/ErrorCodes.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include <sys/stat.h>

namespace OdbcStorageTool
{
  namespace
  {

    std::string Lowered(const std::string& name)
    {
      std::string lowered;
      Tolvane::Toolbox::ToLowerCase(lowered, name);
      return lowered;
    }


    struct FileToImport
    {
      std::string path;
      std::string uuid;
      // Taken during the walk, while the content is read later by ImportFile, so the two differ if
      // the file changes in between.
      uint64_t size;
    };


    // What a walk through the folders found, sorted by path
    struct Listing
    {
      std::vector<FileToImport> files;
      std::vector<std::string> leftOut;           // "PATH: why", each entry not even tried
      // RunImport counts these as failures, unlike the entries of leftOut.
      std::vector<std::string> unreadableFolders; // "Cannot read the folder PATH: reason"
    };


    // Every folder once, however many links lead to it; links followed unless refused
    class FolderWalk
    {
    public:
      // Only a reference to the listing is kept, so the caller's object must outlive the walk.
      FolderWalk(bool anyName, bool followLinks, Listing& listing) :
        anyName_(anyName),
        followLinks_(followLinks),
        listing_(listing)
      {
      }

      void Enter(const std::filesystem::path& folder)
      {
        struct stat status;
        // stat follows links, so a folder and every link to it give the same identity below.
        if (stat(folder.c_str(), &status) != 0)
        {
          listing_.unreadableFolders.push_back(
              DescribeCannot("read the folder", folder.string(), std::strerror(errno)));
          return;
        }

        // An inode number is unique only within its file system, so the device is needed beside
        // it.
        const FolderId id(status.st_dev, status.st_ino);
        const auto seen = readFrom_.find(id);
        if (seen != readFrom_.end())
        {
          // If a/b holds a link to a, then a is still among the ancestors: a loop. If a/c is a
          // link to a/b, then b has been read and popped by the time c is reached: a repeat.
          // Either way the folder is not read again.
          const bool loop = std::find(ancestors_.begin(), ancestors_.end(), id) != ancestors_.end();
          LeaveOut(folder, (loop ? "a loop: it leads back to the folder " : "it leads to a folder read already, ") +
                               seen->second);
          return;
        }

        // Recorded before the entries are visited; otherwise a link back to this folder would be
        // followed without end.
        readFrom_[id] = folder.string();
        ancestors_.push_back(id);
        // The entries are all collected before the first is visited, so no directory stays open
        // while the walk goes deeper.
        for (const std::filesystem::path& entry : ListSorted(folder))
        {
          Visit(entry);
        }
        // Pairs with the push above. The early returns come before that push, so the list always
        // matches the current path.
        ancestors_.pop_back();
      }

    private:
      typedef std::pair<dev_t, ino_t> FolderId;

      // Sorting makes the walk independent of the order in which the file system gives its
      // entries, and with it the choice of which of several links to a folder is read and which is
      // left out.
      std::vector<std::filesystem::path> ListSorted(const std::filesystem::path& folder)
      {
        std::vector<std::filesystem::path> entries;
        std::error_code error;
        // The error_code forms keep a failure from throwing. When reading breaks off halfway, the
        // folder is reported and the entries found so far are still returned and visited.
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
        {
          entries.push_back(it->path());
        }
        if (error)
        {
          listing_.unreadableFolders.push_back(DescribeCannot("read the folder", folder.string(), error.message()));
        }
        std::sort(entries.begin(), entries.end());
        return entries;
      }

      void Visit(const std::filesystem::path& path)
      {
        namespace fs = std::filesystem;
        std::error_code error;
        // symlink_status looks at the link itself; fs::status would already show its target, and
        // --no-follow could not be obeyed.
        fs::file_status status = fs::symlink_status(path, error);
        if (fs::is_symlink(status))
        {
          if (!followLinks_)
          {
            LeaveOut(path, "a symbolic link, not followed (--no-follow)");
            return;
          }
          // From here on a link is judged by the kind of its target.
          status = fs::status(path, error);
          if (!fs::exists(status))
          {
            LeaveOut(path, "a symbolic link to nothing that exists");
            return;
          }
        }

        // For a link this is the link's own name, so that name and not the target's becomes the
        // uuid.
        const std::string name = path.filename().string();
        if (fs::is_directory(status))
        {
          Enter(path);
        }
        else if (!fs::is_regular_file(status))
        {
          LeaveOut(path, "not a regular file");
        }
        else if (anyName_ || IsServerUuid(name))
        {
          // The name is the uuid as it stands. With --any-name it may be unfit for one, which
          // ImportFile finds out later.
          listing_.files.push_back({ path.string(), name, fs::file_size(path, error) });
        }
        else if (IsServerUuid(Lowered(name)))
        {
          // Reached only when the name fails as written but passes in lower case, so the user
          // learns that renaming is enough.
          LeaveOut(
              path,
              "named by a uuid in capitals, under which the server never looks a file up: it names its files in lower case (the file renamed in lower case is imported)");
        }
        else
        {
          LeaveOut(path, "not named by a uuid (--any-name imports it)");
        }
      }

      void LeaveOut(const std::filesystem::path& path, const std::string& why)
      {
        listing_.leftOut.push_back(path.string() + ": " + why);
      }

      bool anyName_;
      bool followLinks_;
      Listing& listing_;
      std::map<FolderId, std::string> readFrom_; // each real folder, with the path it was read under
      std::vector<FolderId> ancestors_;          // of the folder being read, to tell a loop from a repeat
    };


    // One folder that cannot be read is named and passed over; the others are still listed
    Listing ListFiles(const std::string& directory, bool anyName, bool followLinks)
    {
      namespace fs = std::filesystem;

      std::error_code error;
      // Follows links, so DIR itself may be a link to a folder. A missing DIR ends the command,
      // while trouble in a folder below it is only recorded.
      const fs::file_status status = fs::status(directory, error);
      if (!fs::exists(status))
      {
        throw ToolError(DescribeCannot("import", directory, "it does not exist"));
      }
      else if (!fs::is_directory(status))
      {
        throw ToolError(DescribeCannot("import", directory, "it is not a directory"));
      }

      Listing listing;
      FolderWalk(anyName, followLinks, listing).Enter(directory);
      // The walk's order is not yet that of the path strings. It gives a/x before a-b, because it
      // compares a with a-b, while as strings a-b comes first, since the hyphen sorts before the
      // slash.
      std::sort(listing.files.begin(), listing.files.end(),
                [](const FileToImport& a, const FileToImport& b) { return a.path < b.path; });
      return listing;
    }


    FileStep
    ImportFile(FileStorer& storer, ProgressReporter& progress, const FileToImport& file, TolvanePluginContentType type)
    {
      // Matters above all with --any-name, where the walk accepted the name unchecked.
      const std::string problem = FindUuidProblem(file.uuid);
      if (!problem.empty())
      {
        return { ReportFailure(progress, file.path, problem), file.size };
      }

      try
      {
        // The file is read before Store is entered, so one that cannot be read throws without
        // reaching the storer.
        return storer.Store(progress, file.path, file.uuid, ReadWholeFile(file.path), type);
      }
      catch (ToolError& e)
      {
        // The size returned is the one from the listing, the same figure that SumSizes added to
        // the total.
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
      // Done before the session is created, so a wrong DIR is refused without starting the
      // plug-in. The last argument is negated because the walk asks whether to follow links.
      const Listing listing = ListFiles(directory, arguments.HasFlag("--any-name"), !arguments.HasFlag("--no-follow"));
      const std::vector<FileToImport>& files = listing.files;

      const InterruptWatcher interrupts;
      PluginSession session(configuration, arguments, console);
      session.StartStorage();

      const bool verify = arguments.HasFlag("--verify");
      const uint64_t totalBytes = SumSizes(files);
      console.Note("Importing " + FormatFileCount(files.size()) + " (" + FormatBytes(totalBytes) + ") from " +
                   directory + " as content type " + std::to_string(type) +
                   (verify ? ", each read back and compared" : ""));

      // Printed ahead of the batch and also counted in failedBefore below, so that a folder passed
      // over still shows in the result.
      for (const std::string& folder : listing.unreadableFolders)
      {
        console.Error(std::string(FAILED) + "  " + folder);
      }

      BatchSettings settings = MakeBatchSettings(arguments, "Stored", "Would store", files.size(), totalBytes);
      settings.leftOut = listing.leftOut;
      settings.failedBefore = listing.unreadableFolders.size();
      FileStorer storer(session, verify, settings.dryRun);
      const int status = RunBatch(console, interrupts, settings,
                                  [&](size_t index, ProgressReporter& progress)
                                  { return ImportFile(storer, progress, files[index], type); });

      // A wrong folder imports nothing, which is no success
      if (files.empty() && status == 0)
      {
        // A run whose status is already nonzero keeps it and does not get this message.
        console.Error("Found no file to import under " + directory +
                      ": none is named by a uuid as the server names its files; is it the server's storage folder?");
        return EXIT_FAILED;
      }
      return status;
    }
  }


  const Command& GetImportCommand()
  {
    // Both positional arguments are required and no more are taken, so RunImport reads them
    // without checking.
    static const Command command = {
      "import",
      "CONFIG DIR",
      "Stores every regular file under DIR, recursively, whose name is a uuid as the\nserver names its files, with that name as its uuid, in whatever folders.\nSymbolic links to files and folders are followed, each real folder read once\n(a loop or a second link to it is left out), unless --no-follow. Other names,\nlinks to nothing and entries that are no regular files are left out, and\nlisted by path at the end; a folder that cannot be read is a failure. What is\nstored under a uuid is read first: the same size and content is skipped\nwithout sending it, so that a second run continues where the first stopped;\nanother content, or a file under another content type, is a conflict, left as\nit is. SIGINT or SIGTERM stops after the file in progress (each file is one\ntransaction); a second one stops at once. Progress is redrawn in place on a\nterminal and printed as a line every S seconds otherwise. When the database\nbecomes unavailable, the import waits for it, up to the seconds of\n--wait-for-database, and carries on when it answers, or stops with a summary.",
      2,
      2,
      WithSessionOptions({
          TYPE_OPTION,
          { "--verify", nullptr, nullptr, "read each file back and compare it" },
          { "--any-name", nullptr, nullptr, "import files whatever their names" },
          { "--no-follow", nullptr, nullptr, "leave out symbolic links instead of following them" },
          DRY_RUN_OPTION,
          QUIET_OPTION,
          PROGRESS_INTERVAL_OPTION,
          WAIT_OPTION,
      }),
      &RunImport
    };
    return command;
  }
}
