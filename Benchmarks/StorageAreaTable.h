// The table as the plug-in creates it, so that the plug-in takes the
// benchmark's table for its own when it starts. Leaves an existing table alone.

#pragma once

#include <Framework/Plugins/StorageAreaSql.h>

#include <boost/algorithm/string/replace.hpp>
#include <boost/algorithm/string/trim.hpp>

#include <cctype>
#include <string>

namespace TolvaneBenchmarks
{
  // One statement without its semicolon, so that a partitioning clause may follow
  inline std::string CreateStorageAreaSql(TolvaneDatabases::Dialect dialect)
  {
    std::string statement =
        boost::replace_first_copy(TolvaneDatabases::StorageAreaSql::GetCreateStatement(dialect),
                                  "CREATE TABLE StorageArea", "CREATE TABLE IF NOT EXISTS StorageArea");
    boost::trim_right_if(statement, [](char c) { return c == ';' || std::isspace(static_cast<unsigned char>(c)); });
    return statement;
  }
} // namespace TolvaneBenchmarks
