// Linked into the test programs whose tests share process-wide state (the
// plug-in's host context, the logging facility): run whole, a second test would
// see what the first left and fail for no fault of the code. ctest runs each
// test in a process of its own; run directly, such a program refuses every
// test after the first and says how to run it.

#include <gtest/gtest.h>

namespace
{
  class OneTestPerProcess : public testing::EmptyTestEventListener
  {
  public:
    void OnTestStart(const testing::TestInfo& test) override
    {
      if (started_++ > 0)
      {
        ADD_FAILURE() << "This program runs one test per process, since its tests share process-wide state: "
                      << "run it with ctest, or one test at a time, e.g. --gtest_filter=" << test.test_suite_name()
                      << "." << test.name();
      }
    }

  private:
    unsigned int started_ = 0;
  };


  const bool installed = []
  {
    testing::UnitTest::GetInstance()->listeners().Append(new OneTestPerProcess); // the listeners own it
    return true;
  }();
} // namespace
