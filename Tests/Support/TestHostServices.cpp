/*
 * Puts a switch and a counter in front of the host's services. Serve first asks whether the
 * service is told to fail and otherwise passes the call to the base class, counting the
 * configurations it hands out.
 */
#include "TestHostServices.h"

#include <Host/HostException.h>

namespace TolvaneTestSupport
{
  TestHostServices::TestHostServices(const std::string& hostVersion) :
    HostServices(hostVersion),
    configurationHandOuts_(0)
  {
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
    // A service told to fail never reaches the base class, so nothing is handed out or counted.
    // IsFailing releases the mutex before the base class is called.
    if (IsFailing(service))
    {
      return SERVICE_FAILURE;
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
} // namespace TolvaneTestSupport
