// A factory that retries opening while the database is unavailable, sleeping
// on the calling thread between attempts, and no longer than the thread's
// current deadline allows. Holds no lock.

#pragma once

#include "IDatabaseFactory.h"

#include <functional>

namespace TolvaneDatabases
{
  class RetryDatabaseFactory : public IDatabaseFactory
  {
  public:
    typedef std::function<void(unsigned int seconds)> Sleeper;

    RetryDatabaseFactory(unsigned int maxConnectionRetries, unsigned int connectionRetryInterval);

    // At most maxConnectionRetries + 1 attempts; none begins that could not
    // begin after its pause before the current deadline.
    IDatabase* Open() override;

    // Tests replace the sleep so that they do not wait for seconds.
    void SetSleeper(const Sleeper& sleeper)
    {
      sleeper_ = sleeper;
    }

  protected:
    // One attempt; throws ErrorCode_DatabaseUnavailable when the database
    // cannot be reached for the moment.
    virtual IDatabase* TryOpen() = 0;

  private:
    unsigned int maxConnectionRetries_;
    unsigned int connectionRetryInterval_; // seconds
    Sleeper sleeper_;
  };
}
