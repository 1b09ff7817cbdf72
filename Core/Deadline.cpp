/*
 * Computes deadlines on the steady clock and keeps one current deadline per thread. A
 * DeadlineScope saves the current one, installs its own and puts the saved one back when
 * destroyed, so scopes nest and must end in reverse order on the thread that opened them.
 */
#include "Deadline.h"

namespace Tolvane
{
  namespace
  {
    // Starts unbounded in each thread; a new thread does not inherit its creator's deadline.
    thread_local Deadline current;
  }


  Deadline::Deadline() :
    bounded_(false),
    seconds_(0)
  {
  }


  Deadline Deadline::After(unsigned int seconds)
  {
    Deadline deadline;
    if (seconds > 0)
    {
      deadline.bounded_ = true;
      deadline.seconds_ = seconds;
      deadline.time_ = Clock::now() + std::chrono::seconds(seconds);
    }
    return deadline;
  }


  bool Deadline::HasPassed() const
  {
    return bounded_ && Clock::now() >= time_;
  }


  Deadline::Clock::duration Deadline::GetRemaining() const
  {
    if (!bounded_)
    {
      return Clock::duration::max();
    }

    // Read once, so the comparison and the subtraction agree and the result cannot be negative.
    const Clock::time_point now = Clock::now();
    return (now >= time_ ? Clock::duration::zero() : time_ - now);
  }


  // The reference follows the thread's variable, so what it shows changes when a scope begins or
  // ends; copy it to keep a value.
  const Deadline& Deadline::Current()
  {
    return current;
  }


  DeadlineScope::DeadlineScope(const Deadline& deadline) :
    previous_(current)
  {
    current = deadline;
  }


  DeadlineScope::~DeadlineScope()
  {
    current = previous_;
  }
}
