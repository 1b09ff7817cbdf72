// The substitute host's services with what only tests need: services 13 and 40
// told to fail, a service told to wait before it answers, and the configuration
// texts handed out counted. Thread-safe, as the services it extends.

#pragma once

#include <Host/HostServices.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>

namespace TolvaneTestSupport
{
  class TestHostServices : public TolvaneHost::HostServices
  {
  public:
    explicit TestHostServices(const std::string& hostVersion);

    // Only services 13 and 40 can be told to fail (they answer 1); others throw HostException.
    void SetServiceFailing(int32_t service, bool failing);

    // Each call of the service waits so long before it is served, as a busy host would.
    void SetServiceDelay(int32_t service, std::chrono::milliseconds delay);

    // Calls of a delayed service that began.
    unsigned int GetDelayedCalls() const
    {
      return delayedCalls_;
    }

    // Texts of service 13 handed out, given back or not.
    unsigned int GetConfigurationHandOuts() const
    {
      return configurationHandOuts_;
    }

  protected:
    int32_t Serve(int32_t service, const void* parameters) override;

  private:
    bool IsFailing(int32_t service) const;

    std::chrono::milliseconds GetDelay(int32_t service) const;

    mutable std::mutex mutex_; // guards failingServices_ and delays_
    std::set<int32_t> failingServices_;
    std::map<int32_t, std::chrono::milliseconds> delays_;
    std::atomic<unsigned int> configurationHandOuts_;
    std::atomic<unsigned int> delayedCalls_;
  };
} // namespace TolvaneTestSupport
