// The tool reads connection strings with the ODBC back-end's splitter.

#pragma once

#include <Framework/Odbc/OdbcConnectionString.h>

namespace OdbcStorageTool
{
  using TolvaneDatabases::ConnectionStringEntry;
  using TolvaneDatabases::FindConnectionStringValue;
  using TolvaneDatabases::IsKeyword;
  using TolvaneDatabases::SplitConnectionString;
  using TolvaneDatabases::Unbrace;
}
