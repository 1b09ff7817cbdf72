// The plug-in started by the substitute host with one configuration file, as
// the server would start it, and the storage calls that the tool makes on it.
// Every call comes back with what the plug-in logged meanwhile, which is what
// explains a failure. One thread; the plug-in is finalized and unloaded with it.

#pragma once

#include "CommandLine.h"
#include "ConfigurationFile.h"
#include "DatabaseWaitReporter.h"
#include "Formatting.h"
#include "Glossary.h"
#include "LogLines.h"

#include <Host/PluginHost.h>

#include <string>
#include <vector>

namespace OdbcStorageTool
{
  // Beside the program in the build tree first, then where it is installed.
  std::string FindDefaultPlugin();

  // Where it is installed, relative to the program's folder: "../lib/tolvane/plugins/libOdbcStorage.so"
  const char* GetInstalledPluginPath();

  // The configuration file of a command, whose passwords the console then never prints.
  ConfigurationFile ReadConfiguration(const std::string& path, Console& console);

  constexpr OptionSpec VERBOSE_OPTION = { "--verbose", nullptr, nullptr,
                                          "print every line the plug-in logs, info lines too" };
  constexpr OptionSpec QUIET_OPTION = { "--quiet", "-q", nullptr, "print only the failures and the summary" };

  // Of --quiet and --verbose; throws UsageError when both are given.
  Verbosity GetVerbosity(const Arguments& arguments);

  // The options of a command, then --verbose, --plugin and --host-version, which every session takes.
  std::vector<OptionSpec> WithSessionOptions(std::vector<OptionSpec> options);

  constexpr OptionSpec RETRIES_OPTION = {
    "--retries", nullptr, "N", "connect up to N times more after a failed attempt, as MaxConnectionRetries (default 0)"
  };
  constexpr OptionSpec WAIT_TO_CONNECT_OPTION = { "--wait-for-database", nullptr, "S",
                                                  "retry connecting for up to S seconds (default: fail at once)" };

  // The configuration that a command starts the plug-in with: one connection
  // attempt unless --retries or --wait-for-database ask for more, and one
  // connection instead of a pool when oneConnection; throws UsageError.
  ConfigurationFile
  WithAttemptsAsked(const ConfigurationFile& configuration, const Arguments& arguments, bool oneConnection);

  // Throws UsageError for a value of --host-version, --type, --retries or
  // --wait-for-database that cannot work, before anything is read.
  void CheckSessionOptions(const Arguments& arguments);

  // What the start-up did, as Initialize returned it and the plug-in logged it.
  struct Startup
  {
    int32_t result = -1;
    Seconds elapsed{ 0 };
    std::vector<TolvaneHost::LogEntry> log;
    bool registered = false;
    bool configured = false; // an "Odbc" section was there
    bool disabled = false;   // and it says so
    std::string dbmsName;
    std::string dbmsVersion;
    bool tableCreated = false;
    std::string timeBound;   // the bound and what the plug-in added to the connection string, as logged
    std::string partialPool; // how many connections it started with, when not all, as logged
    std::string sessions;    // the pool against the server's sessions and their limit, as logged
    bool hasErrorCode = false;
    int32_t errorCode = 0;                          // of the failure, when the plug-in named it
    std::vector<std::string> configurationProblems; // what the plug-in refuses in the section, in its words
  };

  // One storage call
  struct Outcome
  {
    int32_t code = 0;
    std::string content; // of a read that succeeded
    Seconds elapsed{ 0 };
    std::vector<TolvaneHost::LogEntry> log;
  };

  class PluginSession
  {
  public:
    // Loads the plug-in of --plugin, or the default one, for the host version of
    // --host-version; throws ToolError when it cannot be loaded. While the
    // plug-in waits for its database, the console says so.
    PluginSession(const ConfigurationFile& configuration, const Arguments& arguments, Console& console);

    PluginSession(const PluginSession&) = delete;
    PluginSession& operator=(const PluginSession&) = delete;

    // Initializes the plug-in once.
    const Startup& Start();

    // Starts the plug-in, or throws ToolError with why no storage area is there.
    void StartStorage();

    // Finalizes the plug-in and returns what it logged meanwhile.
    std::vector<TolvaneHost::LogEntry> Finalize();

    Outcome Create(const std::string& uuid, const std::string& content, TolvanePluginContentType type);

    Outcome Read(const std::string& uuid, TolvanePluginContentType type);

    Outcome Remove(const std::string& uuid, TolvanePluginContentType type);

    const ConfigurationFile& GetConfiguration() const
    {
      return configuration_;
    }

    const std::string& GetPluginPath() const
    {
      return host_.GetPluginPath();
    }

    std::string DescribePlugin() const; // "odbc-storage 1.2"

    // With --verbose every line the plug-in logs is printed as it comes, unless
    // the command prints the log itself (check, load).
    void SetEchoesLog(bool echoesLog)
    {
      echoesLog_ = echoesLog;
    }

    DatabaseWaitReporter& GetWaitReporter()
    {
      return waitReporter_;
    }

    const std::string& GetHostVersion() const
    {
      return host_.GetServices().GetHostVersion();
    }

    // What the plug-in published and registered
    const TolvaneHost::HostServices& GetServices() const
    {
      return host_.GetServices();
    }

  private:
    template <typename Call>
    Outcome Run(Call call);

    const ConfigurationFile& configuration_;
    DatabaseWaitReporter waitReporter_; // outlives the host, which logs until its end
    TolvaneHost::PluginHost host_;
    bool started_;
    bool echoesLog_;
    Startup startup_;
  };

  // Whether the driver's diagnostics in these lines tell of an integrity
  // violation (SQLSTATE class 23, SQLite's constraint error), as a second row for a uuid is.
  bool ReportsIntegrityViolation(const std::vector<TolvaneHost::LogEntry>& log);


  // The exit status of a start-up that gave no storage area: a configuration
  // error, the error code of the failure, or EXIT_FAILED.
  int GetStartupExitStatus(const Startup& startup);

  // Why the start-up gave no storage area, over several lines, naming the configuration file.
  std::string ExplainStartup(const Startup& startup, const ConfigurationFile& configuration);

  // The error of a storage call with the plug-in's lines about it, and the
  // likely fix that they tell with this connection string when one is given.
  std::string ExplainFailure(const std::string& what, const Outcome& outcome, const std::string& connectionString = "");
}
