// The substitute host's services with what only tests need: services 13 and 40
// told to fail, and the configuration texts handed out counted. Thread-safe,
// as the services it extends.

#pragma once

#include <Host/HostServices.h>

#include <atomic>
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

    // Texts of service 13 handed out, given back or not.
    unsigned int GetConfigurationHandOuts() const
    {
      return configurationHandOuts_;
    }

  protected:
    int32_t Serve(int32_t service, const void* parameters) override;

  private:
    bool IsFailing(int32_t service) const;

    mutable std::mutex mutex_; // guards failingServices_
    std::set<int32_t> failingServices_;
    std::atomic<unsigned int> configurationHandOuts_;
  };
} // namespace TolvaneTestSupport
