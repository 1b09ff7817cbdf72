// The place in the source where a statement is written: the key of the
// statement cache. Build it with STATEMENT_FROM_HERE at the call site.

#pragma once

#include <cstring>

namespace TolvaneDatabases
{
  class StatementLocation
  {
  public:
    // file must live as long as the program (a string constant)
    StatementLocation(const char* file, int line) :
      file_(file),
      line_(line)
    {
    }

    const char* GetFile() const
    {
      return file_;
    }

    int GetLine() const
    {
      return line_;
    }

    bool operator<(const StatementLocation& other) const
    {
      return (line_ != other.line_ ? line_ < other.line_ : strcmp(file_, other.file_) < 0);
    }

  private:
    const char* file_;
    int line_;
  };
}

#define STATEMENT_FROM_HERE ::TolvaneDatabases::StatementLocation(__FILE__, __LINE__)
