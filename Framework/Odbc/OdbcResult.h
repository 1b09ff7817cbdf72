// The rows of an executed ODBC statement, fetched one at a time on demand,
// each column read as the value its ODBC type, type name and dialect call for.
// The columns from the first binary or text one on are read when asked for, so
// that a content can go straight into its final memory (ReadContent,
// ReadEncodedContent).
// Does not own the statement, which outlives it; one thread at a time.

#pragma once

#include "OdbcStatement.h"

#include <Framework/Common/IResult.h>

#include <memory>
#include <vector>

namespace TolvaneDatabases
{
  class OdbcResult : public IResult
  {
  public:
    enum ColumnKind
    {
      ColumnKind_Integer32,
      ColumnKind_Integer64,
      ColumnKind_Text,
      ColumnKind_DecimalText,
      ColumnKind_Binary,
      ColumnKind_Unknown
    };

    // How a column of this ODBC type and lower-case type name is read.
    static ColumnKind ClassifyColumn(SQLLEN type, const std::string& typeName, Dialect dialect);

    explicit OdbcResult(OdbcStatement& statement);

    OdbcResult(const OdbcResult&) = delete;
    OdbcResult& operator=(const OdbcResult&) = delete;

    ~OdbcResult() override;

    // Expected types are ignored: the column description decides.
    void SetExpectedType(size_t field, ValueType type) override;

    bool IsDone() const override;

    void Next() override;

    size_t GetFieldsCount() const override
    {
      return types_.size();
    }

    const IValue& GetField(size_t index) const override;

    bool ReadContent(size_t index, IContentTarget& target) override;

    void ReadEncodedContent(size_t index, ContentForm form, uint64_t length, IContentTarget& target) override;

  private:
    void LoadFirst();

    std::unique_ptr<IValue> ReadValue(size_t index);

    // Reads the columns of the current row that are still unread, up to before the given one.
    void ReadColumnsBefore(size_t end);

    // Whether the given column is unread and binary (text, if asked); then the columns before it are read.
    bool ComesUnread(size_t index, bool text);

    // A call without room tells the length: the value goes straight into the
    // target's memory. False for an SQL NULL, with nothing reserved.
    bool ReadBinaryInto(size_t index, IContentTarget& target);

    // Where the driver does not tell the length: pieces joined once.
    void ReadPiecesInto(size_t index, IContentTarget& target);

    std::unique_ptr<IValue> ReadInteger32(size_t index);

    std::unique_ptr<IValue> ReadInteger64(size_t index);

    // Pieces of 1 MiB joined once at the end; an SQL NULL reads as empty
    std::string ReadText(size_t index);

    // The text's length from a call without room, then pieces decoded straight into the target's memory
    void DecodeTextInto(size_t index, ContentForm form, uint64_t length, IContentTarget& target);

    // After a failed SQLGetData of a text or a binary, on any of its pieces
    [[noreturn]] void FailReading() const;


    OdbcStatement& statement_;
    Dialect dialect_;
    bool first_; // no fetch has completed yet
    bool done_;
    std::vector<SQLLEN> types_;
    std::vector<std::string> typeNames_;          // lower case
    std::vector<std::unique_ptr<IValue>> values_; // of the current row; null before the first fetch
    size_t unread_; // the first column of the current row that the driver has not been asked for
  };
}
