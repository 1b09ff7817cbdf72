/*
 * Tries a configuration end to end: reads it, starts the plug-in with it, then stores, reads,
 * compares and removes one random file, printing rows as it goes. RunCheck drives the run and
 * hands one Report to the helpers. RunRoundTrip and CheckStorage return the name of the first
 * failed step, "" meaning success, and RunCheck turns it into the closing Result row and the exit
 * status. Two orders matter: the console must know the passwords before the connection string is
 * shown, and the session must be gone before the driver's log is looked for.
 */
#include "CheckCommand.h"

#include "ConnectionAdvice.h"
#include "ConnectionSecurity.h"
#include "DriverLog.h"
#include "Formatting.h"
#include "PasswordMask.h"
#include "PluginSession.h"
#include "StoredFiles.h"
#include "ToolError.h"
#include "Uuids.h"

#include <Core/ConnectionStringTokenizer.h>
#include <Host/ErrorCodes.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>

namespace OdbcStorageTool
{
  namespace
  {
    // The longest label spelled out in this code, "Connection string", has 17 characters, so 20
    // leaves three spaces before its text.
    const size_t LABEL_WIDTH = 20;
    const size_t ROUND_TRIP_SIZE = 4096;

    constexpr OptionSpec RETRIES_OPTION = { "--retries", nullptr, nullptr,
                                            "connect as the server does, with every retry of the configuration" };

    // One screen of "label  text" rows; a text of several lines keeps to its column.
    class Report
    {
    public:
      Report(Console& console, bool verbose) :
        console_(console),
        verbose_(verbose)
      {
      }

      // Splits the text at its line breaks and prints each piece through Console::Line, which
      // masks the passwords. An empty text still prints the label, and a line break at the very
      // end adds no row.
      void Row(const std::string& label, const std::string& text)
      {
        std::istringstream lines(text);
        std::string line;
        std::getline(lines, line);
        // A label of 17 characters gets 3 spaces, one of 20 or more a single space. The sizes are
        // compared first because the subtraction is unsigned and would wrap round to a huge count
        // for a longer label.
        console_.Line(label + std::string(LABEL_WIDTH > label.size() ? LABEL_WIDTH - label.size() : 1, ' ') + line);
        while (std::getline(lines, line))
        {
          console_.Line(std::string(LABEL_WIDTH, ' ') + line);
        }
      }

      // The row of a step, then the plug-in's lines: all of them when verbose, else those of a failure
      void Step(const std::string& label,
                const std::string& text,
                const std::vector<TolvaneHost::LogEntry>& log,
                bool failed)
      {
        Row(label, text);
        if (failed || verbose_)
        {
          Log(log);
        }
      }

      // The empty label puts the lines in the text column, under the row of the step they belong
      // to. The verbose flag also goes to FormatLog, so it has an effect even where a failure
      // alone made the log appear.
      void Log(const std::vector<TolvaneHost::LogEntry>& log)
      {
        for (const std::string& line : FormatLog(log, verbose_))
        {
          Row("", line);
        }
      }

      // Returns the exit status
      int Fail(const std::string& step, int exitStatus)
      {
        // The status passes through unchanged, so that a caller can print the closing row and
        // leave in one return statement.
        Row("Result", "FAILED at " + step);
        return exitStatus;
      }

    private:
      Console& console_;
      bool verbose_;
    };


    // Draws from all byte values, zero included, so that the comparison after the read can also
    // notice content cut at a zero byte or converted as if it were text.
    std::string MakeContent(size_t size)
    {
      std::random_device seed;
      std::mt19937 generator(seed());
      // The distribution is over int because the standard does not admit the char types here; the
      // cast below brings 0 to 255 back into one byte.
      std::uniform_int_distribution<int> byte(0, 255);
      std::string content(size, '\0');
      for (char& c : content)
      {
        c = static_cast<char>(byte(generator));
      }
      return content;
    }


    std::string Timed(const std::string& what, const Outcome& outcome)
    {
      return what + ", " + FormatDuration(outcome.elapsed);
    }


    // ODBC's "15.0.18" and "10.11.000019" as the servers name themselves: "15.18", "10.11.19"
    std::string FormatServerVersion(const std::string& dbmsName, const std::string& odbcVersion)
    {
      std::vector<std::string> parts;
      std::istringstream text(odbcVersion);
      for (std::string part; std::getline(text, part, '.');)
      {
        // Leading zeros go part by part: "000019" becomes "19". A part of zeros alone has no other
        // digit to start from and becomes "0".
        const size_t digits = part.find_first_not_of('0');
        parts.push_back(digits == std::string::npos ? "0" : part.substr(digits));
      }

      // Since PostgreSQL 10 a version has two numbers; the driver puts a 0 between them
      if (dbmsName == "PostgreSQL" && parts.size() == 3 && parts[1] == "0" && std::atoi(parts[0].c_str()) >= 10)
      {
        // The parts 15, 0 and 18 become 15 and 18. A version such as 9.0.5 keeps its three parts,
        // since before PostgreSQL 10 the second number belonged to the major version.
        parts.erase(parts.begin() + 1);
      }

      std::string version;
      for (const std::string& part : parts)
      {
        version += (version.empty() ? "" : ".") + part;
      }
      return version;
    }


    // The error is added only when the start-up came with a code; otherwise the cause is left to
    // the log lines that ReportStartup prints below this row.
    std::string DescribeStartupFailure(const Startup& startup)
    {
      std::string text = "FAILED after " + FormatDuration(startup.elapsed);
      if (startup.hasErrorCode)
      {
        text += ": " + DescribeError(startup.errorCode);
      }
      return text;
    }


    // Keys of other plug-ins are listed, likely misspellings fail; returns false on those
    bool ReportKeys(Report& report, const ConfigurationFile& configuration)
    {
      const std::vector<std::string>& unknown = configuration.GetUnknownKeys();
      if (!unknown.empty())
      {
        std::string keys;
        for (const std::string& key : unknown)
        {
          keys += (keys.empty() ? "" : ", ") + key;
        }
        report.Row("Unknown keys", keys + " (the storage area does not read them; other plug-ins may)");
      }

      // Each mistake gets its row before the verdict, so one run shows them all. A single one is
      // enough for RunCheck to stop before the plug-in is loaded.
      for (const std::string& mistake : configuration.GetMistakes())
      {
        report.Row("Configuration", "FAILED: " + mistake);
      }
      return configuration.GetMistakes().empty();
    }


    // A password of a few letters is also a piece of many words: the mask cannot hide it everywhere
    void ReportShortPassword(Report& report, const std::string& connectionString)
    {
      for (const Tolvane::ConnectionStringAttribute& attribute : Tolvane::TokenizeConnectionString(connectionString))
      {
        // The length is taken without the ODBC braces, which would make a short password look
        // longer: {abc} counts as 3. An empty value gets no warning, as there is nothing to hide.
        // The warning does not affect the result of the check.
        const size_t length = Tolvane::UnbraceConnectionStringValue(attribute.value).size();
        if ((Tolvane::HasKeyword(attribute, "pwd") || Tolvane::HasKeyword(attribute, "password")) && length > 0 &&
            length < MIN_SAFELY_MASKED_PASSWORD)
        {
          report.Row("Password", "WARNING: the password has " + std::to_string(length) +
                                     " characters, too few to tell it from parts of other words, so it is\n"
                                     "hidden only where written as the password (a Pwd value, between quotes): give "
                                     "the\ndatabase user a password of at least " +
                                     std::to_string(MIN_SAFELY_MASKED_PASSWORD) + " characters");
        }
      }
    }


    void ReportLikelyFix(Report& report,
                         const std::vector<TolvaneHost::LogEntry>& log,
                         const ConfigurationFile& configuration)
    {
      std::string diagnostics;
      // All entries are searched as one text, because the telling words may stand in any of them.
      // The line break keeps the end of one message from running into the start of the next.
      for (const TolvaneHost::LogEntry& entry : log)
      {
        diagnostics += entry.message + "\n";
      }

      const std::string fix = FindLikelyFix(diagnostics, configuration.GetConnectionString());
      if (!fix.empty())
      {
        report.Row("Likely fix", fix);
      }
    }


    // "16.0 MiB (16776192 B), set by the server's max_allowed_packet, less 1 KiB"
    std::string DescribeLargestFile(const ConfigurationFile& configuration)
    {
      // A limit that cannot be read becomes the text of the row, so that it does not end a check
      // whose storage may still work.
      try
      {
        const TolvaneDatabases::OdbcContentLimit limit = ReadContentLimit(configuration);
        // The reason also tells whether there is a limit at all: when it is empty, the maximum
        // size is not looked at.
        if (limit.GetReason().empty())
        {
          return "no limit of the plug-in's own: the database's";
        }
        return FormatBytes(limit.GetMaximumSize()) + " (" + std::to_string(limit.GetMaximumSize()) + " B), set by " +
               limit.GetReason();
      }
      catch (ToolError& e)
      {
        return std::string("not known: ") + e.what();
      }
    }


    // "hash by uuid, 16 partitions", with those on other servers and their names
    std::string DescribePartitions(const ConfigurationFile& configuration)
    {
      // As for the largest file, a ToolError ends up in the row and the check goes on.
      try
      {
        return ReadPartitions(configuration).Describe();
      }
      catch (ToolError& e)
      {
        return std::string("not known: ") + e.what();
      }
    }


    // Returns false when the plug-in offers no storage area to try
    bool ReportStartup(Report& report, const Startup& startup, const ConfigurationFile& configuration)
    {
      // Three outcomes are told apart in this order: a start-up that returned an error, one that
      // succeeded without registering a storage area, and a usable one. Only the last returns
      // true, and only then are the rows about the database printed.
      if (startup.result != 0)
      {
        report.Row("Start-up", DescribeStartupFailure(startup));
        for (const std::string& problem : startup.configurationProblems)
        {
          report.Row("", configuration.GetPath() + ": " + problem);
        }
        // Printed whether verbose or not, below the configuration problems, whose rows name the
        // file to edit.
        report.Log(startup.log);
        ReportLikelyFix(report, startup.log, configuration);
        return false;
      }

      report.Step("Start-up", "ok, " + FormatDuration(startup.elapsed), startup.log, false);
      if (!startup.registered)
      {
        // Although the start-up itself went well, this ends the check as a failure, since no round
        // trip can follow.
        report.Row("Storage area", ExplainStartup(startup, configuration));
        return false;
      }

      // The configuration's count: check itself may have asked for one connection attempt only
      report.Row("Storage area", "enabled; an operation is repeated up to " +
                                     std::to_string(configuration.GetConnectionAttempts() - 1) +
                                     " time(s) after a collision");
      report.Row("Time bound", startup.timeBound);
      // An empty text means there is nothing to tell, and the row is left out; the same holds for
      // the sessions below. A partly filled pool is a warning and lets the check continue.
      if (!startup.partialPool.empty())
      {
        report.Row("Pool", "WARNING: started with " + startup.partialPool);
      }
      if (!startup.sessions.empty())
      {
        report.Row("Connections", startup.sessions);
      }
      report.Row("Database", startup.dbmsName + " " + FormatServerVersion(startup.dbmsName, startup.dbmsVersion));
      report.Row("Table StorageArea", startup.tableCreated ? "created" : "existed");
      report.Row("Partitions", DescribePartitions(configuration));
      report.Row("Largest file", DescribeLargestFile(configuration));
      // The rows on encryption and on a pooler only inform: whatever they say, the function
      // returns true.
      for (const ReportRow& row : DescribeConnectionSecurity(configuration.GetConnectionString(), startup.dbmsName))
      {
        report.Row(row.label, row.text);
      }
      for (const ReportRow& row : DescribePooler(configuration.GetConnectionString(), startup.dbmsName))
      {
        report.Row(row.label, row.text);
      }
      return true;
    }


    // Create, read, compare, remove, and a read that must find nothing; returns the step that failed, or ""
    std::string RunRoundTrip(Report& report,
                             PluginSession& session,
                             const ConfigurationFile& configuration,
                             TolvanePluginContentType type)
    {
      // One fresh uuid serves all the steps, so that they address exactly what create stored, and
      // being random it keeps clear of files already in the database.
      const std::string uuid = MakeRandomUuid();
      const std::string content = MakeContent(ROUND_TRIP_SIZE);
      report.Row("Round trip",
                 "uuid " + uuid + ", " + FormatBytes(content.size()) + ", content type " + std::to_string(type));

      const Outcome created = session.Create(uuid, content, type);
      // A failed create ends the round trip at once, since the later steps need the stored file.
      if (created.code != 0)
      {
        report.Step("  create", "FAILED: " + DescribeError(created.code), created.log, true);
        ReportLikelyFix(report, created.log, configuration);
        return "create";
      }
      report.Step("  create", Timed("ok", created), created.log, false);

      // Keeps the first failure. The steps after it still run but do not replace it: when compare
      // fails and then remove does too, the result is "compare".
      std::string failedStep;
      const Outcome read = session.Read(uuid, type);
      if (read.code != 0)
      {
        report.Step("  read", "FAILED: " + DescribeError(read.code), read.log, true);
        failedStep = "read";
      }
      else
      {
        report.Step("  read", Timed("ok", read), read.log, false);
        // Equality of the strings covers the length and every byte, zero bytes included. Equal
        // sizes in the failure text therefore mean that the bytes themselves differ.
        const bool same = (read.content == content);
        report.Row("  compare", same ? "ok, identical" :
                                       "FAILED: " + FormatBytes(read.content.size()) + " read back differ from the " +
                                           FormatBytes(content.size()) + " stored");
        failedStep = same ? "" : "compare";
      }

      // Removed even after a failed read, so that the check leaves nothing behind
      const Outcome removed = session.Remove(uuid, type);
      // Without a successful remove the last read is skipped, as it could not be expected to find
      // nothing.
      if (removed.code != 0)
      {
        report.Step("  remove", "FAILED: " + DescribeError(removed.code), removed.log, true);
        return failedStep.empty() ? "remove" : failedStep;
      }
      report.Step("  remove", Timed("ok", removed), removed.log, false);

      // Here the read must fail, and with this one code. Code 0 means the file is still there, and
      // another error, such as a lost connection, does not prove it gone; both count as a failure.
      const Outcome gone = session.Read(uuid, type);
      const int32_t expected = TolvaneHost::ERROR_CODE_UNKNOWN_RESOURCE;
      const bool isGone = (gone.code == expected);
      report.Step("  read removed",
                  isGone ? Timed("ok, " + DescribeError(gone.code) + " as expected", gone) :
                           "FAILED: got " + DescribeError(gone.code) + " instead of " + DescribeError(expected),
                  gone.log, !isGone);
      return !failedStep.empty() ? failedStep : (isGone ? "" : "read removed");
    }


    // The driver writes its log when a connection closes: once the plug-in has stopped
    void ReportDriverLog(Report& report)
    {
      // Only a warning, printed after the steps; the exit status stays as CheckStorage set it.
      const std::string driverLog = RemoveDriverLogOfThisProcess();
      if (!driverLog.empty())
      {
        report.Row("Driver log",
                   "WARNING: the PostgreSQL driver wrote " + driverLog +
                       ", readable by everyone,\n"
                       "as it does for every process that connects (removed for this one): set CommLog=0\n"
                       "in the driver's section of odbcinst.ini");
      }
    }


    // The start-up and the round trip; returns the step that failed, or "", with the exit status
    std::string CheckStorage(Report& report,
                             PluginSession& session,
                             const ConfigurationFile& configuration,
                             TolvanePluginContentType type,
                             int& exitStatus)
    {
      // These two rows come before the start, so that they are on the screen even when it fails or
      // takes long.
      report.Row("Plug-in", session.GetPluginPath() + " (" + session.DescribePlugin() + ")");
      report.Row("Host version", session.GetHostVersion());
      const Startup& startup = session.Start();
      if (!ReportStartup(report, startup, configuration))
      {
        // The status depends on how the start-up failed, whereas a failed round trip gives
        // EXIT_FAILED whichever step it was.
        exitStatus = GetStartupExitStatus(startup);
        return "start-up";
      }

      const std::string failedStep = RunRoundTrip(report, session, configuration, type);
      exitStatus = failedStep.empty() ? 0 : EXIT_FAILED;
      return failedStep;
    }


    int RunCheck(const Arguments& arguments, Console& console)
    {
      Report report(console, arguments.HasFlag(VERBOSE_OPTION.name));
      const TolvanePluginContentType type = GetContentType(arguments);

      std::unique_ptr<ConfigurationFile> configuration;
      try
      {
        // The path is taken without a check here, so one positional argument must be present
        // before RunCheck is called.
        configuration = std::make_unique<ConfigurationFile>(arguments.positional[0]);
      }
      catch (ToolError& e)
      {
        report.Row("Configuration", std::string("FAILED: ") + e.what());
        return report.Fail("reading the configuration", e.GetExitStatus());
      }

      // Must precede the first row that shows the connection string, because the console hides
      // only the passwords it has been told of.
      console.AddPasswordsOf(configuration->GetConnectionString());
      report.Row("Configuration", configuration->GetPath());
      report.Row("Connection string", configuration->GetConnectionString().empty() ?
                                          "(none of type string)" :
                                          configuration->GetConnectionString());
      ReportShortPassword(report, configuration->GetConnectionString());
      if (!ReportKeys(report, *configuration))
      {
        return report.Fail("the configuration", EXIT_CONFIGURATION);
      }

      // One attempt tells at once what is wrong; the server's whole cycle of them only when asked
      const bool retries = arguments.HasFlag(RETRIES_OPTION.name);
      // The plug-in starts with this copy, while the report goes on describing the configuration
      // as read, with its own number of attempts.
      const ConfigurationFile tried = retries ? *configuration : configuration->WithOneConnectionAttempt();
      std::unique_ptr<PluginSession> session;
      try
      {
        session = std::make_unique<PluginSession>(tried, arguments, console);
      }
      catch (ToolError& e)
      {
        report.Row("Plug-in", std::string("FAILED: ") + e.what());
        return report.Fail("loading the plug-in", e.GetExitStatus());
      }

      // Without retries the report follows the one attempt, and prints the cause itself
      session->GetWaitReporter().SetShowsCause(retries);
      // The report prints the log entries itself, under the steps they belong to; an echo from the
      // session would show them a second time.
      session->SetEchoesLog(false);
      int exitStatus = 0;
      const std::string failedStep = CheckStorage(report, *session, *configuration, type, exitStatus);
      // Ends the session now rather than at the end of the function, because the driver's log is
      // complete only after its connections have closed. The failed step and the exit status are
      // copies and stay valid.
      session.reset();
      ReportDriverLog(report);
      if (!failedStep.empty())
      {
        return report.Fail(failedStep, exitStatus);
      }

      report.Row("Result", "passed");
      return 0;
    }
  }


  // The command is built on the first call and kept until the program ends, so the returned
  // reference stays valid.
  const Command& GetCheckCommand()
  {
    static const Command command = {
      "check",
      "CONFIG",
      "Starts the plug-in with the configuration file CONFIG as the server would, then\n"
      "stores a small file under a fresh uuid, reads it back, compares it and removes\n"
      "it, printing each step with its time. It makes one connection attempt, so that\n"
      "a failure and the driver's cause come at once; --retries makes the attempts of\n"
      "MaxConnectionRetries as the server does. On PostgreSQL and MySQL it also asks the\n"
      "server whether the connection is encrypted, and says whether the driver verifies\n"
      "the server's certificate. On a failure it names the step, the error, the\n"
      "plug-in's own log lines about it and the likely fix. It lists the keys of the\n"
      "\"Odbc\" section that the storage area does not read, and fails on one that\n"
      "probably misspells one of its own.",
      1,
      1,
      WithSessionOptions({
          TYPE_OPTION,
          RETRIES_OPTION,
      }),
      &RunCheck
    };

    return command;
  }
}
