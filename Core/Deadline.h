// The moment by which a host call must be answered, on the steady clock, or
// none. A value type. The deadline of the call a thread is answering is kept
// per thread for the scope of the call, so that the layers that wait (for a
// connection, to connect, for the server) bound their waits by it.

#pragma once

#include <algorithm>
#include <chrono>

namespace Tolvane
{
  class Deadline
  {
  public:
    typedef std::chrono::steady_clock Clock;

    // Unbounded.
    Deadline();

    // Unbounded when seconds is 0.
    static Deadline After(unsigned int seconds);

    bool IsBounded() const
    {
      return bounded_;
    }

    bool HasPassed() const;

    // Zero once passed; Clock::duration::max() when unbounded.
    Clock::duration GetRemaining() const;

    // Meaningful only when bounded.
    Clock::time_point GetTime() const
    {
      return time_;
    }

    // The seconds given to After(), 0 when unbounded; for messages.
    unsigned int GetSeconds() const
    {
      return seconds_;
    }

    // How long one wait on the network may take before the driver gives up:
    // half the bound, so that a call that waited for a connection until
    // then still answers within its bound. 0 when unbounded.
    static unsigned int GetNetworkWaitSeconds(unsigned int boundSeconds)
    {
      return (boundSeconds == 0 ? 0 : std::max(1u, boundSeconds / 2));
    }

    // How long one connection attempt may wait for the server: the connect
    // time-out, or the bound when smaller. Never unbounded: a server that
    // accepts and never answers would hold the attempt for ever.
    static unsigned int GetConnectWaitSeconds(unsigned int boundSeconds)
    {
      return (boundSeconds == 0 ? CONNECT_TIMEOUT_SECONDS : std::min(boundSeconds, CONNECT_TIMEOUT_SECONDS));
    }

    // The moment by which a wait for a connection must end: the network
    // wait, and a second for the driver to notice, before the deadline.
    Clock::time_point GetQueueTime() const
    {
      return time_ - std::chrono::seconds(GetNetworkWaitSeconds(seconds_) + 1);
    }

    // The deadline of the host call that the calling thread answers; unbounded outside one.
    static const Deadline& Current();

  private:
    // A server that answers at all does within a second or two, even loaded;
    // an attempt that fails by it leaves room in the bound for the next
    static constexpr unsigned int CONNECT_TIMEOUT_SECONDS = 10;

    bool bounded_;
    unsigned int seconds_;
    Clock::time_point time_;
  };


  // Makes a deadline the calling thread's current one until destroyed.
  class DeadlineScope
  {
  public:
    explicit DeadlineScope(const Deadline& deadline);
    ~DeadlineScope();

    DeadlineScope(const DeadlineScope&) = delete;
    DeadlineScope& operator=(const DeadlineScope&) = delete;

  private:
    Deadline previous_;
  };
}
