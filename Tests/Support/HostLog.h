// What the plug-in logged at the ERROR level, each distinct message once with
// its count: the drivers' diagnostics behind the failures a test counts.

#pragma once

#include <Host/HostServices.h>

#include <string>

namespace TolvaneTestSupport
{
  std::string DistinctErrors(const TolvaneHost::HostServices& services);
}
