/*
 * Tries a configuration file step by step: reads it, reports its keys, loads and starts the
 * plug-in, then creates, reads, compares and removes a small file. CheckAll runs the stages in
 * that order and ends at the first that leaves nothing to go on with; what went wrong travels back
 * as a FailedStep, whose empty step means success. All findings go through one Report, which
 * prints rows at once or gathers them into a JSON object that RunCheck prints last. Failures of
 * the purely informative queries become the text of their row and do not change the exit status.
 */
#include "CheckCommand.h"

#include <Tool/ConnectionAdvice.h>
#include <Tool/ConnectionSecurity.h>
#include <Tool/DriverLog.h>
#include <Tool/Formatting.h>
#include <Tool/PasswordMask.h>
#include <Tool/PluginLogFragments.h>
#include <Tool/PluginSession.h>
#include <Tool/StoredFiles.h>
#include <Tool/ToolError.h>
#include <Tool/Uuids.h>

#include <Core/ConnectionStringTokenizer.h>
#include <Host/ErrorCodes.h>

#include <json/json.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>

namespace OdbcStorageTool
{
  namespace
  {
    // The column at which the texts start, counted from the start of the label.
    const size_t LABEL_WIDTH = 20;
    const size_t ROUND_TRIP_SIZE = 4096;

    constexpr OptionSpec JSON_OPTION = { "--json", nullptr, nullptr,
                                         "print the report as one JSON object, each row's label a key" };

    // One screen of "label  text" rows; a text of several lines keeps to its
    // column. With JSON, the rows become the members of one object, printed at
    // the end: the label without its indentation is the key, a row without a
    // label and a label met again add lines to the text.
    class Report
    {
    public:
      Report(Console& console, bool verbose, bool json) :
        console_(console),
        verbose_(verbose),
        json_(json),
        rows_(Json::objectValue)
      {
      }

      // With JSON nothing is printed here: the row is kept until Finish.
      void Row(const std::string& label, const std::string& text)
      {
        if (json_)
        {
          AddMember(label, text);
          return;
        }

        std::istringstream lines(text);
        std::string line;
        // For an empty text this leaves line empty, so the label is still printed on a row of its
        // own.
        std::getline(lines, line);
        // "Result" has 6 characters and gets 14 blanks; a label of 20 or more still gets one, so
        // that it never runs into the text.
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
        // The row has to come before its log: the log lines have no label, and with JSON they are
        // added to the text of the last labelled row.
        if (failed || verbose_)
        {
          Log(log);
        }
      }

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
        // Hands the status back unchanged, so that a caller can write the closing row and return
        // in one statement. It does not end the report: Finish still has to follow.
        Row("Result", "FAILED at " + step);
        return exitStatus;
      }

      // The JSON object, when asked for
      void Finish()
      {
        // To be called once, after the last row. In text mode the rows are already out and nothing
        // is left to do.
        if (json_)
        {
          console_.PrintJson(rows_);
        }
      }

    private:
      void AddMember(const std::string& label, const std::string& text)
      {
        const size_t start = label.find_first_not_of(' ');
        // "  create" becomes the key "create". A label that is empty or all blanks keeps the
        // previous key, which is how log lines join the step above them.
        key_ = (start == std::string::npos ? key_ : label.substr(start));
        Json::Value& member = rows_[key_];
        // A new member is null, not a string, and simply takes the text. A second "Configuration"
        // row instead turns "PATH" into "PATH", a line break and "FAILED: ...", so no earlier row
        // is overwritten.
        member = member.isString() ? member.asString() + "\n" + text : text;
      }

      Console& console_;
      bool verbose_;
      bool json_;
      Json::Value rows_;
      std::string key_; // of the last row with a label
    };


    std::string MakeContent(size_t size)
    {
      std::random_device seed;
      std::mt19937 generator(seed());
      // The distribution is over int because the standard does not allow it for char types. The
      // full range of 0 to 255 puts zero bytes and bytes beyond ASCII into the content, which a
      // storage that treats it as text could change.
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
        // Strips leading zeros: "000019" becomes "19". A part of zeros alone has no other digit to
        // start from and becomes "0", so the comparison with "0" below also matches a "00".
        const size_t digits = part.find_first_not_of('0');
        parts.push_back(digits == std::string::npos ? "0" : part.substr(digits));
      }

      // Since PostgreSQL 10 a version has two numbers; the driver puts a 0 between them
      if (dbmsName == "PostgreSQL" && parts.size() == 3 && parts[1] == "0" && std::atoi(parts[0].c_str()) >= 10)
      {
        // "15.0.18" arrives as 15, 0, 18 and leaves as "15.18". A 9.6 version keeps its three
        // numbers, as its first one is below 10.
        parts.erase(parts.begin() + 1);
      }

      std::string version;
      for (const std::string& part : parts)
      {
        version += (version.empty() ? "" : ".") + part;
      }
      return version;
    }


    std::string DescribeStartupFailure(const Startup& startup)
    {
      std::string text = "FAILED after " + FormatDuration(startup.elapsed);
      // Without an error code the row gives the time alone; the log that ReportStartup prints
      // below it has to tell the rest.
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
      // Unknown keys get a row but do not count as a failure; the return value depends on the two
      // lists of mistakes alone.
      if (!unknown.empty())
      {
        std::string keys;
        for (const std::string& key : unknown)
        {
          keys += (keys.empty() ? "" : ", ") + key;
        }
        report.Row("Unknown keys", keys + " (the storage area does not read them; other plug-ins may)");
      }

      // Both lists are reported in full before the function returns, so one run shows all
      // mistakes. The rows share a label, and with JSON they join the path under "Configuration".
      for (const std::vector<std::string>* mistakes :
           { &configuration.GetMistakes(), &configuration.GetConnectionStringMistakes() })
      {
        for (const std::string& mistake : *mistakes)
        {
          report.Row("Configuration", "FAILED: " + mistake);
        }
      }
      return configuration.GetMistakes().empty() && configuration.GetConnectionStringMistakes().empty();
    }


    // A password of a few letters is also a piece of many words: the mask cannot hide it everywhere
    void ReportShortPassword(Report& report, const std::string& connectionString)
    {
      for (const Tolvane::ConnectionStringAttribute& attribute : Tolvane::TokenizeConnectionString(connectionString))
      {
        // The length is that of the value without its braces, since these are not part of the
        // password. An empty password gets no warning, having nothing to hide.
        const size_t length = Tolvane::UnbraceConnectionStringValue(attribute.value).size();
        if ((Tolvane::HasKeyword(attribute, "pwd") || Tolvane::HasKeyword(attribute, "password")) && length > 0 &&
            length < MIN_SAFELY_MASKED_PASSWORD)
        {
          report.Row(
              "Password",
              "WARNING: the password has " + std::to_string(length) +
                  " characters, too few to tell it from parts of other words, so it is\nhidden only where written as the password (a Pwd value, between quotes): give the\ndatabase user a password of at least " +
                  std::to_string(MIN_SAFELY_MASKED_PASSWORD) + " characters");
        }
      }
    }


    void ReportLikelyFix(Report& report,
                         const std::vector<TolvaneHost::LogEntry>& log,
                         const ConfigurationFile& configuration)
    {
      // The messages of all entries are joined, one per line, and searched as one text, whatever
      // part of the log the report shows. When no fix is found, no row appears.
      std::string diagnostics;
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
      // A limit that cannot be read is told in the row and the check goes on: the round trip does
      // not depend on it.
      try
      {
        const TolvaneDatabases::OdbcContentLimit limit = ReadContentLimit(configuration);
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


    // Rows of another program that no read serves; empty when there are none
    std::string DescribeDamagedRows(const ConfigurationFile& configuration)
    {
      try
      {
        const uint64_t count = CountDamagedRows(configuration);
        // The empty text tells ReportStartup to leave the row out. A count that failed gives a
        // text and thus a row, so it is not mistaken for a count of zero.
        if (count == 0)
        {
          return "";
        }
        return "WARNING: " + std::to_string(count) + (count == 1 ? " row holds" : " rows hold") +
               " no file (a NULL content, or a content type beyond 32 bits): ls lists them as DAMAGED";
      }
      catch (ToolError& e)
      {
        return std::string("not counted: ") + e.what();
      }
    }


    // "hash by uuid, 16 partitions", with those on other servers and their names
    std::string DescribePartitions(const ConfigurationFile& configuration)
    {
      // As with the largest file, an error becomes the text of the row and does not fail the
      // check.
      try
      {
        return ReadPartitions(configuration).Describe();
      }
      catch (ToolError& e)
      {
        return std::string("not known: ") + e.what();
      }
    }


    // "MaxConnectionRetries 10, ..., OperationTimeout 120": what the plug-in took from the section
    std::string DescribeSettings(const TolvaneDatabases::StorageAreaSettings& settings)
    {
      std::string text;
      for (const TolvaneDatabases::StorageAreaSetting& setting : TolvaneDatabases::GetStorageAreaSettingsTable())
      {
        // Leaves out the settings that are text, and the enableStorage flag, which the "Storage
        // area" row has already answered by the time this one is printed.
        if (setting.text == nullptr && setting.flag != &TolvaneDatabases::StorageAreaSettings::enableStorage)
        {
          text += (text.empty() ? "" : ", ") + std::string(setting.key) + " " +
                  TolvaneDatabases::FormatSettingValue(settings, setting);
        }
      }
      return text;
    }


    // Returns false when the plug-in offers no storage area to try
    bool ReportStartup(Report& report, const Startup& startup, const ConfigurationFile& configuration)
    {
      // Two different outcomes return false: a start-up that failed, and one that succeeded
      // without registering a storage area. The order matters, as the rows after both tests
      // describe a running storage area and its database.
      if (startup.result != 0)
      {
        report.Row("Start-up", DescribeStartupFailure(startup));
        for (const std::string& problem : startup.configurationProblems)
        {
          report.Row("", configuration.GetPath() + ": " + problem);
        }
        // Printed without regard to verbose, since after a failure the log holds the cause.
        // FormatLog still gets the verbose setting and decides on the lines.
        report.Log(startup.log);
        ReportLikelyFix(report, startup.log, configuration);
        return false;
      }

      // A start-up that waited for a lock held elsewhere says so, as a failed one does
      const bool waited = std::any_of(startup.log.begin(), startup.log.end(),
                                      [](const TolvaneHost::LogEntry& entry)
                                      { return entry.message.rfind(PluginLog::SETUP_REPEATED, 0) == 0; });
      // Here waited stands in for failed: the row says "ok", yet the log lines appear and explain
      // where the time went.
      report.Step("Start-up", "ok, " + FormatDuration(startup.elapsed), startup.log, waited);
      if (!startup.registered)
      {
        report.Row("Storage area", ExplainStartup(startup, configuration));
        return false;
      }

      // The configuration's count: check itself may have asked for one connection attempt only
      report.Row("Storage area", "enabled; an operation is repeated up to " +
                                     std::to_string(configuration.GetConnectionAttempts() - 1) +
                                     " time(s) after a collision");
      report.Row("Settings", DescribeSettings(configuration.GetSettings()));
      report.Row("Time bound", startup.timeBound);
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
      // A table created a moment ago is not searched for damaged rows; the query runs on one that
      // existed before.
      const std::string damaged = (startup.tableCreated ? "" : DescribeDamagedRows(configuration));
      if (!damaged.empty())
      {
        report.Row("Damaged rows", damaged);
      }
      report.Row("Partitions", DescribePartitions(configuration));
      report.Row("Largest file", DescribeLargestFile(configuration));
      // This loop and the two after it print whatever rows the functions return, possibly none. A
      // warning among them does not turn the result into a failure.
      for (const ReportRow& row : DescribeConnectionSecurity(configuration.GetConnectionString(), startup.dbmsName))
      {
        report.Row(row.label, row.text);
      }
      for (const ReportRow& row : DescribePooler(configuration.GetConnectionString(), startup.dbmsName))
      {
        report.Row(row.label, row.text);
      }
      for (const ReportRow& row :
           DescribeSessionsIdleInTransaction(configuration.GetConnectionString(), startup.dbmsName))
      {
        report.Row(row.label, row.text);
      }
      return true;
    }


    // The step that failed, with the exit status of its cause; no step when all passed
    struct FailedStep
    {
      std::string step;
      int exitStatus = 0;
    };


    // The code is 0 when the operation itself succeeded but should not have, as when a removed
    // file can still be read. Its status would not stand for a failure, so EXIT_FAILED is used
    // instead.
    FailedStep FailedWith(const std::string& step, const Outcome& outcome)
    {
      return { step, outcome.code == 0 ? EXIT_FAILED : GetExitStatusOfErrorCode(outcome.code) };
    }


    // Create, read, compare, remove, and a read that must find nothing
    FailedStep RunRoundTrip(Report& report,
                            PluginSession& session,
                            const ConfigurationFile& configuration,
                            TolvanePluginContentType type)
    {
      // A fresh random uuid keeps the trial file apart from the files already stored, which
      // matters because it is removed again below.
      const std::string uuid = MakeRandomUuid();
      const std::string content = MakeContent(ROUND_TRIP_SIZE);
      report.Row("Round trip",
                 "uuid " + uuid + ", " + FormatBytes(content.size()) + ", content type " + std::to_string(type));

      const Outcome created = session.Create(uuid, content, type);
      // After a failed create the round trip ends here, with no read and no remove, as both would
      // only repeat that the file is missing.
      if (created.code != 0)
      {
        report.Step("  create", "FAILED: " + DescribeError(created.code), created.log, true);
        ReportLikelyFix(report, created.log, configuration);
        return FailedWith("create", created);
      }
      report.Step("  create", Timed("ok", created), created.log, false);

      // Stays empty as long as nothing has failed. From here on a failure is noted instead of
      // returned, so that the remove is still reached.
      FailedStep failed;
      const Outcome read = session.Read(uuid, type);
      if (read.code != 0)
      {
        report.Step("  read", "FAILED: " + DescribeError(read.code), read.log, true);
        ReportLikelyFix(report, read.log, configuration);
        failed = FailedWith("read", read);
      }
      else
      {
        report.Step("  read", Timed("ok", read), read.log, false);
        // Compares size and every byte. A read that reports success but returns other content
        // fails as "compare", a step of its own, with the plain EXIT_FAILED because there is no
        // error code to translate.
        const bool same = (read.content == content);
        report.Row("  compare", same ? "ok, identical" :
                                       "FAILED: " + FormatBytes(read.content.size()) + " read back differ from the " +
                                           FormatBytes(content.size()) + " stored");
        failed = same ? failed : FailedStep{ "compare", EXIT_FAILED };
      }

      // Removed even after a failed read, so that the check leaves nothing behind
      const Outcome removed = session.Remove(uuid, type);
      if (removed.code != 0)
      {
        report.Step("  remove", "FAILED: " + DescribeError(removed.code), removed.log, true);
        ReportLikelyFix(report, removed.log, configuration);
        // The first failure wins: when both read and remove fail, the result names "read" and
        // carries its exit status, while the rows show both. The second read is skipped, since the
        // file may still be there.
        return failed.step.empty() ? FailedWith("remove", removed) : failed;
      }
      report.Step("  remove", Timed("ok", removed), removed.log, false);

      const Outcome gone = session.Read(uuid, type);
      const int32_t expected = TolvaneHost::ERROR_CODE_UNKNOWN_RESOURCE;
      // Just the unknown-resource error proves the removal. Success means that the file is still
      // served, and another error, such as a lost connection, says nothing about it; both count as
      // failures.
      const bool isGone = (gone.code == expected);
      report.Step("  read removed",
                  isGone ? Timed("ok, " + DescribeError(gone.code) + " as expected", gone) :
                           "FAILED: got " + DescribeError(gone.code) + " instead of " + DescribeError(expected),
                  gone.log, !isGone);
      // An earlier failure is returned even if this read went well. When this read is the first to
      // go wrong, FailedWith gives EXIT_FAILED for a read that succeeded and the status of its
      // error code otherwise.
      return !failed.step.empty() || isGone ? failed : FailedWith("read removed", gone);
    }


    // The driver writes its log when a connection closes: once the plug-in has stopped
    void ReportDriverLog(Report& report)
    {
      // An empty path means that there was no log to remove, and no row is printed.
      const std::string driverLog = RemoveDriverLogOfThisProcess();
      if (!driverLog.empty())
      {
        report.Row(
            "Driver log",
            "WARNING: the PostgreSQL driver wrote " + driverLog +
                ", readable by everyone,\nas it does for every process that connects (removed for this one): set CommLog=0\nin the driver's section of odbcinst.ini");
      }
    }


    // The start-up and the round trip
    FailedStep CheckStorage(Report& report,
                            PluginSession& session,
                            const ConfigurationFile& configuration,
                            TolvanePluginContentType type)
    {
      // These two rows come before the start-up, so the report names the plug-in and the host
      // version even when starting fails.
      report.Row("Plug-in", session.GetPluginPath() + " (" + session.DescribePlugin() + ")");
      report.Row("Host version", session.GetHostVersion());
      const Startup& startup = session.Start();
      if (!ReportStartup(report, startup, configuration))
      {
        // Also reached when the start-up succeeded but no storage area was registered. There is
        // nothing to store into then, so the round trip is not tried.
        return { "start-up", GetStartupExitStatus(startup) };
      }
      return RunRoundTrip(report, session, configuration, type);
    }


    int CheckAll(const Arguments& arguments, Console& console, Report& report)
    {
      // Read before anything else, so that the UsageError of a bad --type leaves before the first
      // row is written or the configuration file is opened.
      const TolvanePluginContentType type = GetContentType(arguments);

      std::unique_ptr<ConfigurationFile> configuration;
      try
      {
        // The index is good because the command's table asks for exactly one positional argument,
        // which ParseArguments has checked. The pointer lets the object be built inside the try
        // and used after it.
        configuration = std::make_unique<ConfigurationFile>(arguments.positional[0]);
      }
      catch (ToolError& e)
      {
        report.Row("Configuration", std::string("FAILED: ") + e.what());
        return report.Fail("reading the configuration", e.GetExitStatus());
      }

      // Has to come before the rows below, the first to print the connection string: the console
      // can mask just the passwords it has been told of.
      console.AddPasswordsOf(configuration->GetConnectionString());
      report.Row("Configuration", configuration->GetPath());
      report.Row("Connection string", configuration->GetConnectionString().empty() ?
                                          "(none of type string)" :
                                          configuration->GetConnectionString());
      ReportShortPassword(report, configuration->GetConnectionString());
      // A mistake in the configuration ends the check before the plug-in is loaded, so no
      // connection is tried with settings that are probably not what was meant.
      if (!ReportKeys(report, *configuration))
      {
        return report.Fail("the configuration", EXIT_CONFIGURATION);
      }

      // One attempt tells at once what is wrong; more only when asked
      const ConfigurationFile tried = WithAttemptsAsked(*configuration, arguments, false);
      // Two configurations are in use from here on: the session runs with tried, whose number of
      // attempts may differ, while the report describes the file's own. As tried is declared
      // before session, it outlives it.
      const bool retries = tried.GetConnectionAttempts() > 1;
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
      // The report prints the plug-in's log lines itself, through Step and Log; echoing them as
      // well would show them twice.
      session->SetEchoesLog(false);
      const FailedStep failed = CheckStorage(report, *session, *configuration, type);
      // The plug-in has to be stopped before ReportDriverLog looks for the file, which the driver
      // writes when its connection closes. The failed step is a copy and does not depend on the
      // session.
      session.reset();
      ReportDriverLog(report);
      // The driver's log is reported and removed before this test, so that it happens after a
      // failed step too. Its warning leaves the exit status alone.
      if (!failed.step.empty())
      {
        return report.Fail(failed.step, failed.exitStatus);
      }

      report.Row("Result", "passed");
      return 0;
    }


    int RunCheck(const Arguments& arguments, Console& console)
    {
      Report report(console, arguments.HasFlag(VERBOSE_OPTION.name), arguments.HasFlag(JSON_OPTION.name));
      const int status = CheckAll(arguments, console, report);
      // Comes after CheckAll on its normal returns, passed or failed, so that the JSON object
      // holds the "Result" row as well.
      report.Finish();
      return status;
    }
  }


  const Command& GetCheckCommand()
  {
    // Built on the first call and kept until the program ends, so the reference returned stays
    // valid. The two counts of 1 are what allows CheckAll to read its first positional argument
    // without a test.
    static const Command command = {
      "check",
      "CONFIG",
      "Starts the plug-in with the configuration file CONFIG as the server would, then\nstores a small file under a fresh uuid, reads it back, compares it and removes\nit, printing each step with its time. It makes one connection attempt, so that\na failure and the driver's cause come at once; --retries N makes N more, as\nMaxConnectionRetries makes the server's. On PostgreSQL and MySQL it also asks the\nserver whether the connection is encrypted, and says whether the driver verifies\nthe server's certificate. On a failure it names the step, the error, the\nplug-in's own log lines about it and the likely fix. It lists the keys of the\n\"Odbc\" section that the storage area does not read, and fails on one that\nprobably misspells one of its own.",
      1,
      1,
      WithSessionOptions({
          TYPE_OPTION,
          RETRIES_OPTION,
          WAIT_TO_CONNECT_OPTION,
          JSON_OPTION,
      }),
      &RunCheck
    };

    return command;
  }
}
