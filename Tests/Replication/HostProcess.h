// A substitute host with the real plug-in in a child process of its own: the
// plug-in's state is process-wide, so two hosts of one test are two children.
// Made and waited for by one test thread, before that process starts threads.

#pragma once

#include <Host/PluginHost.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace ReplicationTests
{
  class HostProcess
  {
  public:
    typedef std::function<std::string(TolvaneHost::PluginHost& host)> Body;

    // Forks; the child closes CLOSE_IN_CHILD (the other ends of its pipes), starts
    // the plug-in with the configuration, runs the body and reports what it returns.
    HostProcess(const std::string& configuration, const Body& body, const std::vector<int>& closeInChild = {});

    // Kills the child if it still runs.
    ~HostProcess();

    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // The body's report. Throws when the child failed, or ran past the deadline
    // (it is then killed): a hang fails the test instead of holding it.
    std::string Wait(std::chrono::steady_clock::time_point deadline);

  private:
    pid_t pid_;  // 0 once reaped
    int report_; // read end of the child's report, -1 once read
  };
}
