/*
 * Picks a few plug-in messages out of the log by their fixed wording and turns them into lines
 * about the wait for the database. OnLog takes one entry at a time, follows at most one branch,
 * and keeps the cause, the count of failed attempts and the time bound. SlowStartNotice runs
 * beside it on a second thread and reads just spoke_ and the bound, so the one is atomic and the
 * other has a mutex; the remaining state is unlocked and belongs to the logging thread.
 */
#include "DatabaseWaitReporter.h"

#include "PluginLogFragments.h"

#include <cstring>

#include <unistd.h>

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
    if (message.compare(0, sizeof(CONNECT_FAILED) - 1, CONNECT_FAILED) != 0)
    {
      return "";
    }

    // The search begins behind the prefix: a rest of "\n  no route \n" gives "no route". If only
    // blanks and newlines follow, the result is "", which callers take as no failed connection.
    const size_t start = message.find_first_not_of(" \n", sizeof(CONNECT_FAILED) - 1);
    const size_t end = message.find_last_not_of(" \t\n");
    return start == std::string::npos ? "" : message.substr(start, end + 1 - start);
  }


  DatabaseWaitReporter::DatabaseWaitReporter(Console& console, unsigned int attempts, unsigned int interval) :
    console_(console),
    attempts_(attempts),
    interval_(interval),
    showsCause_(true),
    failedAttempts_(0),
    spoke_(false)
  {
  }


  std::string DatabaseWaitReporter::GetBound() const
  {
    // The copy is made before the lock is released, so the notice's thread never reads the text
    // while OnLog replaces it.
    std::lock_guard<std::mutex> lock(boundMutex_);
    return bound_;
  }


  void DatabaseWaitReporter::OnLog(const TolvaneHost::LogEntry& entry)
  {
    const std::string cause = FindConnectionCause(entry.message);
    if (entry.message.rfind(TIME_BOUND, 0) == 0 || entry.message.rfind(NO_TIME_BOUND, 0) == 0)
    {
      // "Each operation of the storage area is answered within 120 s (OperationTimeout); added to ..."
      const bool bounded = entry.message.rfind(TIME_BOUND, 0) == 0;
      const std::string rest = bounded ? entry.message.substr(sizeof(TIME_BOUND) - 1) : "";
      std::lock_guard<std::mutex> lock(boundMutex_);
      // Keeps the text up to the first semicolon, here "at most 120 s (OperationTimeout)"; without
      // a semicolon, the whole rest.
      bound_ = bounded ? "at most " + rest.substr(0, rest.find(';')) : "with no time bound (OperationTimeout is 0)";
    }
    else if (!cause.empty())
    {
      // Stored even when it is not printed, because GetCause hands it to whoever prints it
      // instead. StartCall does not clear it.
      cause_ = cause;
      // The flag is tested first, so a cause held back here is not marked as shown and can still
      // be printed later.
      if (showsCause_ && causesShown_.insert(cause).second)
      {
        // Nothing refused a connection that timed out
        const size_t unanswered = (StartsWith(cause, NO_ANSWER) ? sizeof(NO_ANSWER) - 1 : 0);
        console_.Error(
            (unanswered > 0 ? "The database server did not answer in time:" : "The database refuses the connection: ") +
            Indent(cause.substr(unanswered)));
        spoke_ = true;
      }
    }
    else if (entry.message == RETRYING)
    {
      // Counted before printing: with 5 attempts, the first failure reads "attempt 1 of 5 failed".
      failedAttempts_++;
      spoke_ = true;
      console_.Error("Waiting for the database: attempt " + std::to_string(failedAttempts_) + " of " +
                     std::to_string(attempts_) + " failed, next in " + std::to_string(interval_) +
                     (interval_ == 1 ? " second" : " seconds"));
    }
    else if (entry.message == GIVING_UP && failedAttempts_ > 0)
    {
      // Giving up without a retry logged earlier in this call prints nothing here.
      console_.Error("The database stayed unavailable through " + std::to_string(attempts_) + " attempts");
    }
    else if (StartsWith(entry.message, NO_TIME_LEFT))
    {
      // Only a retry message raises the count, so the last attempt is added here: after two
      // retries it says "through 3 of the 5 attempts".
      console_.Error("The database stayed unavailable through " + std::to_string(failedAttempts_ + 1) + " of the " +
                     std::to_string(attempts_) + " attempts: the time bound (OperationTimeout) left no time for more");
    }
  }


  // The thread gets a reference to the reporter, not a copy, so the reporter must outlive this
  // object.
  SlowStartNotice::SlowStartNotice(const DatabaseWaitReporter& reporter) :
    done_(false),
    thread_(&SlowStartNotice::Wait, this, std::cref(reporter))
  {
  }


  SlowStartNotice::~SlowStartNotice()
  {
    {
      // Set under the mutex, so that Wait cannot miss the change between testing done_ and going
      // to sleep.
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    finished_.notify_one();
    // A std::thread destroyed while joinable ends the program; joining also ensures that no notice
    // appears after this object is gone.
    thread_.join();
  }


  void SlowStartNotice::Wait(const DatabaseWaitReporter& reporter)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // False comes back only when a full second passed with done_ still unset, so a quick start-up
    // prints nothing and ends the wait at once.
    if (!finished_.wait_for(lock, std::chrono::seconds(1), [this] { return done_; }) && !reporter.HasSpoken())
    {
      // Straight to the descriptor: the console belongs to the main thread, and this line holds no secret
      const std::string bound = reporter.GetBound();
      const std::string line =
          "Waiting for the database to answer" + (bound.empty() ? "" : ", " + bound) + " for the start-up\n";
      const ssize_t written = write(STDERR_FILENO, line.data(), line.size());
      (void)written;
    }
  }
}
