// The statements that read the table's content on each product, in one place,
// the size above which a whole read goes in slices that the server cuts, and
// the text form in which the product's driver hands out a content faster than
// as binary, up to a size. A value built from the dialect; any thread.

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
    // and the content in GetTextForm() when the length is at most
    // GetSmallContentThreshold() (else NULL).
    const std::string& GetSelectLengthAndSmallContent() const
    {
      return selectLengthAndSmallContent_;
    }

    // Whether a whole read begins with GetSelectLengthAndSmallContent(); else it is GetSelectContent().
    bool ReadsSmallContentFirst() const
    {
      return smallContentThreshold_ != UINT64_MAX;
    }

    uint64_t GetSmallContentThreshold() const
    {
      return smallContentThreshold_;
    }

    // One column, the length.
    const std::string& GetSelectLength() const
    {
      return selectLength_;
    }

    // One column, the whole content, binary.
    const std::string& GetSelectContent() const
    {
      return selectContent_;
    }

    // One column: ${length} bytes from the 1-based ${start}, in GetTextForm().
    const std::string& GetSelectSlice() const
    {
      return selectSlice_;
    }

    // Columns: the length, and ${length} bytes from the 1-based ${start} in
    // GetFormOf(${length}): the text differs by the length only where
    // PreparesComputedColumnsPerRead().
    const std::string& GetSelectLengthAndSlice(uint64_t length) const
    {
      return (length <= textThreshold_ ? selectLengthAndSlice_ : selectLengthAndBinarySlice_);
    }

    // In which the product's driver hands out a content faster than as
    // binary (ContentForm_Binary where none is); the form of the small
    // contents, the slices, and the ranges up to the threshold of GetFormOf().
    ContentForm GetTextForm() const
    {
      return textForm_;
    }

    // The form of a range of this length.
    ContentForm GetFormOf(uint64_t length) const
    {
      return (length <= textThreshold_ ? textForm_ : ContentForm_Binary);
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

    // Whether a statement of computed columns (a length, a slice, a text form)
    // is prepared for each read: SQLite's driver types a computed column once,
    // by the first row the statement returns (text when there is none), so
    // that a first read of a missing file would leave every later read of its
    // kind on the connection unreadable.
    bool PreparesComputedColumnsPerRead() const
    {
      return computedPerRead_;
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
    std::string selectLengthAndBinarySlice_;
    uint64_t smallContentThreshold_;
    uint64_t sliceThreshold_;
    uint64_t sliceSize_;
    uint64_t largestWholeRead_;
    ContentForm textForm_;
    uint64_t textThreshold_; // where GetFormOf() turns binary
    bool computedPerRead_;
  };
}
