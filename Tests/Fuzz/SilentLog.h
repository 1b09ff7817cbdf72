// The targets fail by aborting; what the library logs on the way is noise.

#pragma once

#include <Core/Logging.h>

namespace FuzzTargets
{
  class SilentLog : public Tolvane::Logging::ILogOutput
  {
  public:
    SilentLog()
    {
      Tolvane::Logging::SetOutput(this);
    }

    void Write(Tolvane::Logging::LogLevel, const std::string&) override
    {
    }
  };
}
