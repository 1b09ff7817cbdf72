/*
 * Proves a configuration with a full round trip: contents made in memory are stored, read back,
 * compared and removed through one plug-in session. RunDemo makes one pass over all the files for
 * each operation, and each pass needs the one before it to have succeeded. The first step that
 * goes wrong throws a ToolError, and the later passes, removal included, do not run.
 */
#include "DemoCommand.h"

#include <Tool/PluginSession.h>
#include <Tool/ToolError.h>
#include <Tool/Uuids.h>

#include <Host/ErrorCodes.h>

#include <random>

namespace OdbcStorageTool
{
  namespace
  {
    const TolvanePluginContentType DICOM = 1;
    const size_t MiB = 1024 * 1024;

    struct DemoFile
    {
      const char* name;
      std::string content;
      std::string uuid;
    };


    // The same seed gives the same bytes on every run with a given standard library, so a failure
    // can be repeated. The distribution is over int because the standard does not allow char
    // there; the cast then maps 0 to 255 onto every char value, zero bytes included.
    std::string MakeBytes(size_t size, unsigned int seed)
    {
      std::mt19937 generator(seed);
      std::uniform_int_distribution<int> byte(0, 255);
      std::string bytes(size, '\0');
      for (char& c : bytes)
      {
        c = static_cast<char>(byte(generator));
      }
      return bytes;
    }


    // The uuids are new on each run, so a demo does not meet the files of an earlier one. The last
    // size comes to 1572871 bytes, which is no multiple of a round block size.
    std::vector<DemoFile> MakeFiles()
    {
      return {
        { "an empty file", "", MakeRandomUuid() },
        { "a short text", "Hello from odbc-storage\n", MakeRandomUuid() },
        { "64 KiB of binary", MakeBytes(64 * 1024, 1), MakeRandomUuid() },
        { "a file over 1 MiB", MakeBytes(3 * MiB / 2 + 7, 2), MakeRandomUuid() },
      };
    }


    std::string Describe(const DemoFile& file)
    {
      return file.name + std::string(" (") + FormatBytes(file.content.size()) + ")";
    }


    // The condition is separate from the outcome because success is not always code 0: after a
    // removal, the read has to fail in one particular way.
    void Require(bool success, const std::string& what, const Outcome& outcome)
    {
      if (!success)
      {
        throw ToolError(ExplainFailure(what, outcome));
      }
    }


    int RunDemo(const Arguments& arguments, Console& console)
    {
      const ConfigurationFile configuration = ReadConfiguration(arguments.positional[0], console);
      PluginSession session(configuration, arguments, console);
      session.StartStorage();

      const Startup& startup = session.Start();
      console.Line("Started " + session.DescribePlugin() + " with " + configuration.GetPath() + " on " +
                   startup.dbmsName + " " + startup.dbmsVersion + ", table StorageArea " +
                   (startup.tableCreated ? "created" : "found") + ", in " + FormatDuration(startup.elapsed));

      // Kept unchanged through all three passes: the uuids find the files again and the contents
      // are what the reads are compared with.
      const std::vector<DemoFile> files = MakeFiles();
      for (const DemoFile& file : files)
      {
        const Outcome created = session.Create(file.uuid, file.content, DICOM);
        Require(created.code == 0, "Storing " + Describe(file), created);
        console.Line("Stored    " + Describe(file) + " as " + file.uuid + " in " + FormatDuration(created.elapsed));
      }

      for (const DemoFile& file : files)
      {
        const Outcome read = session.Read(file.uuid, DICOM);
        Require(read.code == 0, "Reading " + Describe(file), read);
        // Code 0 says only that the read worked. The comparison covers length and every byte,
        // embedded zeros included.
        if (read.content != file.content)
        {
          throw ToolError("Reading " + Describe(file) + " gave " + FormatBytes(read.content.size()) +
                          " that differ from what was stored");
        }
        console.Line("Read back " + Describe(file) + ": identical, in " + FormatDuration(read.elapsed));
      }

      for (const DemoFile& file : files)
      {
        const Outcome removed = session.Remove(file.uuid, DICOM);
        Require(removed.code == 0, "Removing " + Describe(file), removed);
        // The removal's own code is not enough: reading must now give exactly the unknown resource
        // error. Any other error, such as an unavailable database, fails the demo as well.
        const Outcome gone = session.Read(file.uuid, DICOM);
        Require(gone.code == TolvaneHost::ERROR_CODE_UNKNOWN_RESOURCE, "Reading " + Describe(file) + " once removed",
                gone);
        console.Line("Removed   " + Describe(file) + " in " + FormatDuration(removed.elapsed) +
                     "; reading it now gives " + DescribeError(gone.code));
      }

      console.Line("Demo passed: " + std::to_string(files.size()) +
                   " files stored, read back identical and removed through the plug-in");
      return 0;
    }
  }


  const Command& GetDemoCommand()
  {
    static const Command command = {
      "demo",
      "CONFIG",
      "Starts the plug-in with the configuration file CONFIG, stores four files (an\nempty one, a short text, 64 KiB and a file over 1 MiB), reads them back,\ncompares and removes them, printing what it does.",
      1,
      1,
      WithSessionOptions({}),
      &RunDemo
    };
    return command;
  }
}
