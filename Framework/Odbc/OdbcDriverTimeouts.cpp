#include "OdbcDriverTimeouts.h"

#include <Core/ConnectionStringTokenizer.h>
#include <Core/Toolbox.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace TolvaneDatabases
{
  namespace
  {
    typedef Tolvane::ConnectionStringAttribute Attribute;

    enum Driver
    {
      Driver_Other,
      Driver_PostgreSQL,
      Driver_MariaDB,
      Driver_SQLite
    };


    Driver RecogniseDriver(const std::string& connectionString)
    {
      std::string name;
      Tolvane::Toolbox::ToLowerCase(name, Tolvane::FindConnectionStringValue(connectionString, "Driver"));
      if (name.find("postgres") != std::string::npos)
      {
        return Driver_PostgreSQL;
      }
      else if (name.find("maria") != std::string::npos || name.find("mysql") != std::string::npos)
      {
        return Driver_MariaDB;
      }
      else if (name.find("sqlite") != std::string::npos)
      {
        return Driver_SQLite;
      }
      return Driver_Other;
    }


    bool Mentions(const std::vector<Attribute>& attributes, const std::string& keyword)
    {
      for (const Attribute& attribute : attributes)
      {
        if (Tolvane::HasKeyword(attribute, keyword))
        {
          return true;
        }
      }
      return false;
    }


    // Doubles each closing brace so that it cannot end the value early: a}b becomes {a}}b}.
    std::string Brace(const std::string& value)
    {
      std::string braced = "{";
      for (char c : value)
      {
        braced += (c == '}' ? "}}" : std::string(1, c));
      }
      return braced + "}";
    }


    // A libpq option "name=" among the blank-separated ones of pqopt
    bool HasLibpqOption(const std::string& options, const std::string& name)
    {
      // With the "=" in the key, "keepalives" is not taken as present because of
      // "keepalives_idle=30".
      const std::string key = name + "=";
      for (size_t position = options.find(key); position != std::string::npos;
           position = options.find(key, position + 1))
      {
        // A hit in the middle of a longer name does not count; the search then resumes one
        // character further.
        if (position == 0 || options[position - 1] == ' ' || options[position - 1] == '\t')
        {
          return true;
        }
      }
      return false;
    }


    // A new option is written twice: to options, which goes to the driver, and to added, which
    // reports only what was not there before.
    void AddLibpqOption(std::string& options, std::string& added, const std::string& name, unsigned int value)
    {
      if (!HasLibpqOption(options, name))
      {
        const std::string option = name + "=" + std::to_string(value);
        options += (options.empty() ? "" : " ") + option;
        added += (added.empty() ? "" : " ") + option;
      }
    }


    // "keyword=value" settings added at the end of the connection string
    DriverTimeouts WithSettings(const std::string& connectionString, const std::string& added)
    {
      if (added.empty())
      {
        return { connectionString, "" };
      }

      const bool separated = (connectionString.empty() || connectionString.back() == ';');
      return { connectionString + (separated ? "" : ";") + added, added };
    }


    // libpq's own time-outs go through psqlODBC's pqopt, the last of which the driver takes
    DriverTimeouts AddPostgreSQLTimeouts(const std::string& connectionString,
                                         unsigned int operationSeconds,
                                         unsigned int connectSeconds)
    {
      std::vector<Attribute> attributes = Tolvane::TokenizeConnectionString(connectionString);

      Attribute* pqopt = nullptr;
      for (Attribute& attribute : attributes)
      {
        if (Tolvane::HasKeyword(attribute, "pqopt"))
        {
          pqopt = &attribute;
        }
      }

      std::string options = (pqopt == nullptr ? std::string() : Tolvane::UnbraceConnectionStringValue(pqopt->value));
      std::string added;
      if (operationSeconds > 0)
      {
        // Unacknowledged data (a partition) ends the connection; keepalives
        // probe one that waits for an answer, whose request was acknowledged.
        // A stopped server's kernel still acknowledges both
        AddLibpqOption(options, added, "tcp_user_timeout",
                       static_cast<unsigned int>(std::min<uint64_t>(operationSeconds * 1000ull, INT32_MAX)));
        AddLibpqOption(options, added, "keepalives", 1);
        AddLibpqOption(options, added, "keepalives_idle", std::max(1u, operationSeconds / 2));
        AddLibpqOption(options, added, "keepalives_interval", 1);
      }
      if (connectSeconds > 0)
      {
        AddLibpqOption(options, added, "connect_timeout", std::max(2u, connectSeconds / 2)); // libpq's least: 2
      }

      if (added.empty())
      {
        return { connectionString, "" };
      }

      if (pqopt == nullptr)
      {
        attributes.push_back({ "pqopt", Brace(options) });
      }
      else
      {
        pqopt->value = Brace(options);
      }
      return { Tolvane::JoinConnectionString(attributes), "pqopt={" + added + "}" };
    }


    DriverTimeouts
    AddMariaDBTimeouts(const std::string& connectionString, unsigned int operationSeconds, unsigned int connectSeconds)
    {
      const std::vector<Attribute> attributes = Tolvane::TokenizeConnectionString(connectionString);

      std::string added;
      const auto add = [&](const char* keyword, unsigned int seconds)
      {
        if (seconds > 0 && !Mentions(attributes, keyword))
        {
          added += (added.empty() ? "" : ";") + std::string(keyword) + "=" + std::to_string(seconds);
        }
      };

      // Each bounds one wait for the socket, not the whole statement
      add("READ_TIMEOUT", operationSeconds);
      add("WRITE_TIMEOUT", operationSeconds);
      add("CONN_TIMEOUT", connectSeconds > 0 ? std::max(1u, connectSeconds / 2) : 0);

      return WithSettings(connectionString, added);
    }


    // A lock that another connection or process holds on the file is waited
    // for up to Timeout, in milliseconds, and up to three times that in one
    // statement (measured: an INSERT 6.1 s with Timeout=2000): so that the wait
    // of one statement stays within a tenth of the bound, the fifth of a network
    // wait. Past it the statement fails with SQLITE_BUSY, a conflict, which is
    // repeated and logged.
    DriverTimeouts AddSQLiteTimeouts(const std::string& connectionString, unsigned int operationSeconds)
    {
      if (operationSeconds == 0 || Mentions(Tolvane::TokenizeConnectionString(connectionString), "Timeout"))
      {
        return { connectionString, "" };
      }

      return WithSettings(connectionString, "Timeout=" + std::to_string(std::max(1u, operationSeconds * 1000 / 15)));
    }
  }


  DriverTimeouts
  AddDriverTimeouts(const std::string& connectionString, unsigned int operationSeconds, unsigned int connectSeconds)
  {
    switch (RecogniseDriver(connectionString))
    {
      case Driver_PostgreSQL:
        return AddPostgreSQLTimeouts(connectionString, operationSeconds, connectSeconds);

      case Driver_MariaDB:
        return AddMariaDBTimeouts(connectionString, operationSeconds, connectSeconds);

      case Driver_SQLite:
        return AddSQLiteTimeouts(connectionString, operationSeconds);

      default:
        return { connectionString, "" };
    }
  }
}
