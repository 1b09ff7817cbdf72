/*
 * Calls TryOpen() until it returns, fails for a reason other than unavailability, or the retries
 * or the time run out; the last exception then reaches the caller. The pause goes through
 * sleeper_, which SetSleeper() can replace.
 */
#include "RetryDatabaseFactory.h"

#include <Core/Deadline.h>
#include <Core/Logging.h>
#include <Core/TolvaneException.h>

#include <boost/chrono/duration.hpp>
#include <boost/thread/thread.hpp>

namespace TolvaneDatabases
{
  static void SleepSeconds(unsigned int seconds)
  {
    boost::this_thread::sleep_for(boost::chrono::seconds(seconds));
  }


  RetryDatabaseFactory::RetryDatabaseFactory(unsigned int maxConnectionRetries, unsigned int connectionRetryInterval) :
    maxConnectionRetries_(maxConnectionRetries),
    connectionRetryInterval_(connectionRetryInterval),
    sleeper_(SleepSeconds)
  {
  }


  IDatabase* RetryDatabaseFactory::Open()
  {
    unsigned int failedAttempts = 0;

    for (;;)
    {
      try
      {
        return TryOpen();
      }
      catch (Tolvane::TolvaneException& e)
      {
        if (e.GetErrorCode() != Tolvane::ErrorCode_DatabaseUnavailable)
        {
          throw;
        }

        failedAttempts++;
        // With maxConnectionRetries_ at 2, the third failure makes 3 > 2 and ends the loop; with
        // 0, the first failure does.
        if (failedAttempts > maxConnectionRetries_)
        {
          LOG(ERROR) << "Timeout when connecting to the database, giving up";
          throw;
        }

        // The host call must be answered by its deadline, not after the retries
        const Tolvane::Deadline& deadline = Tolvane::Deadline::Current();
        // An equal remainder also gives up, since the pause would consume it: with an interval of
        // 5 s, 5 s left ends here and 6 s goes on.
        if (deadline.GetRemaining() <= std::chrono::seconds(connectionRetryInterval_))
        {
          LOG(ERROR) << "No time is left for another connection attempt within the bound of " << deadline.GetSeconds()
                     << " s (OperationTimeout), giving up";
          throw;
        }
      }

      LOG(WARNING) << "Database is currently unavailable, retrying...";
      sleeper_(connectionRetryInterval_);
    }
  }
}
