/*
 * Runs one loaded plug-in for the commands and turns what it logs into results and explanations.
 * The constructor hands the host its configuration and log listener and loads the plug-in; Start
 * initializes it once and reads the log into a Startup, and StartStorage turns a start without a
 * storage area into a ToolError. After that, Create, Read and Remove go through Run, which gives
 * each call its own log and time in an Outcome. ExplainStartup, GetStartupExitStatus and
 * ExplainFailure work on those two records alone, with the configuration for context.
 */
#include "PluginSession.h"

#include "ConnectionAdvice.h"
#include "PluginLogFragments.h"
#include "ToolError.h"

#include <Host/ErrorCodes.h>
#include <Host/HostException.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>

namespace OdbcStorageTool
{
  namespace
  {
    using TolvaneHost::LogEntry;
    using TolvaneHost::LogLevel;
    using namespace PluginLog;

    const unsigned int MAX_RETRIES = 1000000;

    constexpr OptionSpec HOST_VERSION_OPTION = {
      "--host-version", nullptr, "V", "the server version announced, \"mainline\" or \"x.y.z\" (default \"mainline\")"
    };

    // A text shorter than the prefix compares as different, so no length check is needed.
    bool StartsWith(const std::string& text, const char* prefix)
    {
      return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
    }


    // The text must start with the prefix, as StartsWith tells: substr throws when the text is
    // shorter than the prefix.
    std::string After(const std::string& text, const char* prefix)
    {
      return text.substr(std::char_traits<char>::length(prefix));
    }


    // Fills the startup record from its own log, which must be stored there first. A section
    // counts as present until the log denies it. NO_SECTION has to be the whole message, while the
    // other fragments are prefixes whose remainder is often the value itself; when a fragment
    // occurs twice, the later entry wins.
    void ReadStartupLog(Startup& startup)
    {
      startup.configured = true;

      for (const LogEntry& entry : startup.log)
      {
        const std::string& message = entry.message;
        if (message == NO_SECTION)
        {
          startup.configured = false;
        }
        else if (StartsWith(message, DISABLED))
        {
          startup.disabled = true;
        }
        else if (StartsWith(message, DBMS_NAME))
        {
          startup.dbmsName = After(message, DBMS_NAME);
        }
        else if (StartsWith(message, DBMS_VERSION))
        {
          startup.dbmsVersion = After(message, DBMS_VERSION);
        }
        else if (StartsWith(message, TIME_BOUND))
        {
          startup.timeBound = After(message, TIME_BOUND);
        }
        else if (StartsWith(message, NO_TIME_BOUND))
        {
          startup.timeBound = "none (OperationTimeout is 0)";
        }
        else if (StartsWith(message, PARTIAL_POOL))
        {
          startup.partialPool = After(message, PARTIAL_POOL);
        }
        else if (StartsWith(message, SESSIONS))
        {
          startup.sessions = "this configuration holds " + After(message, SESSIONS);
        }
        else if (StartsWith(message, CREATE_TABLE))
        {
          startup.tableCreated = true;
        }
      }

      // The entry point's last word on a failure is the message of its error code
      for (auto entry = startup.log.rbegin(); entry != startup.log.rend(); ++entry)
      {
        // The search ends at the last entry of level Error, whether or not a code is found in it:
        // an earlier error may be only a step on the way and must not supply the code.
        if (entry->level == LogLevel::Error)
        {
          startup.hasErrorCode = TolvaneHost::FindErrorCode(startup.errorCode, entry->message);
          break;
        }
      }
    }


    // As the plug-in reads it: "mainline", or three numbers of at most four digits
    std::string ReadHostVersion(const Arguments& arguments)
    {
      const std::string version = arguments.GetOption(HOST_VERSION_OPTION.name, "mainline");
      static const std::regex numbered("[0-9]{1,4}\\.[0-9]{1,4}\\.[0-9]{1,4}");
      if (version != "mainline" && !std::regex_match(version, numbered))
      {
        throw UsageError(std::string(HOST_VERSION_OPTION.name) + " takes \"mainline\" or a version x.y.z, not \"" +
                         version + "\"");
      }
      return version;
    }


    // The first sentence, and the others below it
    std::string JoinMistakes(const std::vector<std::string>& mistakes)
    {
      std::string explanation;
      for (const std::string& mistake : mistakes)
      {
        explanation += (explanation.empty() ? "" : "\n  ") + mistake;
      }
      return explanation;
    }


    // Each line brings its own break in front, so the result can be appended directly to a
    // sentence, and no lines add nothing.
    std::string Indent(const std::vector<std::string>& lines)
    {
      std::string text;
      for (const std::string& line : lines)
      {
        text += "\n    " + line;
      }
      return text;
    }


    // "\n  Likely fix: ...", when the driver's words in the log tell one; else ""
    std::string DescribeLikelyFix(const std::vector<LogEntry>& log, const std::string& connectionString)
    {
      // The driver's words may be spread over several entries, so all messages are joined before
      // the search for a fix. A fix of several lines has its further lines indented below the
      // first.
      std::string diagnostics;
      for (const LogEntry& entry : log)
      {
        diagnostics += entry.message + "\n";
      }
      const std::string fix = FindLikelyFix(diagnostics, connectionString);
      return fix.empty() ? "" : "\n  Likely fix: " + std::regex_replace(fix, std::regex("\n"), "\n    ");
    }


    // "after 11 failed connection attempts", when the log tells of failed connections; else ""
    std::string DescribeConnectionAttempts(const std::vector<TolvaneHost::LogEntry>& log)
    {
      // Counts the entries that hold the cause of a failed connection. The text starts with a
      // space because the callers append it to an error sentence.
      const size_t failed = std::count_if(
          log.begin(), log.end(), [](const LogEntry& entry) { return !FindConnectionCause(entry.message).empty(); });
      return failed == 0 ?
                 "" :
                 " after " + std::to_string(failed) + " failed connection attempts; the driver's cause is above";
    }
  }


  const char* GetInstalledPluginPath()
  {
    return ODBC_STORAGE_PLUGIN_INSTALL_PATH;
  }


  // Tries the path of the build tree next to the program first, then the installation path
  // relative to the program. When the program's own link cannot be read, the installation path is
  // returned as it was compiled in. The result is not checked for existence, so a missing plug-in
  // shows only when it is loaded.
  std::string FindDefaultPlugin()
  {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
    {
      return ODBC_STORAGE_PLUGIN_INSTALL_PATH;
    }

    const std::filesystem::path directory = program.parent_path();
    const std::filesystem::path inBuildTree = (directory / ODBC_STORAGE_PLUGIN_BUILD_PATH).lexically_normal();
    // With the error argument this does not throw: a path that cannot be examined counts as
    // absent, and the installation path is used.
    if (std::filesystem::exists(inBuildTree, error))
    {
      return inBuildTree.string();
    }

    // Relative to the program, so that any installation prefix works
    return (directory / ODBC_STORAGE_PLUGIN_INSTALL_PATH).lexically_normal().string();
  }


  ConfigurationFile ReadConfiguration(const std::string& path, Console& console)
  {
    ConfigurationFile configuration(path);
    // The passwords are handed to the console before the mistakes are looked at, because the error
    // thrown below leaves this function with text about the connection string.
    console.AddPasswordsOf(configuration.GetConnectionString());
    const std::vector<std::string>& mistakes = configuration.GetConnectionStringMistakes();
    if (!mistakes.empty())
    {
      throw ToolError(JoinMistakes(mistakes), EXIT_CONFIGURATION);
    }
    return configuration;
  }


  std::vector<OptionSpec> WithSessionOptions(std::vector<OptionSpec> options)
  {
    options.push_back(VERBOSE_OPTION);
    options.push_back({ "--plugin", nullptr, "PATH", "the plug-in to load instead of the default one" });
    options.push_back(HOST_VERSION_OPTION);
    return options;
  }


  // Returns a configuration with the number of connection attempts that the command line asks for,
  // either as a count or as a waiting time; giving both is a usage error.
  ConfigurationFile
  WithAttemptsAsked(const ConfigurationFile& configuration, const Arguments& arguments, bool oneConnection)
  {
    const bool retries = arguments.options.count(RETRIES_OPTION.name) == 1;
    const bool wait = arguments.options.count(WAIT_TO_CONNECT_OPTION.name) == 1;
    if (retries && wait)
    {
      throw UsageError(std::string(RETRIES_OPTION.name) + " and " + WAIT_TO_CONNECT_OPTION.name +
                       " exclude each other");
    }

    // A wait of S seconds is the attempts that fit in it, one every ConnectionRetryInterval
    const double seconds = GetSeconds(arguments, WAIT_TO_CONNECT_OPTION.name, 0);
    // An interval of 0 is taken as 1, which keeps the division below from dividing by zero. It is
    // a double, so the quotient keeps its fraction for ceil.
    const double interval = std::max(1u, configuration.GetRetryInterval());
    // A wait of 25 seconds at an interval of 10 gives 2.5, rounded up to 3, so the attempts cover
    // the whole wait. The limit is applied while the value is still a double, since converting one
    // too large for unsigned int is undefined.
    const unsigned int count =
        wait ? static_cast<unsigned int>(std::min<double>(MAX_RETRIES, std::ceil(seconds / interval))) :
               GetCount(arguments, RETRIES_OPTION.name, MAX_RETRIES);
    return configuration.WithConnections(count, oneConnection);
  }


  Verbosity GetVerbosity(const Arguments& arguments)
  {
    const bool quiet = arguments.HasFlag(QUIET_OPTION.name);
    const bool verbose = arguments.HasFlag(VERBOSE_OPTION.name);
    if (quiet && verbose)
    {
      throw UsageError(std::string(QUIET_OPTION.name) + " and " + VERBOSE_OPTION.name + " exclude each other");
    }
    return quiet ? Verbosity::Quiet : (verbose ? Verbosity::Verbose : Verbosity::Normal);
  }


  // The values are read and dropped; what counts is the error that reading may throw. A command
  // can thus reject a bad host version without creating a PluginSession, which would load the
  // plug-in.
  void CheckSessionOptions(const Arguments& arguments)
  {
    ReadHostVersion(arguments);
    GetContentType(arguments);
    GetCount(arguments, RETRIES_OPTION.name, MAX_RETRIES);
    GetSeconds(arguments, WAIT_TO_CONNECT_OPTION.name, 0);
  }


  PluginSession::PluginSession(const ConfigurationFile& configuration, const Arguments& arguments, Console& console) :
    configuration_(configuration),
    waitReporter_(console, configuration.GetConnectionAttempts(), configuration.GetRetryInterval()),
    host_(ReadHostVersion(arguments)),
    started_(false),
    echoesLog_(arguments.HasFlag(VERBOSE_OPTION.name))
  {
    // The configuration and the listener are set before Load, so they are already in place for
    // whatever the plug-in asks or logs while it is loaded.
    host_.GetServices().SetConfiguration(configuration.GetText());
    // The listener keeps this and a reference to the console: the session must stay at its
    // address, and the console must outlive the listener's use.
    host_.GetServices().SetLogListener(
        [this, &console](const LogEntry& entry)
        {
          if (echoesLog_)
          {
            console.Error(FormatLine(entry));
          }
          waitReporter_.OnLog(entry);
        });

    const std::string path = arguments.GetOption("--plugin", FindDefaultPlugin());
    try
    {
      // copy holds two sessions, each its own plug-in
      host_.Load(path, TolvaneHost::Instance::Own);
    }
    catch (TolvaneHost::HostException& e)
    {
      // Only a HostException is reworded with the hint about --plugin; other exceptions pass
      // through unchanged.
      throw ToolError(std::string(e.what()) + "\n  (give the plug-in's path with --plugin PATH)");
    }
  }


  // Initializes the plug-in on the first call; later calls return the same record, failed or not.
  // It does not throw for a failed start but reports it in the record, so a caller can examine the
  // cause, while StartStorage is for callers that need the storage.
  const Startup& PluginSession::Start()
  {
    if (!started_)
    {
      // Set before the attempt, so an initialization that fails or throws is not run a second
      // time.
      started_ = true;
      waitReporter_.StartCall();
      const auto begin = std::chrono::steady_clock::now();
      {
        // The notice lives only for the duration of Initialize; the inner block ends it before the
        // time is taken and the log is read.
        const SlowStartNotice notice(waitReporter_);
        startup_.result = host_.Initialize();
      }
      startup_.elapsed = std::chrono::steady_clock::now() - begin;
      startup_.log = host_.GetServices().TakeLogEntries();
      startup_.registered = !host_.GetServices().GetRegistrations().empty();
      startup_.configurationProblems = configuration_.GetRefusals();
      // Comes last because it reads the log stored above.
      ReadStartupLog(startup_);
    }

    return startup_;
  }


  void PluginSession::StartStorage()
  {
    const Startup& startup = Start();
    // A result of 0 is not enough: without an "Odbc" section, or with the storage disabled, the
    // plug-in can initialize well and still register no storage area.
    if (startup.result != 0 || !startup.registered)
    {
      throw ToolError(ExplainStartup(startup, configuration_), GetStartupExitStatus(startup));
    }
  }


  std::vector<TolvaneHost::LogEntry> PluginSession::Finalize()
  {
    host_.Finalize();
    return host_.GetServices().TakeLogEntries();
  }


  std::string PluginSession::DescribePlugin() const
  {
    return host_.GetPluginName() + " " + host_.GetPluginVersion();
  }


  // Wraps one storage call: the call fills in its code and content, and this function adds the
  // time and the log. Create, Read and Remove differ only in the lambda they pass. If the call
  // throws, no Outcome is returned.
  template <typename Call>
  Outcome PluginSession::Run(Call call)
  {
    Outcome outcome;
    // Entries left from the start or an earlier call would otherwise be blamed on this one, for
    // instance by ReportsIntegrityViolation.
    host_.GetServices().ClearLogEntries();
    waitReporter_.StartCall();
    const auto begin = std::chrono::steady_clock::now();
    call(outcome);
    outcome.elapsed = std::chrono::steady_clock::now() - begin;
    outcome.log = host_.GetServices().TakeLogEntries();
    return outcome;
  }


  Outcome PluginSession::Create(const std::string& uuid, const std::string& content, TolvanePluginContentType type)
  {
    return Run([&](Outcome& outcome) { outcome.code = host_.Create(uuid, content, type); });
  }


  Outcome PluginSession::Read(const std::string& uuid, TolvanePluginContentType type)
  {
    return Run(
        [&](Outcome& outcome)
        {
          TolvaneHost::ReadResult result = host_.Read(uuid, type);
          outcome.code = result.code;
          // Swapped, not copied, since a stored file can be large.
          outcome.content.swap(result.content);
        });
  }


  Outcome PluginSession::Remove(const std::string& uuid, TolvanePluginContentType type)
  {
    return Run([&](Outcome& outcome) { outcome.code = host_.Remove(uuid, type); });
  }


  // Tells from the log whether a constraint refused the operation. A record counts only at the
  // start of a message or of a line in it: "23505 : 1/7 ..." and "HY000 : 1/19 [SQLite]" match,
  // while "HY000 : 1/5 [SQLite]" does not.
  bool ReportsIntegrityViolation(const std::vector<TolvaneHost::LogEntry>& log)
  {
    // Framework/Odbc/OdbcDiagnostics.cpp, OdbcDiagnostics::Format, writes each diagnostic record
    // as "SQLSTATE : record/native message";
    // the SQLite driver gives no class 23 but SQLite's own SQLITE_CONSTRAINT, 19
    static const std::regex diagnostic("(^|\n)(23[0-9A-Z]{3} : |HY000 : [0-9]+/19 \\[SQLite\\])");
    for (const LogEntry& entry : log)
    {
      if (std::regex_search(entry.message, diagnostic))
      {
        return true;
      }
    }
    return false;
  }


  // Chooses the exit status of a failed start. Causes in the configuration come first and give 78,
  // even when the log also names another error code. Otherwise an error code of 11 ends as 11, one
  // above 125 as 1, and a start without any code as 1 too.
  int GetStartupExitStatus(const Startup& startup)
  {
    const bool configurationError =
        (startup.result == 0 && (!startup.configured || startup.disabled)) || !startup.configurationProblems.empty() ||
        (startup.hasErrorCode && (startup.errorCode == TolvaneHost::ERROR_CODE_BAD_FILE_FORMAT ||
                                  startup.errorCode == TolvaneHost::ERROR_CODE_PARAMETER_OUT_OF_RANGE));
    if (configurationError)
    {
      return EXIT_CONFIGURATION;
    }
    return startup.hasErrorCode ? GetExitStatusOfErrorCode(startup.errorCode) : EXIT_FAILED;
  }


  // Expects a start that failed or registered nothing; for a good one it would still claim that no
  // storage area was registered. The order of the cases matters: mistakes found in the file are
  // told before the plain "no section" and "disabled", and the last case with result 0 takes what
  // is left, so everything below it deals with a failed initialization.
  std::string ExplainStartup(const Startup& startup, const ConfigurationFile& configuration)
  {
    const std::string& path = configuration.GetPath();
    const std::vector<std::string>& mistakes = configuration.GetMistakes();
    if (startup.result == 0 && (!startup.configured || startup.disabled) && !mistakes.empty())
    {
      return JoinMistakes(mistakes);
    }
    else if (startup.result == 0 && !startup.configured)
    {
      return path +
             ": no \"Odbc\" section, so the plug-in starts no storage area: add one with \"EnableStorage\": true and the \"StorageConnectionString\"";
    }
    else if (startup.result == 0 && startup.disabled)
    {
      return path + ": the storage area is disabled: set \"EnableStorage\" to true in the \"Odbc\" section";
    }
    else if (startup.result == 0)
    {
      return "The plug-in started with " + path + " but registered no storage area" +
             Indent(FormatLog(startup.log, false));
    }

    std::string explanation =
        "The plug-in did not start with " + path +
        (startup.hasErrorCode ? ": " + DescribeError(startup.errorCode) : " (its initialization returned -1)");

    // The wait was shown as it happened; the same lines again would only repeat it
    const std::string attempts = DescribeConnectionAttempts(startup.log);
    if (startup.errorCode == TolvaneHost::ERROR_CODE_DATABASE_UNAVAILABLE && !attempts.empty())
    {
      return explanation + attempts;
    }

    // Problems known from the configuration stand in place of the log and the likely fix, one line
    // each with the path in front.
    if (!startup.configurationProblems.empty())
    {
      for (const std::string& problem : startup.configurationProblems)
      {
        explanation += "\n  " + path + ": " + problem;
      }
      return explanation;
    }

    return explanation + "\n  Plug-in log:" + Indent(FormatLog(startup.log, false)) +
           DescribeLikelyFix(startup.log, configuration.GetConnectionString());
  }


  // Describes a failed storage call, with "what" as the start of the sentence. An unavailable
  // database whose failed attempts are in the log gets their number instead of the log. An empty
  // connection string leaves out the likely fix, and the log heading appears only when lines
  // remain without the info entries.
  std::string ExplainFailure(const std::string& what, const Outcome& outcome, const std::string& connectionString)
  {
    std::string explanation = what + " failed with " + DescribeError(outcome.code);
    const std::string attempts = DescribeConnectionAttempts(outcome.log);
    if (outcome.code == TolvaneHost::ERROR_CODE_DATABASE_UNAVAILABLE && !attempts.empty())
    {
      return explanation + attempts;
    }

    const std::vector<std::string> lines = FormatLog(outcome.log, false);
    if (!lines.empty())
    {
      explanation += "\n  Plug-in log:" + Indent(lines);
    }
    return explanation + (connectionString.empty() ? "" : DescribeLikelyFix(outcome.log, connectionString));
  }
}
