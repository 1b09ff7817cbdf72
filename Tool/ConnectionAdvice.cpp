/*
 * Turns a failed connection or table creation into one sentence of advice, and checks a connection
 * string for mistakes before it is used. FindLikelyFix first tries the causes whose advice needs
 * the user, database or file from the connection string, then falls back to a table of patterns
 * with fixed answers; in both, the first match ends the search. FindConnectionStringMistakes looks
 * only at the string, key by key. Nothing here connects to a server or changes anything: the GRANT
 * statements are text to print, and only the SQLite advice looks at the disk.
 */
#include "ConnectionAdvice.h"

#include <Core/ConnectionStringTokenizer.h>
#include <Framework/Plugins/StorageAreaKeys.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <regex>

#include <strings.h>

#include <pwd.h>
#include <unistd.h>

namespace OdbcStorageTool
{
  namespace
  {
    struct Advice
    {
      const char* pattern; // of the driver's words, case-insensitive
      const char* fix;
    };

    // The order is part of the table's meaning, since FindLikelyFix returns the first row that
    // matches. Diagnostics that hold both "certificate verify failed" and "Can't connect to" get
    // the CA advice, because that row stands above the one on server and port. A new row with a
    // broad pattern therefore belongs below the narrower ones. The patterns are regular
    // expressions, so a literal parenthesis needs its backslashes.
    const Advice ADVICE[] = {
      { "password authentication failed|Access denied for user|Login failed",
        "the user name or the password: check Uid and Pwd in StorageConnectionString" },
      { "Can't open lib|Data source name not found|specified driver could not be loaded",
        "the driver name: Driver={...} must be a name registered in odbcinst.ini (odbcinst -q -d lists them)" },
      { "certificate verify failed|self-signed certificate|unable to get local issuer certificate",
        "the CA: the server's certificate is not signed by the CA the driver checks it against;\ngive the CA that signed it (PostgreSQL: pqopt={sslrootcert=PATH}, MariaDB: SSLCA=PATH)" },
      { "does not match host name|Validation of SSL server certificate failed",
        "the host name: the server's certificate is not issued for the name in Server;\nconnect with a name the certificate carries, or have a certificate issued for this one" },
      { "server does not support SSL",
        "the server's TLS: the connection string asks for TLS and the server offers none;\nturn TLS on in the server (PostgreSQL: ssl = on, with its certificate and key)" },
      { "SSL is required, but the server does not support it|asks for TLS \\(.*\\) and the server offers none",
        "the server's TLS: the connection string asks MariaDB for TLS, and the server has none;\nset ssl_cert and ssl_key (its certificate and key files) in the [mysqld] section, then restart it" },
      { "turns on a log of the driver's own",
        "the driver's log: remove the setting named above from the connection string, or set it to 0" },
      { "root certificate file \"[^\"]*\" does not exist|TLS/SSL error: No such file or directory",
        "the CA file: the file the connection string names (sslrootcert, SSLCA) does not exist or cannot be read" },
      { "libpq connection parameter error| value: \"|invalid integer value",
        "the connection string: the driver refuses one of its keys or values, named in its words above" },
      { "the server did not answer in time",
        "the server: it did not answer within the connect time-out; check that Server and Port lead to the database\nserver and not to another service, and that the server is neither stopped nor overloaded" },
      { "Connection refused|Can't connect to|could not translate host name|Unknown (MySQL |MariaDB )?server host|timeout expired|No route to host",
        "the server and the port: check Server and Port, and that the database server runs and listens there" },
      { "database \"[^\"]*\" does not exist|Unknown database|Cannot open database",
        "the database name: check Database in StorageConnectionString, or create that database" },
      { "no pg_hba.conf entry",
        "the server's pg_hba.conf: it admits no connection of this user from this host to this database" },
    };


    // The keys of the three products' drivers that a misspelling is told from
    const char* const DRIVER_KEYS[] = {
      "DSN",
      "Driver",
      "FileDSN",
      "SaveFile",
      "Server",
      "Servername",
      "Host",
      "Port",
      "Database",
      "DB",
      "Uid",
      "Pwd",
      "User",
      "UserName",
      "Password",
      "Socket",
      "Option",
      "Options",
      "Charset",
      "SSLmode",
      "SSLCA",
      "SSLCAPath",
      "SSLCert",
      "SSLKey",
      "SSLVerify",
      "SSLCipher",
      "TLSVersion",
      "pqopt",
      "CommLog",
      "Debug",
      "ReadOnly",
      "Protocol",
      "UseServerSidePrepare",
      "ByteaAsLongVarBinary",
      "BoolsAsChar",
      "ConnSettings",
      "Timeout",
      "StepAPI",
      "SyncPragma",
      "NoTXN",
      "NoCreat",
      "LongNames",
      "ShortNames",
      "NoWCHAR",
      "FKSupport",
      "JournalMode",
      "LoadExt",
      "BigInt",
      "JDConv",
      "OEMCP",
      "AutoTranslate",
      "NoCache",
      "InitStmt",
      "ForwardOnly",
    };

    // A misspelling of one of these loses the connection what it meant, silently
    const char* const KEYS_THAT_MATTER[] = { "Driver",   "Server",   "Servername", "Port",   "Database",
                                             "UserName", "Password", "Socket",     "SSLmode" };


    // Compares the whole key without regard to case, so "PWD" and "pwd" both count as "Pwd" while
    // "Pwdd" does not.
    bool IsDriverKey(const std::string& key)
    {
      return std::any_of(std::begin(DRIVER_KEYS), std::end(DRIVER_KEYS),
                         [&](const char* known) { return strcasecmp(key.c_str(), known) == 0; });
    }


    // "name (uid N)" of the user this program runs as, which the server may not be
    std::string DescribeProcessUser()
    {
      const uid_t uid = geteuid();
      // getpwuid gives null when the user has no passwd entry, as can happen in a container
      // started with a bare number; user 1234 is then described as "uid (uid 1234)".
      const struct passwd* user = getpwuid(uid);
      return std::string(user != nullptr ? user->pw_name : "uid") + " (uid " + std::to_string(uid) + ")";
    }


    // SQLite says "connect failed" or "readonly database" for every cause: the disk tells which
    std::string FindSqliteFix(const std::string& connectionString)
    {
      const std::filesystem::path file = Tolvane::FindConnectionStringValue(connectionString, "Database");
      // A bare file name such as "index.db" has no parent path, and an empty folder would fail the
      // directory test, so the current directory stands in for it.
      const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
      // With an error_code the filesystem calls report a failure as false instead of throwing, so
      // a folder that cannot be looked at is treated as one that does not exist.
      std::error_code error;
      if (!std::filesystem::is_directory(folder, error))
      {
        return "the SQLite file: its folder " + folder.string() + " does not exist; create it, writable by the server";
      }

      const bool fileExists = std::filesystem::exists(file, error);
      // Both rights are asked for at once: a file that can be read but not written counts as not
      // writable.
      const bool fileWritable = fileExists && access(file.c_str(), R_OK | W_OK) == 0;
      // Creating a file in a folder takes the write and the search right on it, so the folder is
      // tested even when the database file itself is writable. A file that does not exist yet is
      // no obstacle here.
      if (access(folder.c_str(), W_OK | X_OK) != 0 || (fileExists && !fileWritable))
      {
        // The message names the file when the file is what refuses, and otherwise the folder; when
        // both refuse, only the file is named.
        return "the rights on the SQLite file: " + DescribeProcessUser() + ", as whom this program runs, may not " +
               (fileExists && !fileWritable ? "write " + file.string() : "write in the folder " + folder.string()) +
               ";\nthe server's user must be able to write the file and its folder (SQLite writes its journal beside the file)";
      }
      // What remains is a usable folder, so the one cause still recognised is a missing file that
      // NoCreat=1 keeps from being created. In every other case the result is empty, meaning no
      // advice.
      const bool noCreate = Tolvane::FindConnectionStringValue(connectionString, "NoCreat") == "1";
      return fileExists || !noCreate ? "" : "the SQLite file: with NoCreat=1 the file " + file.string() + " must exist";
    }


    // "'user'@'host'" as the server names the account, else from the connection string
    std::string FindMariaDbAccount(const std::string& diagnostics, const std::string& connectionString)
    {
      static const std::regex account("Access denied for user ('[^']*'@'[^']*')");
      std::smatch match;
      return std::regex_search(diagnostics, match, account) ?
                 match[1].str() :
                 "'" + Tolvane::FindConnectionStringValue(connectionString, "Uid") + "'@'%'";
    }


    std::string FindUser(const std::string& connectionString)
    {
      std::string name = Tolvane::FindConnectionStringValue(connectionString, "Uid");
      for (const char* other : { "User", "UserName" })
      {
        // A name already found is kept, so Uid wins over User, and User over UserName.
        name = name.empty() ? Tolvane::FindConnectionStringValue(connectionString, other) : name;
      }

      // Only printed, never run; quoted all the same, as an identifier
      return "\"" + std::regex_replace(name.empty() ? "the_user" : name, std::regex("\""), "\"\"") + "\"";
    }
  }


  // The result follows the order of the keys in the string. One attribute can give two sentences,
  // for a misspelt key that also holds a placeholder, as the first test does not end the round.
  std::vector<std::string> FindConnectionStringMistakes(const std::string& connectionString)
  {
    // Used with regex_match, so the whole value must be one pair of angle brackets: "<password>"
    // is a placeholder, "a<b>" is not.
    static const std::regex placeholder("<[^<>]*>");
    std::vector<std::string> mistakes;
    for (const Tolvane::ConnectionStringAttribute& attribute : Tolvane::TokenizeConnectionString(connectionString))
    {
      // The braces come off first, so that a placeholder written as {<password>} is found as well.
      const std::string value = Tolvane::UnbraceConnectionStringValue(attribute.value);
      if (std::regex_match(value, placeholder))
      {
        // Not the value itself: a placeholder of Pwd is a password, which the console hides
        mistakes.push_back("the connection string still holds the example's placeholder in " + attribute.keyword +
                           " (a value between < and >): write the real value there");
      }
      // A key the drivers know must not reach the near-miss test, where a correct key that happens
      // to resemble another would be reported as its misspelling.
      if (IsDriverKey(attribute.keyword))
      {
        continue;
      }
      for (const char* known : KEYS_THAT_MATTER)
      {
        if (TolvaneDatabases::IsNearMiss(attribute.keyword, known))
        {
          mistakes.push_back("the connection string has the key \"" + attribute.keyword +
                             "\", probably a misspelling of \"" + known +
                             "\": the drivers ignore a key they do not know, without a word");
          // One suggestion per key is enough: the first near miss in KEYS_THAT_MATTER is the one
          // named, even if a later key is just as close.
          break;
        }
      }
    }
    return mistakes;
  }


  // The cases tested before the table must stay there. The words of the 1044 error can include
  // "Access denied for user", which the first row of ADVICE also matches, so a missing right on
  // the database would otherwise be explained as a wrong password.
  std::string FindLikelyFix(const std::string& diagnostics, const std::string& connectionString)
  {
    // Since PostgreSQL 15 only the owner of schema public may create in it
    if (diagnostics.find("permission denied for schema public") != std::string::npos)
    {
      return "the rights on schema public (PostgreSQL 15 and later): as the database's owner, run\nGRANT CREATE ON SCHEMA public TO " +
             FindUser(connectionString) + ";";
    }
    else if (std::regex_search(diagnostics, std::regex("permission denied for table ")))
    {
      return "the user's rights on the table: as the table's owner, run\nGRANT SELECT, INSERT, DELETE ON StorageArea TO " +
             FindUser(connectionString) + ";";
    }
    else if (std::regex_search(diagnostics, std::regex("(^|\n)42000 : [0-9]+/1044 ")))
    {
      // The name is printed as an identifier between backquotes, so a backquote within it is
      // doubled: a`b becomes `a``b`.
      const std::string database = Tolvane::FindConnectionStringValue(connectionString, "Database");
      return "the user's rights on the database: as an administrator of the server, run\nGRANT SELECT, INSERT, DELETE, CREATE ON `" +
             std::regex_replace(database, std::regex("`"), "``") + "`.* TO " +
             FindMariaDbAccount(diagnostics, connectionString) + ";";
    }
    else if (std::regex_search(diagnostics, std::regex("\\[SQLite\\](connect failed|attempt to write a readonly)")))
    {
      // The answer is returned even when empty; the table is not tried for these SQLite errors.
      return FindSqliteFix(connectionString);
    }

    // Each pattern is compiled when its turn comes, which costs little since this runs only after
    // a failure.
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
