// The bare ODBC driver on several connections, one per thread that uses it at
// once: each call takes a free connection and gives it back. Owns the
// connections; thread-safe for as many threads as it has connections.

#pragma once

#include "OdbcContender.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace TolvaneBenchmarks
{
  class OdbcPoolContender : public IContender
  {
  public:
    OdbcPoolContender(const std::string& connectionString, size_t connections);

    void Create(const std::string& uuid, const void* content, size_t size) override;

    Buffer Read(const std::string& uuid) override;

    void Remove(const std::string& uuid) override;

  private:
    // A free connection for one call; throws when more threads than connections call at once
    class Borrowed
    {
    public:
      explicit Borrowed(OdbcPoolContender& pool);
      ~Borrowed();
      Borrowed(const Borrowed&) = delete;
      Borrowed& operator=(const Borrowed&) = delete;

      OdbcContender& Get() const
      {
        return connection_;
      }

    private:
      OdbcPoolContender& pool_;
      OdbcContender& connection_;
    };

    OdbcContender& Take();

    std::vector<std::unique_ptr<OdbcContender>> connections_;
    std::mutex mutex_; // guards free_
    std::vector<OdbcContender*> free_;
  };
} // namespace TolvaneBenchmarks
