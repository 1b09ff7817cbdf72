// The rows of an executed ODBC statement, fetched one at a time on demand,
// each column read as the value its ODBC type, type name and dialect call for.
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

  private:
    void LoadFirst();

    std::unique_ptr<IValue> ReadValue(size_t index);

    std::unique_ptr<IValue> ReadInteger32(size_t index);

    std::unique_ptr<IValue> ReadInteger64(size_t index);

    // Pieces of 1 MiB, written into the final string when the driver
    // announces a binary's length, else joined once at the end; an SQL NULL reads as empty
    std::string ReadString(size_t index, bool binary);

    // After a failed SQLGetData of a text or a binary, on any of its pieces
    [[noreturn]] void FailReading() const;

    std::string ReadBinaryOfKnownLength(size_t index, const char* firstPiece, size_t length);

    OdbcStatement& statement_;
    Dialect dialect_;
    bool first_; // no fetch has completed yet
    bool done_;
    std::vector<SQLLEN> types_;
    std::vector<std::string> typeNames_;          // lower case
    std::vector<std::unique_ptr<IValue>> values_; // of the current row; null before the first fetch
  };
}
