/*
 * Implements the commands that store, read and remove a single file. Each one checks its
 * arguments, opens a plug-in session, starts the storage and makes one call, whose outcome goes
 * through ThrowIfFailed before any success is reported. A failure thus leaves as an exception that
 * carries the exit status, and reaching the end of a command means 0.
 */
#include "StorageCommands.h"

#include "Files.h"
#include "PluginSession.h"
#include "ToolError.h"
#include "Uuids.h"

#include <iostream>

namespace OdbcStorageTool
{
  namespace
  {
    // Returns a reference into the arguments, so it is valid only as long as they are. A bad uuid
    // is a UsageError, a wrong command line, and is found before any session is opened.
    const std::string& GetUuid(const Arguments& arguments)
    {
      const std::string& uuid = arguments.positional[1];
      const std::string problem = FindUuidProblem(uuid);
      if (!problem.empty())
      {
        throw UsageError("Cannot use this uuid: " + problem);
      }
      return uuid;
    }


    std::string Describe(const std::string& uuid,
                         TolvanePluginContentType type)
    {
      return uuid + " (content type " + std::to_string(type) + ")";
    }


    // Does nothing for code 0. Otherwise the exit status follows the error code as the help text
    // says: 17 for an unknown uuid is passed on, while a code outside 3 to 125 becomes 1.
    void ThrowIfFailed(const std::string& what,
                       const Outcome& outcome)
    {
      if (outcome.code != 0)
      {
        throw ToolError(ExplainFailure(what, outcome), GetExitStatusOfErrorCode(outcome.code));
      }
    }


    int RunPut(const Arguments& arguments,
               Console& console)
    {
      const ConfigurationFile configuration = ReadConfiguration(arguments.positional[0], console);
      const std::string& uuid = GetUuid(arguments);
      const TolvanePluginContentType type = GetContentType(arguments);
      const std::string& path = arguments.positional[2];
      // Read before the session is opened, so an unreadable FILE fails without the database being
      // contacted.
      const std::string content = ReadWholeFile(path);

      PluginSession session(configuration, arguments);
      session.StartStorage();
      const Outcome created = session.Create(uuid, content, type);
      ThrowIfFailed("Storing " + path + " as " + Describe(uuid, type), created);

      console.Line("Stored " + path + " (" + FormatBytes(content.size()) + ") as " + Describe(uuid, type) +
                   " in " + FormatDuration(created.elapsed));
      return 0;
    }


    int RunGet(const Arguments& arguments,
               Console& console)
    {
      const ConfigurationFile configuration = ReadConfiguration(arguments.positional[0], console);
      const std::string& uuid = GetUuid(arguments);
      const TolvanePluginContentType type = GetContentType(arguments);
      const std::string output = arguments.GetOption("--output", "");

      PluginSession session(configuration, arguments);
      session.StartStorage();
      const Outcome read = session.Read(uuid, type);
      ThrowIfFailed("Reading " + Describe(uuid, type), read);

      if (output.empty())
      {
        // Written by length, since the content may hold zero bytes. The stream is flushed before
        // it is tested, because a full disk or a closed pipe may show only then. No message
        // follows in this branch, so that standard output holds the file and nothing else.
        std::cout.write(read.content.data(), static_cast<std::streamsize>(read.content.size()));
        std::cout.flush();
        if (!std::cout)
        {
          throw ToolError("Cannot write " + Describe(uuid, type) + " to standard output");
        }
      }
      else
      {
        // Reached only after a successful read, so a failed one leaves an existing FILE untouched.
        // On success that file is replaced.
        WriteFileAtomically(output, read.content);
        console.Line("Wrote " + Describe(uuid, type) + " (" + FormatBytes(read.content.size()) + ") to " + output +
                     ", read in " + FormatDuration(read.elapsed));
      }
      return 0;
    }


    int RunRemove(const Arguments& arguments,
                  Console& console)
    {
      const ConfigurationFile configuration = ReadConfiguration(arguments.positional[0], console);
      const std::string& uuid = GetUuid(arguments);
      const TolvanePluginContentType type = GetContentType(arguments);

      PluginSession session(configuration, arguments);
      session.StartStorage();
      const Outcome removed = session.Remove(uuid, type);
      ThrowIfFailed("Removing " + Describe(uuid, type), removed);

      // The storage area answers the same whether the row was there or not
      console.Line("Removed " + Describe(uuid, type) + " in " + FormatDuration(removed.elapsed) +
                   "; nothing is stored under it now");
      return 0;
    }


    const char* const EXIT_STATUS =
      "\nThe exit status is 0 on success; on a failure of the storage area it is the\n"
      "error code (17 for an unknown uuid, 36 when the database is unavailable) when\n"
      "that lies between 3 and 125, and 1 otherwise; 2 is a wrong command line.";
  }


  const Command& GetPutCommand()
  {
    // Static, and built before the command below, which receives a pointer into it through
    // c_str(); a local string would leave that pointer dangling once the function returned.
    static const std::string summary = std::string(
      "Stores the file FILE under UUID, as the server stores a file it receives. A uuid\n"
      "that is already stored is refused by the database, whatever its content type.") + EXIT_STATUS;

    // The limits of 3 match the CONFIG, UUID and FILE that RunPut takes from positionals 0 to 2
    // without checking their number.
    static const Command command = {
      "put", "CONFIG UUID FILE [--type N] [--plugin PATH] [--host-version V]",
      summary.c_str(), 3, 3, WithSessionOptions({ TYPE_OPTION }), &RunPut
    };
    return command;
  }


  const Command& GetGetCommand()
  {
    static const std::string summary = std::string(
      "Reads the file stored under UUID and writes it to standard output, or to FILE\n"
      "(through a temporary name, so that a failure leaves no partial FILE).") + EXIT_STATUS;

    // The short form -o belongs to the --output entry, and RunGet asks for the value by the long
    // name.
    static const Command command = {
      "get", "CONFIG UUID [--type N] [-o FILE] [--plugin PATH] [--host-version V]",
      summary.c_str(), 2, 2,
      WithSessionOptions({ TYPE_OPTION, { "--output", "-o", "FILE", "write the file there instead of standard output" } }),
      &RunGet
    };
    return command;
  }


  const Command& GetRemoveCommand()
  {
    static const std::string summary = std::string(
      "Removes the file stored under UUID with this content type. Removing a uuid that\n"
      "is not stored succeeds too: the storage area does not tell the difference.") + EXIT_STATUS;

    // FILE has no counterpart here, so the limits are 2: RunRemove reads positionals 0 and 1 only.
    static const Command command = {
      "rm", "CONFIG UUID [--type N] [--plugin PATH] [--host-version V]",
      summary.c_str(), 2, 2, WithSessionOptions({ TYPE_OPTION }), &RunRemove
    };
    return command;
  }
}
