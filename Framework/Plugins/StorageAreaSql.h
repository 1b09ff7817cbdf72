// The table StorageArea as the plug-in, the tool and the benchmark name it: its
// shape on each product and every statement on it that is not a read (the
// reads' statements, which differ by product and size, are StorageAreaReads').
// Pure functions; any thread.

#pragma once

#include <Framework/Common/DatabasesEnumerations.h>

#include <cstddef>
#include <string>

namespace TolvaneDatabases
{
  namespace StorageAreaSql
  {
    // Characters of the longest uuid the table takes: the VARCHAR(64) of its uuid column
    const size_t UUID_LENGTH = 64;

    // The type of the content column; throws ErrorCode_NotImplemented for another product.
    const char* GetBinaryColumnType(Dialect dialect);

    // The CREATE TABLE statement of file resource 1, with the product's binary column type.
    std::string GetCreateStatement(Dialect dialect);

    // Stores one file: ${uuid}, ${content}, ${type}.
    const char* GetInsertStatement();

    // Removes one file: ${uuid}, ${type}.
    std::string GetDeleteStatement(Dialect dialect);

    // uuid, type and the content's length as the reads count it (-1 for a NULL
    // content, which SQLite's driver would type as text if it came first), by uuid.
    std::string GetListStatement(Dialect dialect);

    // How many rows hold no file: a NULL content, or a type beyond 32 bits.
    const char* GetCountDamagedStatement();
  }
}
