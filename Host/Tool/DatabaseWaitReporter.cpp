/*
 * Follows the plug-in's log while it tries to connect and turns the entries into messages on
 * standard error. OnLog recognises an entry by its fixed wording, so the fragments must match what
 * the plug-in logs. The count of failed attempts and the causes already shown carry over from
 * entry to entry.
 */
#include "DatabaseWaitReporter.h"

#include "PluginLogFragments.h"

#include <cstring>

namespace OdbcStorageTool
{
  namespace
  {
    using namespace PluginLog;

    bool StartsWith(const std::string& text, const char* prefix)
    {
      return text.compare(0, strlen(prefix), prefix) == 0;
    }


    std::string Indent(const std::string& text)
    {
      std::string indented;
      for (char c : text)
      {
        indented += c;
        if (c == '\n')
        {
          indented += "    ";
        }
      }
      return indented;
    }
  }


  std::string FindConnectionCause(const std::string& message)
  {
    // The size of the array less one leaves out the closing zero byte.
    if (message.compare(0, sizeof(CONNECT_FAILED) - 1, CONNECT_FAILED) != 0)
    {
      return "";
    }

    // If only blanks follow the prefix, there is no start and the result is "", as for an
    // unrelated message.
    const size_t start = message.find_first_not_of(" \n", sizeof(CONNECT_FAILED) - 1);
    const size_t end = message.find_last_not_of(" \t\n");
    return start == std::string::npos ? "" : message.substr(start, end + 1 - start);
  }


  DatabaseWaitReporter::DatabaseWaitReporter(Console& console, unsigned int attempts, unsigned int interval) :
    console_(console),
    attempts_(attempts),
    interval_(interval),
    showsCause_(true),
    failedAttempts_(0)
  {
  }


  void DatabaseWaitReporter::OnLog(const TolvaneHost::LogEntry& entry)
  {
    const std::string cause = FindConnectionCause(entry.message);
    if (!cause.empty())
    {
      cause_ = cause;
      // The insertion succeeds only for a new cause, so one that repeats with each attempt is
      // shown once.
      if (showsCause_ && causesShown_.insert(cause).second)
      {
        // Nothing refused a connection that timed out
        const size_t unanswered = (StartsWith(cause, NO_ANSWER) ? sizeof(NO_ANSWER) - 1 : 0);
        console_.Error(
            (unanswered > 0 ? "The database server did not answer in time:" : "The database refuses the connection: ") +
            Indent(cause.substr(unanswered)));
      }
    }
    else if (entry.message == RETRYING)
    {
      failedAttempts_++;
      console_.Error("Waiting for the database: attempt " + std::to_string(failedAttempts_) + " of " +
                     std::to_string(attempts_) + " failed, next in " + std::to_string(interval_) +
                     (interval_ == 1 ? " second" : " seconds"));
    }
    else if (entry.message == GIVING_UP && failedAttempts_ > 0)
    {
      console_.Error("The database stayed unavailable through " + std::to_string(attempts_) + " attempts");
    }
    else if (StartsWith(entry.message, NO_TIME_LEFT))
    {
      // The last failed attempt had no retry entry to count it, hence the one added: after 3
      // retries the text says 4.
      console_.Error("The database stayed unavailable through " + std::to_string(failedAttempts_ + 1) + " of the " +
                     std::to_string(attempts_) + " attempts: the time bound (OperationTimeout) left no time for more");
    }
  }
}
