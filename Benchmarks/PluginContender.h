// The plug-in as the server uses it: loaded into the substitute host with a
// configuration that enables the ODBC storage area, then driven through the
// storage callbacks it registered (create, read whole into a host buffer,
// read a range, remove). Owns the host and, through it, the plug-in; thread-safe, as the
// plug-in is.

#pragma once

#include "IContender.h"

#include <Host/PluginHost.h>

#include <cstddef>
#include <optional>
#include <string>

namespace TolvaneBenchmarks
{
  class PluginContender : public IContender
  {
  public:
    // Throws with the plug-in's error log when it does not start. The
    // operation time-out is the plug-in's default unless given. Two contenders
    // in one process each need an instance of their own.
    PluginContender(const std::string& pluginPath,
                    const std::string& connectionString,
                    unsigned int poolSize = 1,
                    std::optional<unsigned int> operationTimeout = std::nullopt,
                    TolvaneHost::Instance instance = TolvaneHost::Instance::Shared);

    void Create(const std::string& uuid, const void* content, size_t size) override;

    // The host buffer itself, taken back by the host when the buffer is released
    Buffer Read(const std::string& uuid) override;

    void Remove(const std::string& uuid) override;

    // length bytes from start, into a buffer the size of the range as the host hands it
    Buffer ReadRange(const std::string& uuid, uint64_t start, uint64_t length);

    // How many of the lines logged since the last call begin with this text
    size_t CountNewLogLines(const std::string& start);

  private:
    void Check(TolvanePluginErrorCode code, const std::string& what, const std::string& uuid);

    TolvaneHost::PluginHost host_;
    TolvaneHost::StorageRegistration registration_;
  };
} // namespace TolvaneBenchmarks
