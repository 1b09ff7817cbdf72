/*
 * Stores, reads and removes one file through the plug-in's storage area. RunPut, RunGet and
 * RunRemove share a path: check the uuid and type, read the configuration, open a PluginSession,
 * call StartStorage, and then turn each Outcome into a printed line or a ToolError with an exit
 * status. Checks that need no database come before the session, so a mistake in the arguments
 * costs no connection. RunPut hands over to Replace when --force finds a file of the same content
 * type, and there the order of the calls decides whether the former content survives.
 */
#include "StorageCommands.h"

#include <Tool/Files.h>
#include <Tool/InterruptWatcher.h>
#include <Tool/PluginSession.h>
#include <Tool/ToolError.h>
#include <Tool/Uuids.h>

#include <Host/ErrorCodes.h>

#include <iostream>

#include <unistd.h>

namespace OdbcStorageTool
{
  namespace
  {
    constexpr OptionSpec ANY_UUID_OPTION = { "--any-uuid", nullptr, nullptr,
                                             "take UUID as it is, also in a form the server never gives" };

    // The server's own form only, unless asked: "ABC" or "{...}" is stored as written and never found by the server
    const std::string& GetUuid(const Arguments& arguments)
    {
      const std::string& uuid = arguments.positional[1];
      const std::string problem =
          arguments.HasFlag(ANY_UUID_OPTION.name) ? FindUuidProblem(uuid) : FindServerUuidProblem(uuid);
      if (!problem.empty())
      {
        throw UsageError(DescribeCannot("use", "this uuid", problem));
      }
      return uuid;
    }


    // One connection, and one attempt unless asked for more: the administrator waits for nothing unasked
    ConfigurationFile ReadForOneFile(const Arguments& arguments, Console& console)
    {
      return WithAttemptsAsked(ReadConfiguration(arguments.positional[0], console), arguments, true);
    }


    // Returns quietly on code 0. Otherwise it throws, with the exit status derived from the
    // outcome's code, so callers may use the outcome's content after it without another check.
    void ThrowIfFailed(const std::string& what, const Outcome& outcome, const PluginSession& session)
    {
      if (outcome.code != 0)
      {
        throw ToolError(ExplainFailure(what, outcome, session.GetConfiguration().GetConnectionString()),
                        GetExitStatusOfErrorCode(outcome.code));
      }
    }


    // "Nothing is stored under UUID (content type 1), so nothing was CONSEQUENCE (...)"
    std::string DescribeNothingStored(const std::string& uuid, int32_t type, const std::string& consequence)
    {
      return "Nothing is stored under " + DescribeStoredFile(uuid, type) + ", so nothing was " + consequence;
    }


    // The key is the uuid alone: what is stored under it tells whether rm with this type removes it
    std::string DescribeStoredAlready(PluginSession& session, const std::string& uuid, int32_t type)
    {
      // The refused Create does not tell which content type holds the uuid, so the file is read
      // with the type asked for. Success means the same type, and then both rm and --force are
      // offered.
      const Outcome stored = session.Read(uuid, type);
      const std::string remove = "odbc-storage-tool rm " + session.GetConfiguration().GetPath() + " " + uuid;
      if (stored.code == 0)
      {
        // The suggested rm command leaves out --type for content type 1 and adds it for others:
        // type 3 gives " --type 3" after the uuid.
        return "uuid " + uuid + " is stored already, as " + DescribeStoredFile(uuid, type) + " of " +
               FormatBytes(stored.content.size()) + ", " + LEFT_AS_IT_IS + ": remove it first (" + remove +
               (type == 1 ? "" : " --type " + std::to_string(type)) +
               ") to store another content under it, or give --force to replace it";
      }
      // Here --force is not offered, since RunPut replaces only what it can read under the type
      // given.
      return "uuid " + uuid + " is stored already, under another content type than " + std::to_string(type) + ", " +
             LEFT_AS_IT_IS + ": ls shows its content type, and " + remove + " --type N removes it";
    }


    // The storage area has no update: a remove, then a create, the former content
    // held until the new one is stored, stored again when it could not be, and
    // no interruption between the two
    int Replace(PluginSession& session,
                Console& console,
                const std::string& what,
                const std::string& former,
                const std::string& content,
                const std::string& uuid,
                TolvanePluginContentType type)
    {
      // Lives until the function is left, by return or by throw, so it covers the second Create
      // that puts the former content back as well as the remove and the first Create.
      const InterruptionsDeferred deferred;
      // When the remove fails, this throws before anything is created. The caller must hold the
      // whole former content by now, because after the remove that copy is what a restore has to
      // work from.
      ThrowIfFailed("Removing " + DescribeStoredFile(uuid, type) + " to replace it", session.Remove(uuid, type),
                    session);
      const Outcome created = session.Create(uuid, content, type);
      if (created.code != 0)
      {
        // Tried once, with the same uuid and type. Its result changes only the last line of the
        // message: the exit status stays that of the Create that failed, also when the restore
        // worked.
        const bool restored = session.Create(uuid, former, type).code == 0;
        throw ToolError(ExplainFailure(what, created, session.GetConfiguration().GetConnectionString()) +
                            (restored ? "\n  The former content is stored again, as it was" :
                                        "\n  The former content could not be stored again: it is lost"),
                        GetExitStatusOfErrorCode(created.code));
      }

      console.Line("Replaced the " + FormatBytes(former.size()) + " stored under " + DescribeStoredFile(uuid, type) +
                   " by the " + FormatBytes(content.size()) + " of the file, in " + FormatDuration(created.elapsed));
      return 0;
    }


    int RunPut(const Arguments& arguments, Console& console)
    {
      const std::string& uuid = GetUuid(arguments);
      const TolvanePluginContentType type = GetContentType(arguments);
      const ConfigurationFile configuration = ReadForOneFile(arguments, console);
      const std::string& path = arguments.positional[2];
      // The source is read whole before the session starts, so a source that fails midway leaves
      // the storage untouched.
      const std::string content = ReadWholeFile(path);

      PluginSession session(configuration, arguments, console);
      session.StartStorage();
      const std::string what = "Storing " + DescribeSource(path) + " as " + DescribeStoredFile(uuid, type);
      if (arguments.HasFlag(FORCE_OPTION.name))
      {
        // This read serves two ends: it tells whether there is something to replace, and it
        // fetches the former content that Replace may have to store again. With any outcome but
        // success the code goes on to the plain Create below, so a uuid held by another content
        // type is still refused by the database despite --force.
        const Outcome stored = session.Read(uuid, type);
        if (stored.code == 0)
        {
          return Replace(session, console, what, stored.content, content, uuid, type);
        }
      }

      const Outcome created = session.Create(uuid, content, type);
      // The log of the call, not its code, tells a uuid already taken from other failures. This
      // must come before ThrowIfFailed, which would throw the general message for the same
      // outcome.
      if (created.code != 0 && ReportsIntegrityViolation(created.log))
      {
        throw ToolError(DescribeStoredAlready(session, uuid, type), GetExitStatusOfErrorCode(created.code));
      }
      ThrowIfFailed(what, created, session);

      console.Line("Stored " + DescribeSource(path) + " (" + FormatBytes(content.size()) + ") as " +
                   DescribeStoredFile(uuid, type) + " in " + FormatDuration(created.elapsed));
      return 0;
    }


    OutputRules GetOutputRules(const Arguments& arguments)
    {
      OutputRules rules;
      // For get, the same flag does two jobs: it goes into the rules for an existing output file,
      // and RunGet also takes it as consent to write to a terminal.
      rules.force = arguments.HasFlag(FORCE_OPTION.name);
      rules.newFileMode = GetFileMode(arguments);
      return rules;
    }


    void WriteToStandardOutput(const std::string& content, const std::string& what)
    {
      // Written by length, so zero bytes in the content do not end it early.
      std::cout.write(content.data(), static_cast<std::streamsize>(content.size()));
      // Flushed before the check, since a closed or full output may show only when the buffered
      // bytes are really written.
      std::cout.flush();
      if (!std::cout)
      {
        throw ToolError(DescribeCannot("write", what, "standard output is closed or full"));
      }
    }


    int RunGet(const Arguments& arguments, Console& console)
    {
      const std::string& uuid = GetUuid(arguments);
      const TolvanePluginContentType type = GetContentType(arguments);
      const ConfigurationFile configuration = ReadForOneFile(arguments, console);
      const std::string output = arguments.GetOption("--output", STANDARD_STREAM);
      const OutputRules rules = GetOutputRules(arguments);

      // Refused before the database is asked, so that nothing is read for nothing
      const bool toStandardOutput = (output == STANDARD_STREAM);
      // Naming the output counts as asking, even when it names standard output. Without -o and
      // --force, a terminal is refused but a pipe is not, as isatty gives 0 for it; with "-o -"
      // the count is 1 and the terminal is accepted. The lookup uses the long name, so -o must be
      // recorded under "--output".
      const bool askedForStandardOutput = arguments.options.count("--output") == 1 || rules.force;
      if (toStandardOutput && !askedForStandardOutput && isatty(STDOUT_FILENO) == 1)
      {
        throw ToolError(
            "Not writing the file to standard output, which is a terminal that binary content would garble: give -o FILE, or -o - or --force to write it there all the same");
      }
      // For standard output a default target fills the place; it is not passed to WriteOutput,
      // which is called for a named output alone.
      const OutputTarget target = toStandardOutput ? OutputTarget() : InspectOutput(output, rules);
      if (target.kind == OutputTarget::Kind::Refused)
      {
        throw ToolError(target.refusal);
      }

      PluginSession session(configuration, arguments, console);
      session.StartStorage();
      const Outcome read = session.Read(uuid, type);
      // Handled ahead of ThrowIfFailed to give a hint about --type, because a file under the same
      // uuid with another content type also ends here.
      if (read.code == TolvaneHost::ERROR_CODE_UNKNOWN_RESOURCE)
      {
        throw ToolError(DescribeNothingStored(uuid, type, "written") + " (a file stored under " + uuid +
                            " with another content type is read with its --type; ls lists the content types)",
                        read.code);
      }
      ThrowIfFailed("Reading " + DescribeStoredFile(uuid, type), read, session);

      if (toStandardOutput)
      {
        WriteToStandardOutput(read.content, DescribeStoredFile(uuid, type));
      }
      else
      {
        // Reached only after the read has succeeded, so a failed read does not get as far as
        // writing the output. The line that reports the size is printed in this branch alone, as
        // on standard output it would mix with the content.
        WriteOutput(target, read.content, rules);
        console.Line("Wrote the " + FormatBytes(read.content.size()) + " stored under " +
                     DescribeStoredFile(uuid, type) + " to " + output + ", read in " + FormatDuration(read.elapsed));
      }
      return 0;
    }


    // The storage area removes nothing as silently as something: a read first tells which
    int RunRemove(const Arguments& arguments, Console& console)
    {
      const std::string& uuid = GetUuid(arguments);
      const TolvanePluginContentType type = GetContentType(arguments);
      const ConfigurationFile configuration = ReadForOneFile(arguments, console);

      PluginSession session(configuration, arguments, console);
      session.StartStorage();
      // Fetches the whole content, of which only the code and the size are used: the size goes
      // into the final line, when the file itself is gone.
      const Outcome stored = session.Read(uuid, type);
      if (stored.code == TolvaneHost::ERROR_CODE_UNKNOWN_RESOURCE)
      {
        const std::string nothing = DescribeNothingStored(uuid, type, "removed") +
                                    " (a file stored under another content type is " + LEFT_AS_IT_IS + ")";
        // With --missing-ok the same text is an ordinary line and the status is 0; without it, the
        // error code itself becomes the exit status, the 17 that the help text promises.
        if (arguments.HasFlag("--missing-ok"))
        {
          console.Line(nothing);
          return 0;
        }
        throw ToolError(nothing, stored.code);
      }
      // Any other read failure stops here, before the remove, so a file that cannot be read is not
      // removed.
      ThrowIfFailed("Reading " + DescribeStoredFile(uuid, type) + " before removing it", stored, session);

      const Outcome removed = session.Remove(uuid, type);
      ThrowIfFailed("Removing " + DescribeStoredFile(uuid, type), removed, session);
      console.Line("Removed the " + FormatBytes(stored.content.size()) + " stored under " +
                   DescribeStoredFile(uuid, type) + " in " + FormatDuration(removed.elapsed));
      return 0;
    }
  }


  const Command& GetPutCommand()
  {
    // The --force option is written out for a help text of its own, while RunPut looks it up
    // through FORCE_OPTION.name, so the two names must agree.
    static const Command command = {
      "put",
      "CONFIG UUID FILE",
      "Stores the file FILE under UUID, as the server stores a file it receives. FILE\nmay be a pipe, a FIFO or a process substitution, read to its end, and - reads\nstandard input; a source that cannot be read whole stores nothing. A uuid\nthat is already stored is refused by the database, whatever its content type,\nunless --force replaces what is stored under it with this content type.",
      3,
      3,
      WithSessionOptions({
          TYPE_OPTION,
          { "--force", nullptr, nullptr, "replace what is stored under the uuid with this content type" },
          ANY_UUID_OPTION,
          RETRIES_OPTION,
          WAIT_TO_CONNECT_OPTION,
      }),
      &RunPut,
    };
    return command;
  }


  const Command& GetGetCommand()
  {
    // RunGet looks up "--output" by this literal name, in two places; a new name must be changed
    // there too.
    static const Command command = {
      "get",
      "CONFIG UUID",
      "Reads the file stored under UUID and writes it to standard output (also with\n-o -), or to FILE. Standard output that is a terminal is refused unless -o - or\n--force asks for it. A new FILE is readable by its owner only unless --mode says\notherwise. An existing regular FILE is replaced, keeping its mode, only when it\nis writable or with --force, through a temporary name so that a failure leaves\nit as it was; a symbolic link is followed; a device or a pipe is written into;\nanything else is refused.",
      2,
      2,
      WithSessionOptions({
          TYPE_OPTION,
          { "--output", "-o", "FILE", "write the file there instead of standard output" },
          FORCE_OPTION,
          MODE_OPTION,
          ANY_UUID_OPTION,
          RETRIES_OPTION,
          WAIT_TO_CONNECT_OPTION,
      }),
      &RunGet
    };
    return command;
  }


  const Command& GetRemoveCommand()
  {
    // RunRemove asks for "--missing-ok" by the same literal, so the two must be changed together.
    static const Command command = {
      "rm",
      "CONFIG UUID",
      "Removes the file stored under UUID with this content type. When nothing is\nstored under them, it says so and fails with status 17 unless --missing-ok.",
      2,
      2,
      WithSessionOptions({
          TYPE_OPTION,
          { "--missing-ok", nullptr, nullptr, "succeed when nothing is stored under the uuid" },
          ANY_UUID_OPTION,
          RETRIES_OPTION,
          WAIT_TO_CONNECT_OPTION,
      }),
      &RunRemove
    };
    return command;
  }
}
