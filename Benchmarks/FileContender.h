// What a host does without the plug-in: one file per object in a directory,
// written to a temporary name, flushed with fsync and renamed into place; read
// whole; unlinked. Holds no state but the directory: thread-safe.

#pragma once

#include "IContender.h"

#include <string>

namespace TolvaneBenchmarks
{
  class FileContender : public IContender
  {
  public:
    // Creates the directory when missing
    explicit FileContender(const std::string& directory);

    void Create(const std::string& uuid, const void* content, size_t size) override;

    Buffer Read(const std::string& uuid) override;

    void Remove(const std::string& uuid) override;

  private:
    std::string PathOf(const std::string& uuid) const;

    std::string  directory_;
  };
}
