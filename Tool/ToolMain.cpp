// odbc-storage-tool: the administrator's program for the ODBC storage plug-in.
// It drives the plug-in through the substitute host, as the imaging server
// would, and only through the plug-in's own interface.

#include "CommandLine.h"
#include "Commands/CheckCommand.h"
#include "Commands/CopyCommand.h"
#include "Commands/DemoCommand.h"
#include "Commands/ExportCommand.h"
#include "Commands/ImportCommand.h"
#include "Commands/ListCommand.h"
#include "Commands/LoadCommand.h"
#include "Commands/StorageCommands.h"
#include "Console.h"
#include "DriverLog.h"
#include "InterruptWatcher.h"
#include "PluginSession.h"
#include "ToolError.h"

#include <iostream>

namespace
{
  using namespace OdbcStorageTool;

  const char* const PROGRAM = "odbc-storage-tool";

  // The usage text lists the commands in this order, and FindCommand() searches the same list, so
  // a command added here is both shown and found.
  std::vector<const Command*> GetCommands()
  {
    return {
      &GetCheckCommand(),  &GetListCommand(),   &GetPutCommand(),  &GetGetCommand(),  &GetRemoveCommand(),
      &GetImportCommand(), &GetExportCommand(), &GetCopyCommand(), &GetDemoCommand(), &GetLoadCommand(),
    };
  }


  void PrintUsage(std::ostream& stream)
  {
    stream << "Usage: " << PROGRAM << " COMMAND ARGUMENTS" << std::endl
           << "       " << PROGRAM << " COMMAND --help" << std::endl
           << std::endl
           << "Commands:" << std::endl;

    for (const Command* command : GetCommands())
    {
      stream << "  " << FormatUsage(*command) << std::endl;
    }

    stream << std::endl
           << "CONFIG is the server's JSON configuration file with its \"Odbc\" section." << std::endl
           << "The plug-in is looked for beside the program in a build tree, else at" << std::endl
           << GetInstalledPluginPath() << " from the program's" << std::endl
           << "folder, unless given with --plugin; check shows the one it loaded." << std::endl
           << std::endl;
    PrintExitStatuses(stream);
  }


  // A wrong command line gets the one line that shows the right form
  int RefuseUsage(Console& console,
                  const std::string& problem,
                  const std::string& usageLine,
                  const std::string& helpCommand)
  {
    // The problem, the usage line and the pointer to the help go out as one error message. Callers
    // return the result directly as the exit status of the program.
    console.Error(std::string(PROGRAM) + ": " + problem + "\n" + usageLine + "\n" + "(" + helpCommand +
                  " --help explains more)");
    return EXIT_USAGE;
  }


  // The match is exact, with no abbreviations or change of case. The reference stays valid after
  // the temporary list is gone, because the list holds only pointers to the commands.
  const Command& FindCommand(const std::string& name)
  {
    for (const Command* command : GetCommands())
    {
      if (name == command->name)
      {
        return *command;
      }
    }

    throw UsageError("Unknown command: " + name);
  }


  // Words that stand for the program itself, such as help and version, are handled before a
  // command is looked up. An unknown command throws outside the try block below, so
  // RunAndExplain() answers it with the general usage line, there being no command whose usage
  // could be shown.
  int Run(const std::vector<std::string>& words, Console& console)
  {
    if (words.empty())
    {
      return RefuseUsage(console, "no command given", std::string("Usage: ") + PROGRAM + " COMMAND ARGUMENTS", PROGRAM);
    }
    else if (words[0] == "--help" || words[0] == "-h" || words[0] == "help")
    {
      PrintUsage(std::cout);
      return 0;
    }
    else if (words[0] == "--version")
    {
      std::cout << PROGRAM << " " << ODBC_STORAGE_VERSION << std::endl;
      return 0;
    }

    const Command& command = FindCommand(words[0]);
    const std::vector<std::string> rest(words.begin() + 1, words.end());
    // Help is looked for before the arguments are parsed, so that asking for it works even when
    // required arguments are absent.
    if (AsksForHelp(rest))
    {
      PrintUsage(std::cout, command, PROGRAM);
      return 0;
    }

    try
    {
      const Arguments arguments = ParseArguments(command, rest);
      // The options are checked and the verbosity is set before the command runs, so a bad value
      // stops it before it has done anything. A UsageError from any of these steps, or from the
      // command itself, is answered below with this command's own usage line.
      CheckSessionOptions(arguments);
      console.SetVerbosity(GetVerbosity(arguments));
      return command.run(arguments, console);
    }
    catch (UsageError& e)
    {
      return RefuseUsage(console, e.what(), std::string("Usage: ") + PROGRAM + " " + FormatUsage(command),
                         std::string(PROGRAM) + " " + command.name);
    }
  }


  // Turns every standard exception into a message and an exit status, so that main still reaches
  // its clean-up. The handlers must go from the most derived type to the base: a UsageError is
  // also a ToolError, and a ToolError is also a std::exception, so an earlier base handler would
  // take them and lose the usage line or the exit status.
  int RunAndExplain(const std::vector<std::string>& words, Console& console)
  {
    try
    {
      return Run(words, console);
    }
    catch (UsageError& e)
    {
      return RefuseUsage(console, e.what(), std::string("Usage: ") + PROGRAM + " COMMAND ARGUMENTS", PROGRAM);
    }
    catch (ToolError& e)
    {
      console.Error(std::string(PROGRAM) + ": " + e.what());
      return e.GetExitStatus();
    }
    catch (std::exception& e)
    {
      console.Error(std::string(PROGRAM) + ": " + e.what());
      return EXIT_FAILED;
    }
  }
}


int main(int argc, char* argv[])
{
  EndAtOnceOnInterrupt();
  Console console;
  // The status is kept in a variable because the driver log is removed between the command's end
  // and the return.
  const int status = RunAndExplain(std::vector<std::string>(argv + 1, argv + argc), console);

  // Every plug-in is finalized by now; check warns of the file, the others only take theirs away
  RemoveDriverLogOfThisProcess();
  return status;
}
