/*
 * Reads a table's columns, then its primary key, from the ODBC catalog functions into members that
 * later lookups search without the database. Each of the two calls has its own statement, whose
 * rows are walked by one shared loop that hands them to a lambda. A failed catalog call or fetch
 * ends the construction with an exception, while a single field that cannot be read comes out
 * empty or zero.
 */
#include "OdbcTableDescription.h"

#include "OdbcStatement.h"

#include <Core/TolvaneException.h>
#include <Core/Toolbox.h>

#include <cstring>
#include <map>

namespace TolvaneDatabases
{
  namespace
  {
    std::string ReadText(SQLHSTMT statement, SQLUSMALLINT column)
    {
      char buffer[256] = { 0 };
      SQLLEN indicator = 0;
      // A longer value is cut to 255 bytes and the terminator: the driver then answers
      // SQL_SUCCESS_WITH_INFO, which counts as success.
      if (!SQL_SUCCEEDED(SQLGetData(statement, column, SQL_C_CHAR, buffer, sizeof(buffer), &indicator)) ||
          indicator == SQL_NULL_DATA)
      {
        return "";
      }
      return std::string(buffer, strnlen(buffer, sizeof(buffer)));
    }


    int64_t ReadInteger(SQLHSTMT statement, SQLUSMALLINT column)
    {
      SQLBIGINT value = 0;
      SQLLEN indicator = 0;
      if (!SQL_SUCCEEDED(SQLGetData(statement, column, SQL_C_SBIGINT, &value, sizeof(value), &indicator)) ||
          indicator == SQL_NULL_DATA)
      {
        return 0;
      }
      return value;
    }


    // One row after the other, until there is none.
    template <typename ReadRow>
    void ReadRows(OdbcStatement& statement, ReadRow readRow)
    {
      for (;;)
      {
        const SQLRETURN fetched = SQLFetch(statement.GetHandle());
        if (fetched == SQL_NO_DATA)
        {
          return;
        }

        OdbcCalls::Check(fetched, statement.GetSite(), Tolvane::ErrorCode_DatabaseEngine,
                         "Cannot read the catalog of the database:\n");
        readRow(statement.GetHandle());
      }
    }
  }


  OdbcTableDescription::OdbcTableDescription(OdbcDatabase& database,
                                             const std::string& table,
                                             const std::string& schema)
  {
    // MariaDB's driver looks in every database when no catalog is given
    std::string catalog = (database.GetDialect() == Dialect_MySQL ? database.GetCurrentCatalog() : "");
    // A null name means no restriction to the catalog functions, whereas an empty string asks for
    // objects without a catalog. The pointer leads into the local copy, which must stay unchanged
    // until both calls are made.
    SQLCHAR* catalogName = (catalog.empty() ? nullptr : reinterpret_cast<SQLCHAR*>(&catalog[0]));
    const SQLSMALLINT catalogLength = (catalog.empty() ? 0 : SQL_NTS);
    std::string schemaCopy = schema;
    SQLCHAR* schemaName = (schemaCopy.empty() ? nullptr : reinterpret_cast<SQLCHAR*>(&schemaCopy[0]));
    const SQLSMALLINT schemaLength = (schemaCopy.empty() ? 0 : SQL_NTS);
    std::string name = table;

    {
      // The inner scope frees this statement before the next one is allocated, which matters to
      // drivers that allow one open result per connection.
      OdbcStatement statement(database.GetHandle(), database.GetDialect());
      OdbcCalls::Check(SQLColumns(statement.GetHandle(), catalogName, catalogLength, schemaName, schemaLength,
                                  reinterpret_cast<SQLCHAR*>(&name[0]), SQL_NTS, nullptr, 0),
                       statement.GetSite(), Tolvane::ErrorCode_DatabaseEngine, "Cannot list the columns of a table:\n");

      ReadRows(statement,
               [&](SQLHSTMT handle)
               {
                 Column column;
                 // SQLColumns gives name, type code, type name and size in columns 4 to 7. They
                 // are read in rising order, as drivers without SQL_GD_ANY_ORDER require.
                 column.name = ReadText(handle, 4);
                 column.dataType = static_cast<SQLSMALLINT>(ReadInteger(handle, 5));
                 Tolvane::Toolbox::ToLowerCase(column.typeName, ReadText(handle, 6));
                 column.size = ReadInteger(handle, 7);
                 columns_.push_back(column);
               });
    }

    OdbcStatement statement(database.GetHandle(), database.GetDialect());
    OdbcCalls::Check(SQLPrimaryKeys(statement.GetHandle(), catalogName, catalogLength, schemaName, schemaLength,
                                    reinterpret_cast<SQLCHAR*>(&name[0]), SQL_NTS),
                     statement.GetSite(), Tolvane::ErrorCode_DatabaseEngine,
                     "Cannot list the primary key of a table:\n");

    // Sorted by the key sequence number, so the order does not depend on how the rows arrive: 2
    // for b, then 1 for a, gives a, b.
    std::map<int64_t, std::string> keyBySequence;
    ReadRows(statement, [&](SQLHSTMT handle) { keyBySequence[ReadInteger(handle, 5)] = ReadText(handle, 4); });
    for (const auto& column : keyBySequence)
    {
      primaryKey_.push_back(column.second);
    }
  }


  // Takes the first match in catalog order, so of two columns that differ only in case the earlier
  // one wins. The pointer leads into this object's own list and is valid no longer than the
  // object.
  const OdbcTableDescription::Column* OdbcTableDescription::FindColumn(const std::string& name) const
  {
    std::string wanted;
    Tolvane::Toolbox::ToLowerCase(wanted, name);
    for (const Column& column : columns_)
    {
      std::string lower;
      Tolvane::Toolbox::ToLowerCase(lower, column.name);
      if (lower == wanted)
      {
        return &column;
      }
    }
    return nullptr;
  }
}
