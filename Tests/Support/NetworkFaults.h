// Real network faults on the test server of one product, as the settings of
// the test servers name it: every packet to and from its port dropped by
// nftables rules in a table of their own (a partition), or its processes
// stopped by PID (a frozen server, or one of its sessions). Each fault is
// undone by Heal() or Thaw(), or when its object goes. One test thread.

#pragma once

#include "Product.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace TolvaneTestSupport
{
  class Partition
  {
  public:
    // Empty when rules can be made here, else why not (no nft, no right to use it).
    static std::string WhyImpossible();

    explicit Partition(Product product);
    ~Partition();

    Partition(const Partition&) = delete;
    Partition& operator=(const Partition&) = delete;

    // Every packet of the server's port is dropped from now on.
    void Cut();

    // The table is removed; nothing is dropped any longer.
    void Heal();

  private:
    std::string table_;
    std::string port_;
    bool cut_;
  };


  class Freeze
  {
  public:
    // The server's processes.
    explicit Freeze(Product product);

    // One process of a server, such as the one of a session, found by the server's own list.
    explicit Freeze(pid_t process);

    ~Freeze();

    Freeze(const Freeze&) = delete;
    Freeze& operator=(const Freeze&) = delete;

    // SIGSTOP to the process, and for a PostgreSQL server to its sessions' processes.
    void Stop();

    // SIGCONT to the same processes.
    void Thaw();

  private:
    pid_t server_;
    bool withChildren_;
    std::vector<pid_t> stopped_;
  };
} // namespace TolvaneTestSupport
