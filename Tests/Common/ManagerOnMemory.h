// A database manager on a memory back-end, with the log captured. On
// destruction it closes the manager and checks that no object outlived the
// one it belongs to.

#pragma once

#include "MemoryDatabase.h"
#include <LogRecorder.h>

#include <Framework/Common/DatabaseManager.h>

#include <gtest/gtest.h>

namespace TolvaneDatabases
{
  struct ManagerOnMemory
  {
    MemoryBackend backend;
    TolvaneTestSupport::LogRecorder log;
    std::unique_ptr<DatabaseManager> manager;

    ManagerOnMemory() :
      manager(new DatabaseManager(backend.CreateFactory()))
    {
    }

    ~ManagerOnMemory()
    {
      manager.reset();
      EXPECT_EQ(std::vector<std::string>(), backend.GetViolations());
    }

    // Events and log entries from now on
    void Forget()
    {
      backend.ClearEvents();
      log.Clear();
    }
  };
}
