/*
 * Puts failures, delays and counts in front of the base class's Serve(). Tests set the rules
 * through the setters, and Serve() looks them up under the same mutex on each call, so that a rule
 * can change while other threads are calling.
 */
#include "TestHostServices.h"

#include <Host/HostException.h>

#include <thread>

namespace TolvaneTestSupport
{
  TestHostServices::TestHostServices(const std::string& hostVersion) :
    HostServices(hostVersion),
    configurationHandOuts_(0),
    delayedCalls_(0)
  {
  }


  void TestHostServices::SetServiceDelay(int32_t service, std::chrono::milliseconds delay)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    delays_[service] = delay;
  }


  void TestHostServices::SetServiceFailing(int32_t service, bool failing)
  {
    if (service != HostService_GetConfiguration && service != HostService_CreateMemoryBuffer64)
    {
      throw TolvaneHost::HostException("Service " + std::to_string(service) + " cannot be told to fail");
    }

    std::lock_guard<std::mutex> lock(mutex_);
    if (failing)
    {
      failingServices_.insert(service);
    }
    else
    {
      failingServices_.erase(service);
    }
  }


  int32_t TestHostServices::Serve(int32_t service, const void* parameters)
  {
    // Failure comes before delay: a failing service answers at once, is not counted as delayed and
    // never reaches the base class.
    if (IsFailing(service))
    {
      return SERVICE_FAILURE;
    }

    // GetDelay() returns a copy and releases the mutex, so the sleep below holds up neither the
    // setters nor other calls.
    const std::chrono::milliseconds delay = GetDelay(service);
    if (delay.count() > 0)
    {
      // Counted before the sleep, so that a test can see a call that is still waiting.
      delayedCalls_++;
      std::this_thread::sleep_for(delay);
    }

    const int32_t code = HostServices::Serve(service, parameters);
    if (service == HostService_GetConfiguration && code == 0)
    {
      configurationHandOuts_++;
    }

    return code;
  }


  bool TestHostServices::IsFailing(int32_t service) const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return failingServices_.count(service) == 1;
  }


  std::chrono::milliseconds TestHostServices::GetDelay(int32_t service) const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = delays_.find(service);
    return (found == delays_.end() ? std::chrono::milliseconds(0) : found->second);
  }
} // namespace TolvaneTestSupport
