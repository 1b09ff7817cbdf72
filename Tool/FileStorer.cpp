#include "FileStorer.h"

#include <Host/ErrorCodes.h>

namespace OdbcStorageTool
{
  namespace
  {
    bool IsUnavailable(const Outcome& outcome)
    {
      return outcome.code == TolvaneHost::ERROR_CODE_DATABASE_UNAVAILABLE;
    }


    // The fate of a stored file by what reading it back gave, the database answering
    Fate
    JudgeReadBack(ProgressReporter& progress, const std::string& name, const Outcome& read, const std::string& content)
    {
      if (read.code != 0)
      {
        return ReportFailure(progress, name, ExplainFailure("Reading it back", read));
      }
      else if (read.content != content)
      {
        return ReportFailure(progress, name,
                             "the " + FormatBytes(read.content.size()) + " read back differ from the file");
      }
      return Fate::Done;
    }


    // The fate of a file by what is stored under its uuid with its type, found there
    Fate JudgeStored(ProgressReporter& progress,
                     const std::string& name,
                     const std::string& uuid,
                     const Outcome& stored,
                     const std::string& content)
    {
      if (stored.code == 0 && stored.content == content)
      {
        return ReportSkipped(progress, name, "already stored, with the same size and content");
      }
      else if (stored.code == 0)
      {
        return ReportConflict(progress, name,
                              "another content is stored under uuid " + uuid + " (" +
                                  FormatBytes(stored.content.size()) + " stored, " + FormatBytes(content.size()) +
                                  " in the file)");
      }
      else if (stored.code == TolvaneHost::ERROR_CODE_UNKNOWN_RESOURCE)
      {
        // The key is the uuid alone, and nothing is stored under it with this type
        return ReportConflict(progress, name, "uuid " + uuid + " is stored already under another content type");
      }
      return ReportFailure(progress, name, ExplainFailure("Reading what is stored", stored));
    }
  }


  Fate
  ReportConflict(ProgressReporter& progress, const std::string& name, const std::string& why, const std::string& remedy)
  {
    progress.Failure(DescribeConflict(name, why, remedy));
    return Fate::Conflict;
  }


  Fate ReportFailure(ProgressReporter& progress, const std::string& name, const std::string& why)
  {
    progress.Failure(DescribeFailure(name, why));
    return Fate::Failed;
  }


  // Counted in the summary; one a line only when asked, so that a rerun's failures stand out
  Fate ReportSkipped(ProgressReporter& progress, const std::string& name, const std::string& why)
  {
    progress.Detail(DescribeSkipped(name, why));
    return Fate::Skipped;
  }


  FileStep FileStorer::Store(ProgressReporter& progress,
                             const std::string& name,
                             const std::string& uuid,
                             const std::string& content,
                             TolvanePluginContentType type)
  {
    const FileStep unavailable = Unavailable(session_.GetConfiguration());

    // A rerun then sends nothing that is there
    const Outcome stored = session_.Read(uuid, type);
    if (IsUnavailable(stored))
    {
      return unavailable;
    }

    const bool createdHere = (uuid == createdUnverified_);
    createdUnverified_.clear();
    if (createdHere)
    {
      // This read is the read-back the unavailable database cut short
      return { JudgeReadBack(progress, name, stored, content), content.size() };
    }
    else if (stored.code != TolvaneHost::ERROR_CODE_UNKNOWN_RESOURCE)
    {
      return { JudgeStored(progress, name, uuid, stored, content), content.size() };
    }

    if (dryRun_)
    {
      progress.Detail(DescribeWouldDo("store", name));
      return { Fate::Done, content.size() };
    }

    const Outcome created = session_.Create(uuid, content, type);
    if (IsUnavailable(created))
    {
      return unavailable;
    }
    else if (created.code == 0 && verify_)
    {
      const Fate verified = Verify(progress, name, uuid, content, type);
      if (verified == Fate::Unavailable)
      {
        createdUnverified_ = uuid;
        return unavailable;
      }
      return { verified, content.size() };
    }
    else if (created.code == 0)
    {
      return { Fate::Done, content.size() };
    }
    else if (ReportsIntegrityViolation(created.log))
    {
      // Stored since the read (by another copy, or the server): judged as a rerun judges it
      const Outcome storedMeanwhile = session_.Read(uuid, type);
      if (IsUnavailable(storedMeanwhile))
      {
        return unavailable;
      }
      return { JudgeStored(progress, name, uuid, storedMeanwhile, content), content.size() };
    }
    return { ReportFailure(progress, name, ExplainFailure("Storing", created)), content.size() };
  }


  Fate FileStorer::Verify(ProgressReporter& progress,
                          const std::string& name,
                          const std::string& uuid,
                          const std::string& content,
                          TolvanePluginContentType type)
  {
    const Outcome read = session_.Read(uuid, type);
    return IsUnavailable(read) ? Fate::Unavailable : JudgeReadBack(progress, name, read, content);
  }
}
