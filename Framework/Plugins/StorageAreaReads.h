// The statements that read the table's content on each product, in one place,
// and the size above which a whole read goes in slices that the server cuts.
// A value built from the dialect; any thread.

#pragma once

#include <Framework/Common/DatabaseManager.h>
#include <Framework/Common/DatabasesEnumerations.h>

#include <cstdint>
#include <string>

namespace TolvaneDatabases
{
  class StorageAreaReads
  {
  public:
    explicit StorageAreaReads(Dialect dialect);

    // The condition that selects one file by ${uuid} and ${type}: a uuid
    // matches only itself, byte for byte, on every product. On MySQL also by
    // ${asciiUuid}: the uuid when it is ASCII, else NULL (DeclareMatchKey()).
    static std::string MatchKey(Dialect dialect);

    // Declares and sets ${uuid} and ${type}.
    static void
    DeclareKey(DatabaseManager::StatementBase& statement, Dictionary& args, const std::string& uuid, int64_t type);

    // Declares and sets the parameters of MatchKey().
    static void DeclareMatchKey(Dialect dialect,
                                DatabaseManager::StatementBase& statement,
                                Dictionary& args,
                                const std::string& uuid,
                                int64_t type);

    // The length in bytes of the column content, as every read counts it; NULL for a NULL.
    static std::string GetContentLength(Dialect dialect);

    // Columns: the length, 1 when the product stores the value compressed (else 0),
    // and the content when the length is at most GetSliceThreshold() (else NULL).
    const std::string& GetSelectLengthAndSmallContent() const
    {
      return selectLengthAndSmallContent_;
    }

    // One column, the length.
    const std::string& GetSelectLength() const
    {
      return selectLength_;
    }

    // One column, the whole content.
    const std::string& GetSelectContent() const
    {
      return selectContent_;
    }

    // One column: ${length} bytes from the 1-based ${start}.
    const std::string& GetSelectSlice() const
    {
      return selectSlice_;
    }

    // Columns: the length, and ${length} bytes from the 1-based ${start}.
    const std::string& GetSelectLengthAndSlice() const
    {
      return selectLengthAndSlice_;
    }

    // Files above it are read in slices; the largest value where none are.
    uint64_t GetSliceThreshold() const
    {
      return sliceThreshold_;
    }

    uint64_t GetSliceSize() const
    {
      return sliceSize_;
    }

    // A compressed value up to this length is read whole: slicing it decompresses it again for every slice.
    uint64_t GetLargestWholeRead() const
    {
      return largestWholeRead_;
    }

    // Whether a range's statement is prepared for each read: SQLite's driver
    // types a computed column once, by the first row the statement returns
    // (text when there is none), so that a first read of a missing file would
    // leave every later range on the connection unreadable.
    bool PreparesRangePerRead() const
    {
      return rangePerRead_;
    }

    // Whether a whole read may go in slices at all.
    bool Slices() const
    {
      return sliceThreshold_ != UINT64_MAX;
    }

  private:
    std::string selectLength_;
    std::string selectLengthAndSmallContent_;
    std::string selectContent_;
    std::string selectSlice_;
    std::string selectLengthAndSlice_;
    uint64_t sliceThreshold_;
    uint64_t sliceSize_;
    uint64_t largestWholeRead_;
    bool rangePerRead_;
  };
}
