// The columns and the primary key of one table, as the driver's catalog
// functions give them, read once when constructed. A value; the connection is
// only used by the constructor, by the thread that holds it.

#pragma once

#include "OdbcDatabase.h"

#include <cstdint>
#include <string>
#include <vector>

namespace TolvaneDatabases
{
  class OdbcTableDescription
  {
  public:
    struct Column
    {
      std::string name;     // as the catalog writes it
      SQLSMALLINT dataType; // SQL_VARCHAR, SQL_LONGVARBINARY...
      std::string typeName; // the product's own, e.g. "mediumblob"
      int64_t size;         // characters or bytes; 0 when the driver does not tell
    };

    // The table is named as the catalog has it (letter case matters where the
    // product keeps it), in the schema given or else the driver's default one;
    // a table that does not exist has no columns. A failed catalog call throws
    // ErrorCode_DatabaseEngine, logged with the driver's diagnostics, or the
    // conflict or lost link it was.
    OdbcTableDescription(OdbcDatabase& database, const std::string& table, const std::string& schema = "");

    const std::vector<Column>& GetColumns() const
    {
      return columns_;
    }

    // Null when there is no such column, compared without letter case.
    const Column* FindColumn(const std::string& name) const;

    // The columns of the primary key in their order; empty without one.
    const std::vector<std::string>& GetPrimaryKey() const
    {
      return primaryKey_;
    }

  private:
    std::vector<Column> columns_;
    std::vector<std::string> primaryKey_;
  };
}
