// Files of the local disk as odbc-storage-tool reads and writes them. Every
// failure throws ToolError naming the path and the system's reason; a full
// disk throws NoSpaceLeft, after which no other file can be written either.

#pragma once

#include "ToolError.h"

#include <string>

#include <sys/types.h>

namespace OdbcStorageTool
{
  // No space left on the device, or the user's quota of it used up.
  class NoSpaceLeft : public ToolError
  {
  public:
    explicit NoSpaceLeft(const std::string& message) :
      ToolError(message)
    {
    }
  };

  // "-": standard input, or standard output, where a path names a file.
  constexpr char STANDARD_STREAM[] = "-";

  // "standard input" for STANDARD_STREAM, else the path.
  std::string DescribeSource(const std::string& path);

  // Any readable source to its end: a regular file, a pipe, a FIFO, a
  // process substitution, or standard input for STANDARD_STREAM.
  std::string ReadWholeFile(const std::string& path);

  // What a command may do to what is at the path it writes to
  struct OutputRules
  {
    bool force = false;          // replace a regular file that is not writable
    bool followSymlink = true;   // else a symbolic link is refused
    bool writeIntoDevice = true; // a character device or a pipe; else refused
    mode_t newFileMode = 0600;   // of a file that did not exist
  };

  // Where content would go, before anything is written.
  struct OutputTarget
  {
    enum class Kind
    {
      Absent,      // created
      RegularFile, // replaced, keeping its mode
      Device,      // written into as it is
      Refused
    };

    Kind kind = Kind::Absent;
    std::string path;    // the symbolic link's target when one was followed
    mode_t mode = 0;     // of the regular file
    std::string refusal; // for Refused: "Cannot write to PATH: it is a directory, left as it is"
  };

  OutputTarget InspectOutput(const std::string& path, const OutputRules& rules);

  // A regular file is written under a temporary name beside it, flushed to
  // disk, then renamed: a failure never leaves a partial file under its name,
  // and what was there is never replaced by anything but a whole file.
  void WriteOutput(const OutputTarget& target, const std::string& content, const OutputRules& rules);
}
