// A factory that retries opening while the database is unavailable, sleeping
// on the calling thread between attempts. Holds no lock.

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

    // At most maxConnectionRetries + 1 attempts.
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
