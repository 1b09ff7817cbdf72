#include "StorageAreaTable.h"

#include <Core/EmbeddedResources.h>
#include <Core/Logging.h>
#include <Core/TolvaneException.h>
#include <Core/Toolbox.h>
#include <Framework/Odbc/OdbcTableDescription.h>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/replace.hpp>

#include <memory>
#include <vector>

namespace TolvaneDatabases
{
  namespace
  {
    // The longest uuid that every product's column takes
    const int64_t UUID_COLUMN_SIZE = 64;

    // The largest statement MySQL accepts (max_allowed_packet): only a LONGBLOB holds it
    const int64_t MYSQL_LARGEST_CONTENT = 1024 * 1024 * 1024;


    const char* GetBinaryColumnType(Dialect dialect)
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


    // The name the statements' unquoted StorageArea reaches in the catalog
    std::string GetCatalogName(Dialect dialect)
    {
      return (dialect == Dialect_PostgreSQL ? "storagearea" : "StorageArea");
    }


    bool IsText(SQLSMALLINT type)
    {
      return (type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_LONGVARCHAR || type == SQL_WCHAR ||
              type == SQL_WVARCHAR || type == SQL_WLONGVARCHAR);
    }


    bool IsBinary(SQLSMALLINT type)
    {
      return (type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY);
    }


    std::string Describe(const OdbcTableDescription::Column& column)
    {
      return "column " + column.name + " is " + boost::algorithm::to_upper_copy(column.typeName) +
             (column.size > 0 ? "(" + std::to_string(column.size) + ")" : "");
    }


    // Empty when the column suits, else what differs.
    std::string CheckUuid(const OdbcTableDescription::Column& column, Dialect dialect)
    {
      // SQLite keeps a text of any length whatever the declared size
      if (!IsText(column.dataType) || (dialect != Dialect_SQLite && column.size > 0 && column.size < UUID_COLUMN_SIZE))
      {
        return Describe(column) + ", not a text of at least " + std::to_string(UUID_COLUMN_SIZE) + " characters";
      }
      return "";
    }


    std::string CheckContent(const OdbcTableDescription::Column& column, Dialect dialect)
    {
      if (!IsBinary(column.dataType))
      {
        return Describe(column) + ", not a binary type";
      }
      else if (dialect == Dialect_MySQL && column.size < MYSQL_LARGEST_CONTENT)
      {
        return Describe(column) + ", too small for the files of 1 GiB that the server may take";
      }
      return "";
    }


    std::string CheckType(const OdbcTableDescription::Column& column)
    {
      if (column.dataType != SQL_INTEGER && column.dataType != SQL_BIGINT)
      {
        return Describe(column) + ", not an integer of 32 bits or more";
      }
      return "";
    }


    std::string CheckKey(const OdbcTableDescription& table)
    {
      std::string key = boost::algorithm::join(table.GetPrimaryKey(), ", ");
      std::string lower;
      Tolvane::Toolbox::ToLowerCase(lower, key);
      if (lower == "uuid")
      {
        return "";
      }
      // Without it a second file under a uuid is stored, and one removal deletes both
      return (key.empty() ? "no primary key" : "the primary key is (" + key + ")") +
             std::string(", where the uuid alone must be the key");
    }


    // A partitioned table without a key is judged by its partitions (foreign ones forbid a key)
    std::string CheckKeyOrPartitions(const OdbcTableDescription& table, const StorageAreaPartitions& partitions)
    {
      return (partitions.IsPartitioned() && table.GetPrimaryKey().empty() ? "" : CheckKey(table));
    }


    std::vector<std::string>
    FindDifferences(const OdbcTableDescription& table, Dialect dialect, const StorageAreaPartitions& partitions)
    {
      std::vector<std::string> differences;
      const auto add = [&](const std::string& difference)
      {
        if (!difference.empty())
        {
          differences.push_back(difference);
        }
      };

      const OdbcTableDescription::Column* uuid = table.FindColumn("uuid");
      const OdbcTableDescription::Column* content = table.FindColumn("content");
      const OdbcTableDescription::Column* type = table.FindColumn("type");
      add(uuid == nullptr ? "no column uuid" : CheckUuid(*uuid, dialect));
      add(content == nullptr ? "no column content" : CheckContent(*content, dialect));
      add(type == nullptr ? "no column type" : CheckType(*type));
      add(CheckKeyOrPartitions(table, partitions));
      add(partitions.FindDifference(!table.GetPrimaryKey().empty()));
      return differences;
    }
  }


  std::string StorageAreaTable::GetCreateStatement(Dialect dialect)
  {
    std::string schema;
    Tolvane::EmbeddedResources::GetFileResource(schema, Tolvane::EmbeddedResources::FileResourceId_StorageAreaSchema);
    boost::replace_all(schema, "${BINARY}", GetBinaryColumnType(dialect));
    return schema;
  }


  void StorageAreaTable::CheckRemotePartitions(DatabaseManager& manager)
  {
    try
    {
      StorageAreaPartitions::ProbeEveryPartition(manager);
    }
    catch (Tolvane::TolvaneException& e)
    {
      if (e.GetErrorCode() == Tolvane::ErrorCode_DatabaseUnavailable)
      {
        LOG(WARNING) << "Cannot reach every server of the partitions of the table StorageArea, using it as it is";
        return;
      }

      const char refused[] =
          "the table of one of its partitions on another server refused the statements' columns (the error above)";
      throw Tolvane::TolvaneException(
          Tolvane::ErrorCode_DatabaseEngine,
          std::string("The existing table StorageArea cannot serve as the storage area: ") + refused, true);
    }
  }


  void StorageAreaTable::CheckExisting(OdbcDatabase& database, const StorageAreaPartitions& partitions)
  {
    std::unique_ptr<OdbcTableDescription> described;
    try
    {
      described = std::make_unique<OdbcTableDescription>(database, GetCatalogName(database.GetDialect()));
    }
    catch (Tolvane::TolvaneException& e)
    {
      // MariaDB's catalog queries were seen to fail on the server's temporary
      // files under load: the table then serves as before, unchecked
      if (e.GetErrorCode() != Tolvane::ErrorCode_DatabaseEngine)
      {
        throw;
      }

      LOG(WARNING) << "Cannot check the columns of the existing table StorageArea (the error above), using it as it is";
      return;
    }

    const OdbcTableDescription& table = *described;
    std::vector<std::string> differences;
    if (table.GetColumns().empty())
    {
      // Listed in lower case, the table exists under a name the statements do not reach
      differences.push_back("the statements reach " + GetCatalogName(database.GetDialect()) +
                            ", while the table's name differs in letter case (created with quotes?)");
    }
    else
    {
      differences = FindDifferences(table, database.GetDialect(), partitions);
    }

    if (!differences.empty())
    {
      throw Tolvane::TolvaneException(Tolvane::ErrorCode_DatabaseEngine,
                                      "The existing table StorageArea cannot serve as the storage area: " +
                                          boost::algorithm::join(differences, "; ") +
                                          ". Expected, as the plug-in creates it:\n" +
                                          GetCreateStatement(database.GetDialect()),
                                      true);
    }
  }
}
