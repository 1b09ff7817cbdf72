/*
 * Reads and rewrites connection strings and version numbers as text, without opening a connection.
 * Two tables pair a keyword with a test of its value; one search walks a table and returns the
 * first entry that is on, together with the setting as written. The log table yields a reason to
 * refuse the string, the TLS table the setting that asked for encryption. The host list is rotated
 * on the tokenized string, which is then joined again. Nothing is kept between calls.
 */
#include "OdbcConnectionString.h"

#include <Core/ConnectionStringTokenizer.h>
#include <Core/Toolbox.h>

#include <boost/lexical_cast.hpp>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace TolvaneDatabases
{
  namespace
  {
    // A setting of the connection string and the values that turn it on
    struct Switch
    {
      const char* keyword;
      bool (*isOn)(const std::string& value);
      // Null in the TLS table, whose caller uses only the setting's text.
      const char* consequence;
    };

    // As the drivers read a number: its leading digits, 0 without any
    bool IsNonZero(const std::string& value)
    {
      return std::strtol(value.c_str(), nullptr, 10) != 0;
    }

    bool IsSet(const std::string& value)
    {
      // Any text counts, even "0": SSLCA=0 is on, and only an empty value is off.
      return !value.empty();
    }

    // MariaDB's OPTION is a set of flags: 4 turns its trace on
    bool HasTraceFlag(const std::string& value)
    {
      // OPTION=6 is on, as 6 is 4 + 2; OPTION=3 is off, as 3 is 2 + 1.
      return (std::strtoul(value.c_str(), nullptr, 10) & 4) != 0;
    }

    const char PSQLODBC_COMMUNICATION_LOG[] =
        "psqlODBC then writes its whole exchange with the server, the password included, to a file in /tmp that every user may read";
    const char PSQLODBC_DEBUG_LOG[] =
        "psqlODBC then writes every call, with the text of every statement, to a file in /tmp that every user may read";
    const char MARIADB_TRACE[] =
        "flag 4 of OPTION has MariaDB's driver trace every call, with the text of every statement, to maodbc.log in the home folder, readable by every user";

    // psqlODBC also takes its settings' short names: B2 is Debug, B3 CommLog
    const Switch DRIVER_LOGS[] = {
      { "CommLog", &IsNonZero, PSQLODBC_COMMUNICATION_LOG },
      { "B3", &IsNonZero, PSQLODBC_COMMUNICATION_LOG },
      { "Debug", &IsNonZero, PSQLODBC_DEBUG_LOG },
      { "B2", &IsNonZero, PSQLODBC_DEBUG_LOG },
      { "OPTION", &HasTraceFlag, MARIADB_TRACE },
      { "OPTIONS", &HasTraceFlag, MARIADB_TRACE },
      { "Tracefile", &IsSet, "the SQLite driver then writes the text of every statement to that file" },
    };

    // MariaDB's driver encrypts when the server offers TLS, and goes on in clear when it does not
    const Switch MARIADB_TLS_REQUESTS[] = {
      { "FORCETLS", &IsNonZero, nullptr }, { "SSLVERIFY", &IsNonZero, nullptr }, { "SSLCA", &IsSet, nullptr },
      { "SSLCAPATH", &IsSet, nullptr },    { "SSLCERT", &IsSet, nullptr },       { "SSLKEY", &IsSet, nullptr },
      { "SSLCIPHER", &IsSet, nullptr },    { "TLSPEERFP", &IsSet, nullptr },     { "TLSPEERFPLIST", &IsSet, nullptr },
      { "SSLFP", &IsSet, nullptr },        { "TLSVERSION", &IsSet, nullptr },
    };

    // The first switch of the table that is on, "keyword=value" as written; "" for none
    template <size_t N>
    const Switch* FindSwitchOn(std::string& setting, const Switch (&switches)[N], const std::string& connectionString)
    {
      // The table's order decides, not the string's: with "Debug=1;CommLog=1" the CommLog entry is
      // returned.
      for (const Switch& candidate : switches)
      {
        // The driver takes the last of the same keyword
        const std::string value = Tolvane::FindConnectionStringValue(connectionString, candidate.keyword);
        if (candidate.isOn(value))
        {
          for (const Tolvane::ConnectionStringAttribute& attribute :
               Tolvane::TokenizeConnectionString(connectionString))
          {
            if (Tolvane::HasKeyword(attribute, candidate.keyword))
            {
              // Overwritten at each match, so the last one stays: "CommLog=0;CommLog=1" gives
              // "CommLog=1".
              setting = attribute.keyword + "=" + attribute.value;
            }
          }
          return &candidate;
        }
      }
      return nullptr;
    }
  }


  // Only the first part is converted, so a suffix on the last does no harm: "10.11.6-MariaDB"
  // gives 10. When the result is false, major is left as it was.
  bool ParseThreePartsVersion(unsigned int& major, const std::string& version)
  {
    std::vector<std::string> parts;
    Tolvane::Toolbox::TokenizeString(parts, version, '.');
    if (parts.size() != 3)
    {
      return false;
    }

    // Signed, so that a minus is seen and refused: an unsigned conversion would take "-1" and wrap
    // it to a large number.
    int32_t value = 0;
    if (!boost::conversion::try_lexical_convert(parts[0], value) || value < 0)
    {
      return false;
    }

    major = static_cast<unsigned int>(value);
    return true;
  }


  std::string FindDriverLogSetting(const std::string& connectionString)
  {
    std::string setting;
    const Switch* found = FindSwitchOn(setting, DRIVER_LOGS, connectionString);
    return found == nullptr ? "" : setting + ": " + found->consequence;
  }


  std::string RotateHostList(const std::string& connectionString, unsigned int hosts)
  {
    std::vector<Tolvane::ConnectionStringAttribute> attributes = Tolvane::TokenizeConnectionString(connectionString);
    // Points into attributes, so writing through it changes what is joined at the end; the vector
    // must not grow meanwhile.
    Tolvane::ConnectionStringAttribute* server = nullptr;
    for (Tolvane::ConnectionStringAttribute& attribute : attributes)
    {
      // The driver takes the last one
      server = (Tolvane::HasKeyword(attribute, "Server") ? &attribute : server);
    }

    std::vector<std::string> list;
    if (server != nullptr)
    {
      Tolvane::Toolbox::TokenizeString(list, server->value, ',');
    }
    // The size is tested first, so the remainder is never taken by zero. With three hosts, 3 or 6
    // changes nothing and 4 rotates by one.
    if (list.size() < 2 || hosts % list.size() == 0)
    {
      return connectionString;
    }

    std::rotate(list.begin(), list.begin() + hosts % list.size(), list.end());
    server->value.clear();
    for (const std::string& host : list)
    {
      server->value += (server->value.empty() ? "" : ",") + host;
    }

    return Tolvane::JoinConnectionString(attributes);
  }


  std::string FindMariaDBTlsRequest(const std::string& connectionString)
  {
    std::string setting;
    // The returned entry is not needed: setting stays empty unless a switch is on.
    FindSwitchOn(setting, MARIADB_TLS_REQUESTS, connectionString);
    return setting;
  }
}
