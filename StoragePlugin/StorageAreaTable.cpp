#include "StorageAreaTable.h"

#include <Core/Logging.h>
#include <Core/TolvaneException.h>
#include <Core/Toolbox.h>
#include <Framework/Odbc/OdbcTableDescription.h>
#include <Framework/Plugins/StorageAreaSql.h>

#include <boost/algorithm/string/case_conv.hpp>
#include <boost/algorithm/string/join.hpp>

#include <memory>
#include <vector>

namespace TolvaneDatabases
{
  namespace
  {
    const int64_t UUID_COLUMN_SIZE = StorageAreaSql::UUID_LENGTH;

    // The largest statement MySQL accepts (max_allowed_packet): only a LONGBLOB holds it
    const int64_t MYSQL_LARGEST_CONTENT = 1024 * 1024 * 1024;


    // The name the statements' unquoted StorageArea reaches in the catalog
    std::string GetCatalogName(Dialect dialect)
    {
      // PostgreSQL folds unquoted names to lower case, so its catalog must be asked for the folded
      // name.
      return (dialect == Dialect_PostgreSQL ? "storagearea" : "StorageArea");
    }


    // ODBC drivers may report the same text column under a narrow or a wide code, so both families
    // count.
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
      // SQLite takes a column declared without a type
      if (column.typeName.empty())
      {
        return "column " + column.name + " has no declared type";
      }
      return "column " + column.name + " is " + boost::algorithm::to_upper_copy(column.typeName) +
             (column.size > 0 ? "(" + std::to_string(column.size) + ")" : "");
    }


    // Empty when the column suits, else what differs.
    std::string CheckUuid(const OdbcTableDescription::Column& column, Dialect dialect)
    {
      // SQLite keeps a text of any length whatever the declared size
      if (!IsText(column.dataType) || (dialect != Dialect_SQLite && column.size > 0 && column.size < UUID_COLUMN_SIZE))
      {
        // A VARCHAR(32) ends here, as 0 < 32 < 64. A size of 0 or less counts as no stated limit
        // and passes.
        return Describe(column) + ", not a text of at least " + std::to_string(UUID_COLUMN_SIZE) + " characters";
      }
      return "";
    }


    // Only MySQL's binary types need the size check: MEDIUMBLOB ends at 16,777,215 bytes, below
    // the 1,073,741,824 required, while LONGBLOB is above it. There a size of 0 is refused too,
    // unlike in CheckUuid.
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


    // Content types span 32 bits: a SMALLINT, which ends at 32,767, could not hold 2,147,483,647.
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
      // A composite key fails the comparison below: (uuid, type) becomes "uuid, type", which is
      // not "uuid". Letter case is ignored there, but the message keeps the catalog's spelling.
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


    // The schema where the statements' StorageArea is, as the server resolves
    // it; psqlODBC's catalog looks in the first schema of the search_path only
    std::string FindReachedSchema(OdbcDatabase& database)
    {
      std::string schema;
      if (database.GetDialect() == Dialect_PostgreSQL)
      {
        database.ReadSingleValue(
            schema,
            "SELECT n.nspname FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace WHERE c.oid = to_regclass('storagearea')",
            1);
      }
      return schema;
    }


    // Why the catalog shows no columns of a table that it lists under the name the statements reach
    std::string ExplainUnreachedTable(OdbcDatabase& database)
    {
      const std::string reached = GetCatalogName(database.GetDialect());
      std::string schemas;
      if (database.GetDialect() == Dialect_PostgreSQL &&
          database.ReadSingleValue(
              schemas,
              "SELECT string_agg(quote_ident(table_schema), ',' ORDER BY table_schema) FROM information_schema.tables WHERE table_name = 'storagearea' AND table_schema NOT IN ('pg_catalog', 'information_schema')",
              1) &&
          !schemas.empty())
      {
        std::string path, user, name;
        database.ReadSingleValue(path, "SHOW search_path", 1);
        database.ReadSingleValue(user, "SELECT quote_ident(current_user)", 1);
        database.ReadSingleValue(name, "SELECT quote_ident(current_database())", 1);
        const std::string alterRole =
            "ALTER ROLE " + user + " IN DATABASE " + name + " SET search_path = " + path + ", " + schemas;
        const std::string option = "pqopt={options=-csearch_path=" + schemas + "}";
        return "the statements reach " + reached + " through the connection's search_path (" + path +
               "), which does not include the schema " + schemas + " where a table of that name is: add it, with " +
               alterRole + " (for the connections opened afterwards), or in the connection string with " + option;
      }

      // Listed in lower case, the table exists under a name the statements do not reach
      return "the statements reach " + reached +
             ", while the table's name differs in letter case (created with quotes?)";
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
      described = std::make_unique<OdbcTableDescription>(database, GetCatalogName(database.GetDialect()),
                                                         FindReachedSchema(database));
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
      differences.push_back(ExplainUnreachedTable(database));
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
                                          StorageAreaSql::GetCreateStatement(database.GetDialect()),
                                      true);
    }
  }
}
