/*
 * Makes a test server unreachable or unresponsive and puts it back afterwards. Partition loads
 * nftables rules that drop the packets of the server's port, while Freeze stops processes by
 * signal; the targets come from the TestServers settings or from a PID given by the caller. Each
 * object records what it has done, in cut_ or stopped_, so that its destructor undoes just that.
 */
#include "NetworkFaults.h"

#include "TestServers.h"

#include <csignal>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

namespace TolvaneTestSupport
{
  namespace
  {
    const char* PortKey(Product product)
    {
      switch (product)
      {
        case Product::PostgreSQL:
          return "PG_PORT";
        case Product::MariaDB:
          return "MARIADB_PORT";
        default:
          throw std::runtime_error(std::string("no server to cut off for ") + ToString(product));
      }
    }


    // nft applies a script as one transaction, so a script that fails leaves no half-made table
    // behind.
    ProcessResult RunNft(const std::string& script)
    {
      return RunProcess({ "nft", "-f", "-" }, {}, script);
    }


    // The processes a process started, from the kernel's own list
    std::vector<pid_t> ListChildren(pid_t parent)
    {
      // These are the children of the main thread, whose thread ID equals the PID: 42 gives
      // /proc/42/task/42/children. An unreadable file gives an empty list.
      std::ifstream file("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children");
      std::vector<pid_t> children;
      pid_t child = 0;
      while (file >> child)
      {
        children.push_back(child);
      }
      return children;
    }
  }


  std::string Partition::WhyImpossible()
  {
    try
    {
      const ProcessResult probe = RunNft("add table inet odbc_storage_probe\ndelete table inet odbc_storage_probe\n");
      return (probe.exitCode == 0 ? "" : "nft cannot make a table here: " + probe.standardError);
    }
    catch (const std::exception& e)
    {
      return std::string("nft cannot run here: ") + e.what();
    }
  }


  Partition::Partition(Product product) :
    port_(TestServers::Get().Value(PortKey(product))),
    cut_(false)
  {
    // Set here and not in the initializer list: table_ is declared before port_, so it would be
    // built from a port_ not yet constructed.
    table_ = "odbc_storage_partition_" + port_;
  }


  Partition::~Partition()
  {
    if (cut_)
    {
      try
      {
        Heal();
      }
      catch (const std::exception& e)
      {
        std::cerr << "The partition could not be healed: " << e.what() << std::endl;
      }
    }
  }


  void Partition::Cut()
  {
    // Loopback packets all pass the output hook: both directions are dropped there
    std::ostringstream script;
    // dport matches packets to the server, sport its answers. A drop sends no reset, so clients
    // wait instead of seeing a closed connection.
    script << "add table inet " << table_ << "\n"
           << "add chain inet " << table_ << " output { type filter hook output priority 0; policy accept; }\n"
           << "add rule inet " << table_ << " output tcp dport " << port_ << " drop\n"
           << "add rule inet " << table_ << " output tcp sport " << port_ << " drop\n";
    const ProcessResult result = RunNft(script.str());
    if (result.exitCode != 0)
    {
      throw std::runtime_error("nft could not cut off port " + port_ + ": " + result.standardError);
    }
    cut_ = true;
  }


  void Partition::Heal()
  {
    const ProcessResult result = RunNft("delete table inet " + table_ + "\n");
    if (result.exitCode != 0)
    {
      throw std::runtime_error("nft could not remove table " + table_ + ": " + result.standardError);
    }
    // After a failure cut_ stays true, so the destructor tries again.
    cut_ = false;
  }


  Freeze::Freeze(Product product) :
    server_(static_cast<pid_t>(
        std::stol(TestServers::Get().Value(product == Product::PostgreSQL ? "PG_PID" : "MARIADB_PID")))),
    withChildren_(true)
  {
  }


  Freeze::Freeze(pid_t process) :
    server_(process),
    withChildren_(false)
  {
  }


  Freeze::~Freeze()
  {
    Thaw();
  }


  void Freeze::Stop()
  {
    // The server first, so that it starts no process that would escape
    if (kill(server_, SIGSTOP) != 0)
    {
      throw std::runtime_error("cannot stop process " + std::to_string(server_));
    }
    stopped_.push_back(server_);

    for (pid_t child : (withChildren_ ? ListChildren(server_) : std::vector<pid_t>()))
    {
      // A child may have ended since it was listed; only those that took the signal are kept for
      // Thaw().
      if (kill(child, SIGSTOP) == 0)
      {
        stopped_.push_back(child);
      }
    }
  }


  void Freeze::Thaw()
  {
    for (pid_t pid : stopped_)
    {
      kill(pid, SIGCONT);
    }
    // With the list empty, a second Thaw(), such as the destructor's, signals nothing.
    stopped_.clear();
  }
} // namespace TolvaneTestSupport
