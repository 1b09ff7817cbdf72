// A TCP forwarder on a free loopback port to a server of the test servers
// (socat, in a process group of its own): stopping it is the server going
// away for this test alone, its connections cut and new ones refused, while
// the other tests keep the server. Not thread-safe.

#pragma once

#include <string>

#include <sys/types.h>

namespace ToolTests
{
  class PortForwarder
  {
  public:
    PortForwarder(const std::string& host, const std::string& port);

    // Stops it when running.
    ~PortForwarder();

    PortForwarder(const PortForwarder&) = delete;
    PortForwarder& operator=(const PortForwarder&) = delete;

    const std::string& GetPort() const
    {
      return port_;
    }

    // Listens on the same port again; returns once it accepts connections.
    void Start();

    // Kills the forwarder and every connection it carries, by its process group.
    void Stop();

  private:
    std::string target_;
    std::string port_;
    pid_t group_; // 0 when stopped
  };
}
