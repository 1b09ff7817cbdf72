// A loopback port that takes connections and never answers: a server that
// is stuck, or a port that leads to another service, so that a driver waits
// out its connect time-out. One test thread; closed when destroyed.

#pragma once

namespace TolvaneTestSupport
{
  class SilentLoopbackListener
  {
  public:
    SilentLoopbackListener();
    ~SilentLoopbackListener();

    SilentLoopbackListener(const SilentLoopbackListener&) = delete;
    SilentLoopbackListener& operator=(const SilentLoopbackListener&) = delete;

    unsigned int GetPort() const
    {
      return port_;
    }

    // Whether a client's connection waits in the backlog, never to be answered.
    bool HasWaitingClient() const;

  private:
    int socket_;
    unsigned int port_;
  };
} // namespace TolvaneTestSupport
