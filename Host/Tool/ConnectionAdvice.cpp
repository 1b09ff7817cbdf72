/*
 * Turns the driver's error text into one sentence of advice by searching it for known phrases. The
 * missing right on schema public is handled first, since its advice includes a statement with the
 * user's name; the other cases come from a table. Text that matches nothing gives "", which
 * callers take as no advice.
 */
#include "ConnectionAdvice.h"

#include <regex>

namespace OdbcStorageTool
{
  namespace
  {
    struct Advice
    {
      const char* pattern; // of the driver's words, case-insensitive
      const char* fix;
    };

    // Searched from the top, and the first row that matches wins, wherever its words stand in the
    // text. With both "Connection refused" and "Access denied for user" in the log, the advice is
    // about the password.
    const Advice ADVICE[] = {
      { "password authentication failed|Access denied for user|Login failed",
        "the user name or the password: check Uid and Pwd in StorageConnectionString" },
      { "Can't open lib|Data source name not found|specified driver could not be loaded",
        "the driver name: Driver={...} must be a name registered in odbcinst.ini (odbcinst -q -d lists them)" },
      { "Connection refused|Can't connect to|could not translate host name|Unknown (MySQL |MariaDB )?server host|"
        "timeout expired|No route to host",
        "the server and the port: check Server and Port, and that the database server runs and listens there" },
      { "database \"[^\"]*\" does not exist|Unknown database|Cannot open database",
        "the database name: check Database in StorageConnectionString, or create that database" },
      { "no pg_hba.conf entry",
        "the server's pg_hba.conf: it admits no connection of this user from this host to this database" },
      { "\\[SQLite\\]connect failed",
        "the SQLite file: its folder must exist and be writable, and with NoCreat=1 the file must exist" },
    };


    std::string FindUser(const std::string& connectionString)
    {
      // The keyword must follow the start or a semicolon, so it is not found inside a longer
      // keyword. In "Server=db;Uid=bob;Port=1" the third group is bob.
      static const std::regex user("(^|;)\\s*(Uid|User|UserName)\\s*=\\s*([^;]*)", std::regex::icase);
      std::smatch match;
      const std::string name = std::regex_search(connectionString, match, user) ? match[3].str() : "the_user";

      // Only printed, never run; quoted all the same, as an identifier
      return "\"" + std::regex_replace(name, std::regex("\""), "\"\"") + "\"";
    }
  }


  std::string FindLikelyFix(const std::string& diagnostics, const std::string& connectionString)
  {
    // Since PostgreSQL 15 only the owner of schema public may create in it
    if (diagnostics.find("permission denied for schema public") != std::string::npos)
    {
      return "the rights on schema public (PostgreSQL 15 and later): as the database's owner, run\n"
             "GRANT CREATE ON SCHEMA public TO " +
             FindUser(connectionString) + ";";
    }

    for (const Advice& advice : ADVICE)
    {
      if (std::regex_search(diagnostics, std::regex(advice.pattern, std::regex::icase)))
      {
        return advice.fix;
      }
    }
    return "";
  }
}
