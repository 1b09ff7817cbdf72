// The largest file that a product stores and gives back whole through its
// driver, known once connected; a larger content is refused before anything
// is sent, with a permanent error that names the limit. A value; no lock.

#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace TolvaneDatabases
{
  class OdbcContentLimit
  {
  public:
    // No limit of the plug-in's own: the product decides.
    OdbcContentLimit() :
      maximumSize_(std::numeric_limits<uint64_t>::max())
    {
    }

    // The reason completes "larger than ", e.g. "the server's max_allowed_packet".
    OdbcContentLimit(uint64_t maximumSize, const std::string& reason) :
      maximumSize_(maximumSize),
      reason_(reason)
    {
    }

    uint64_t GetMaximumSize() const
    {
      return maximumSize_;
    }

    // What sets the limit, e.g. "the server's max_allowed_packet, less 1 KiB"; empty without a limit.
    const std::string& GetReason() const
    {
      return reason_;
    }

    // Throws ErrorCode_ParameterOutOfRange, logged, for a larger size.
    void Check(uint64_t size) const;

  private:
    uint64_t maximumSize_;
    std::string reason_;
  };
}
