/*
 * Builds the SQL that creates, fills, empties, lists and checks the table StorageArea. The
 * statements that depend on the product take the dialect as a parameter, and those that match a
 * key or measure a content borrow the expression from StorageAreaReads, so that they agree with
 * the reads.
 */
#include "StorageAreaSql.h"

#include "StorageAreaReads.h"

#include <Core/EmbeddedResources.h>
#include <Core/TolvaneException.h>

#include <boost/algorithm/string/replace.hpp>

namespace TolvaneDatabases
{
  const char* StorageAreaSql::GetBinaryColumnType(Dialect dialect)
  {
    switch (dialect)
    {
      case Dialect_MySQL:
        return "LONGBLOB";

      case Dialect_PostgreSQL:
        return "BYTEA";

      case Dialect_SQLite:
        return "BLOB";

      case Dialect_MSSQL:
        return "VARBINARY(MAX)";

      default:
        throw Tolvane::TolvaneException(Tolvane::ErrorCode_NotImplemented);
    }
  }


  std::string StorageAreaSql::GetCreateStatement(Dialect dialect)
  {
    std::string schema;
    Tolvane::EmbeddedResources::GetFileResource(schema, Tolvane::EmbeddedResources::FileResourceId_StorageAreaSchema);
    // An unsupported dialect throws here, before any statement is returned.
    boost::replace_all(schema, "${BINARY}", GetBinaryColumnType(dialect));
    return schema;
  }


  const char* StorageAreaSql::GetInsertStatement()
  {
    return "INSERT INTO StorageArea(uuid, content, type) VALUES (${uuid}, ${content}, ${type})";
  }


  std::string StorageAreaSql::GetDeleteStatement(Dialect dialect)
  {
    // The condition is the one the reads use, so a removal matches a row the same way a read finds
    // it.
    return "DELETE FROM StorageArea WHERE " + StorageAreaReads::MatchKey(dialect);
  }


  std::string StorageAreaSql::GetListStatement(Dialect dialect)
  {
    return "SELECT uuid, type, coalesce(" + StorageAreaReads::GetContentLength(dialect) +
           ", -1) FROM StorageArea ORDER BY uuid";
  }


  const char* StorageAreaSql::GetCountDamagedStatement()
  {
    // The two bounds are the ends of a signed 32-bit integer.
    return "SELECT COUNT(*) FROM StorageArea WHERE content IS NULL OR type < -2147483648 OR type > 2147483647";
  }
}
