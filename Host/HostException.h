// What the substitute host throws when it cannot do what it was asked: a
// plug-in that cannot be loaded, a callback that was never registered.
// Carries a complete English sentence; thrown by value.

#pragma once

#include <stdexcept>

namespace TolvaneHost
{
  class HostException : public std::runtime_error
  {
  public:
    using std::runtime_error::runtime_error;
  };
}
