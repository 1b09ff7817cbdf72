#include "ImportCommand.h"

#include "Batch.h"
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
      std::string  path;
      std::string  uuid;
      uint64_t     size;
    };


    std::vector<FileToImport> ListFiles(const std::string& directory)
    {
      namespace fs = std::filesystem;

      std::error_code error;
      if (!fs::is_directory(directory, error))
      {
        throw ToolError(directory + ": not a directory");
      }

      std::vector<FileToImport> files;
      for (fs::recursive_directory_iterator it(directory, error), end; !error && it != end; it.increment(error))
      {
        if (it->is_regular_file(error))
        {
          files.push_back({ it->path().string(), it->path().filename().string(), it->file_size(error) });
        }
      }

      if (error)
      {
        throw ToolError("Cannot list the files under " + directory + ": " + error.message());
      }

      std::sort(files.begin(), files.end(),
                [](const FileToImport& a, const FileToImport& b) { return a.path < b.path; });
      return files;
    }


    // One file after the other into the storage area, never overwriting what is there
    class Importer
    {
    public:
      Importer(PluginSession& session,
               ProgressReporter& progress,
               TolvanePluginContentType type,
               bool verify) :
        session_(session),
        progress_(progress),
        type_(type),
        verify_(verify)
      {
      }

      FileStep Import(const FileToImport& file)
      {
        return { Settle(file), file.size };
      }

    private:
      Fate Settle(const FileToImport& file)
      {
        const std::string problem = FindUuidProblem(file.uuid);
        if (!problem.empty())
        {
          return Fail(file, problem);
        }

        std::string content;
        try
        {
          content = ReadWholeFile(file.path);
        }
        catch (ToolError& e)
        {
          return Fail(file, e.what());
        }

        const Outcome created = session_.Create(file.uuid, content, type_);
        if (created.code == 0)
        {
          return verify_ ? Verify(file, content) : Fate::Done;
        }
        else if (created.code == TolvaneHost::ERROR_CODE_DATABASE_UNAVAILABLE)
        {
          return Fail(file, ExplainFailure("Storing", created));
        }
        else
        {
          return SettleRefusedCreate(file, content, created);
        }
      }

      Fate Fail(const FileToImport& file,
                const std::string& why)
      {
        progress_.Note("FAILED  " + file.path + ": " + why);
        return Fate::Failed;
      }

      Fate Skip(const FileToImport& file,
                const std::string& why)
      {
        progress_.Note("Skipped " + file.path + ": " + why);
        return Fate::Skipped;
      }

      Fate Verify(const FileToImport& file,
                  const std::string& content)
      {
        const Outcome read = session_.Read(file.uuid, type_);
        if (read.code != 0)
        {
          return Fail(file, ExplainFailure("Reading it back", read));
        }
        else if (read.content != content)
        {
          return Fail(file, "the " + FormatBytes(read.content.size()) + " read back differ from the file");
        }
        return Fate::Done;
      }

      // The key is the uuid alone: a refused create may just mean it is taken.
      // The driver's duplicate-key diagnostic says so without reading the stored
      // file; a read settles it otherwise, and is needed anyway to verify.
      Fate SettleRefusedCreate(const FileToImport& file,
                               const std::string& content,
                               const Outcome& created)
      {
        const bool duplicate = ReportsIntegrityViolation(created.log);
        if (duplicate && !verify_)
        {
          return Skip(file, "uuid " + file.uuid + " already stored");
        }

        const Outcome stored = session_.Read(file.uuid, type_);
        if (stored.code == 0 && stored.content == content)
        {
          return Skip(file, "already stored, with the same content");
        }
        else if (stored.code == 0)
        {
          const std::string difference = "already stored with a different content, left as it is";
          return verify_ ? Fail(file, difference) : Skip(file, difference);
        }
        else if (stored.code == TolvaneHost::ERROR_CODE_UNKNOWN_RESOURCE && duplicate)
        {
          return Fail(file, "uuid " + file.uuid + " already stored with another content type, which cannot be verified");
        }
        return Fail(file, ExplainFailure("Storing", created));
      }

      PluginSession&            session_;
      ProgressReporter&         progress_;
      TolvanePluginContentType  type_;
      bool                      verify_;
    };


    uint64_t SumSizes(const std::vector<FileToImport>& files)
    {
      uint64_t total = 0;
      for (const FileToImport& file : files)
      {
        total += file.size;
      }
      return total;
    }


    int RunImport(const Arguments& arguments,
                  Console& console)
    {
      const ConfigurationFile configuration = ReadConfiguration(arguments.positional[0], console);
      const std::string& directory = arguments.positional[1];
      const TolvanePluginContentType type = GetContentType(arguments);
      const Seconds interval = GetProgressInterval(arguments);
      const std::vector<FileToImport> files = ListFiles(directory);

      const InterruptWatcher interrupts;
      PluginSession session(configuration, arguments);
      session.StartStorage();

      const bool verify = arguments.HasFlag("--verify");
      const uint64_t totalBytes = SumSizes(files);
      console.Line("Importing " + std::to_string(files.size()) + " files (" + FormatBytes(totalBytes) + ") from " +
                   directory + " as content type " + std::to_string(type) +
                   (verify ? ", each read back and compared" : ""));

      const BatchSettings settings = { "Stored", files.size(), totalBytes, interval };
      return RunBatch(console, interrupts, settings, [&](size_t index, ProgressReporter& progress)
      {
        return Importer(session, progress, type, verify).Import(files[index]);
      });
    }
  }


  const Command& GetImportCommand()
  {
    static const Command command = {
      "import", "CONFIG DIR [--type N] [--verify] [--progress-interval S] [--plugin PATH] [--host-version V]",
      "Stores every regular file under DIR, recursively, with its file name as its\n"
      "uuid: the layout of a server's own file storage. A uuid that is already stored\n"
      "is reported and skipped, never overwritten, so that a second run continues where\n"
      "the first stopped. SIGINT or SIGTERM stops after the file in progress (each file\n"
      "is one transaction); a second one stops at once. Progress is redrawn in place on\n"
      "a terminal and printed as a line every S seconds otherwise. The exit status is 0\n"
      "when no file failed, 1 otherwise, 130 when interrupted.",
      2, 2,
      WithSessionOptions({
        TYPE_OPTION,
        { "--verify", nullptr, nullptr, "read each file back and compare it" },
        PROGRESS_INTERVAL_OPTION,
      }),
      &RunImport
    };
    return command;
  }
}
