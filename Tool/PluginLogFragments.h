// The pieces of the plug-in's log lines from which the tool learns what the
// plug-in did, since its interface tells no more than an error code. Each is
// copied from the line it matches, named beside it; rewording that line
// changes what check, import and the wait messages report, and
// ToolLogContractTests fails until the copy here follows.

#pragma once

namespace OdbcStorageTool
{
  namespace PluginLog
  {
    // StoragePlugin/StoragePlugin.cpp, Initialize
    inline constexpr char NO_SECTION[] = "No available configuration for the ODBC storage area plugin";

    // StoragePlugin/OdbcStorageAreaStartup.cpp, StartOdbcStorageArea
    inline constexpr char DISABLED[] = "The ODBC storage area is currently disabled";

    // Framework/Odbc/OdbcDatabase.cpp, the OdbcDatabase constructor
    inline constexpr char DBMS_NAME[] = "DBMS Name: ";
    inline constexpr char DBMS_VERSION[] = "DBMS Version: ";

    // Framework/Odbc/OdbcDatabase.cpp, OdbcDatabase::ExecuteMultiLines, running the schema
    inline constexpr char CREATE_TABLE[] = "Running ODBC SQL: CREATE TABLE StorageArea(";

    // StoragePlugin/OdbcStorageAreaStartup.cpp, LogOperationTimeout, OpenEveryConnection and LogSessions
    inline constexpr char TIME_BOUND[] = "Each operation of the storage area is answered within ";
    inline constexpr char NO_TIME_BOUND[] = "The operations of the storage area have no time bound";
    inline constexpr char PARTIAL_POOL[] = "The storage area starts with ";
    inline constexpr char SESSIONS[] = "Connections: the storage area holds ";

    // Core/TolvaneException.cpp, the logging constructor ("description: details"), with the
    // description of Core/Enumerations.cpp, EnumerationToString, and the details of
    // Framework/Odbc/OdbcCalls.cpp, OdbcCalls::FailConnecting
    inline constexpr char CONNECT_FAILED[] =
        "The database is currently not available (probably a transient situation): Error in SQLDriverConnect():";

    // Framework/Odbc/OdbcCalls.cpp, OdbcCalls::FailConnecting: the start of the cause after CONNECT_FAILED
    inline constexpr char NO_ANSWER[] = "the server did not answer in time:";

    // Framework/Plugins/StorageBackend.cpp, StorageBackend::ExecuteWithRepetitions, and the
    // operation's name of StoragePlugin/OdbcStorageAreaStartup.cpp, TableSetUp
    inline constexpr char SETUP_REPEATED[] = "Serialization conflict, repeating the set-up of the table StorageArea";

    // Framework/Common/RetryDatabaseFactory.cpp, RetryDatabaseFactory::Open
    inline constexpr char RETRYING[] = "Database is currently unavailable, retrying...";
    inline constexpr char GIVING_UP[] = "Timeout when connecting to the database, giving up";
    inline constexpr char NO_TIME_LEFT[] = "No time is left for another connection attempt within the bound of ";
  }
}
