// One file into the storage area as import and copy store it: what is stored
// under its uuid is read first, so that the same content is skipped and
// another one is a conflict left as it is; then it is created, and read back
// with verify. Holds the session, which the caller owns; one thread, which
// tries a file that found the database unavailable again before the next.

#pragma once

#include "Batch.h"
#include "PluginSession.h"

#include <string>

namespace OdbcStorageTool
{
  class FileStorer
  {
  public:
    // With dryRun, what would be stored is counted as done, and nothing is created.
    FileStorer(PluginSession& session, bool verify, bool dryRun) :
      session_(session),
      verify_(verify),
      dryRun_(dryRun)
    {
    }

    // name: the file as the notes call it, its path or its uuid
    FileStep Store(ProgressReporter& progress,
                   const std::string& name,
                   const std::string& uuid,
                   const std::string& content,
                   TolvanePluginContentType type);

  private:
    Fate Verify(ProgressReporter& progress,
                const std::string& name,
                const std::string& uuid,
                const std::string& content,
                TolvanePluginContentType type);

    PluginSession& session_;
    bool verify_;
    bool dryRun_;
    // Created by this run, its read-back cut short by an unavailable database:
    // the retry's first read is that read-back, so the file is done, not skipped
    std::string createdUnverified_;
  };

  // The notes of a file, as every command words them: they return its fate.
  Fate ReportConflict(ProgressReporter& progress,
                      const std::string& name,
                      const std::string& why,
                      const std::string& remedy = "");
  Fate ReportFailure(ProgressReporter& progress, const std::string& name, const std::string& why);
  Fate ReportSkipped(ProgressReporter& progress, const std::string& name, const std::string& why);
}
