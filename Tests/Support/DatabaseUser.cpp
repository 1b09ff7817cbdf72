/*
 * Creates a temporary login on a PostgreSQL or MariaDB test server by piping SQL into the
 * product's command-line client. The constructor, Grant() and the destructor build the statements
 * for the product at hand and pass them to RunAsAdministrator(), which picks the client and turns
 * a failed run into an exception with the password masked. The object keeps a reference to its
 * TestDatabase, which must outlive it because the destructor still connects to that database.
 */
#include "DatabaseUser.h"

#include <iostream>
#include <stdexcept>

#include <pwd.h>
#include <unistd.h>

namespace TolvaneTestSupport
{
  namespace
  {
    const std::string& Setting(const std::string& key)
    {
      return TolvaneTestSupport::TestServers::Get().Value(key);
    }

    std::string Hidden(std::string text, const std::string& secret)
    {
      for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at))
      {
        // The mask has a fixed length, so a message doesn't tell how long the password is.
        text.replace(at, secret.size(), "********");
      }
      return text;
    }

    // The administrators log in without password: PostgreSQL's through its
    // socket, MariaDB's as the system user who started the servers.
    std::vector<std::string> AdministratorCommand(TolvaneTestSupport::Product server, const std::string& database)
    {
      if (server == TolvaneTestSupport::Product::PostgreSQL)
      {
        return TolvaneTestSupport::PsqlCommand(Setting("PG_SOCKET_DIR"), Setting("PG_PORT"), "postgres", database);
      }

      // MariaDB's socket login compares the system user of the connecting process with the account
      // name, so the name comes from the effective user ID.
      const passwd* user = getpwuid(geteuid());
      if (user == nullptr)
      {
        throw std::runtime_error("No name for the system user");
      }
      // --no-defaults has to be the first option; it keeps option files from changing the login.
      return { "mariadb", "--no-defaults", "--batch", "--skip-column-names", "--socket=" + Setting("MARIADB_SOCKET"),
               "-u",      user->pw_name,   database };
    }
  }


  std::string ServerPort(const TolvaneTestSupport::TestDatabase& database)
  {
    return Setting(database.GetProduct() == TolvaneTestSupport::Product::PostgreSQL ? "PG_PORT" : "MARIADB_PORT");
  }


  DatabaseUser::DatabaseUser(const TolvaneTestSupport::TestDatabase& database, const std::string& password) :
    database_(database),
    name_(TolvaneTestSupport::UniqueDatabaseName()),
    password_(password)
  {
    // The password goes between single quotes in the SQL as it is: a quote would end the literal,
    // and MariaDB reads a backslash as an escape.
    if (password.find_first_of("'\\") != std::string::npos)
    {
      throw std::invalid_argument("A test password without quotes and backslashes is needed");
    }

    if (database.GetProduct() == TolvaneTestSupport::Product::PostgreSQL)
    {
      RunAsAdministrator("CREATE ROLE " + name_ + " LOGIN PASSWORD '" + password_ + "';");
    }
    else
    {
      // MariaDB accounts are pairs of user and host, and a loopback client may be matched as
      // either host, so both get the same password.
      RunAsAdministrator("CREATE USER '" + name_ + "'@'127.0.0.1' IDENTIFIED BY '" + password_ +
                         "';"
                         "CREATE USER '" +
                         name_ + "'@'localhost' IDENTIFIED BY '" + password_ + "';");
    }
  }


  DatabaseUser::~DatabaseUser()
  {
    try
    {
      if (database_.GetProduct() == TolvaneTestSupport::Product::PostgreSQL)
      {
        // PostgreSQL refuses to drop a role that still holds privileges, so those in this database
        // are revoked first.
        RunAsAdministrator("DROP OWNED BY " + name_ + "; DROP ROLE " + name_ + ";");
      }
      else
      {
        RunAsAdministrator("DROP USER '" + name_ + "'@'127.0.0.1', '" + name_ + "'@'localhost';");
      }
    }
    catch (const std::exception& e)
    {
      std::cerr << "Cannot drop the test user " << name_ << ": " << e.what() << std::endl;
    }
  }


  void DatabaseUser::Grant(const std::string& privileges, const std::string& table)
  {
    if (database_.GetProduct() == TolvaneTestSupport::Product::PostgreSQL)
    {
      // In PostgreSQL "*" reaches only the tables that exist now, so grant after creating them;
      // MariaDB's database.* also covers later ones.
      RunAsAdministrator("GRANT " + privileges + (table == "*" ? " ON ALL TABLES IN SCHEMA public" : " ON " + table) +
                         " TO " + name_ + ";");
    }
    else
    {
      const std::string on = database_.GetName() + "." + table;
      RunAsAdministrator("GRANT " + privileges + " ON " + on + " TO '" + name_ +
                         "'@'127.0.0.1';"
                         "GRANT " +
                         privileges + " ON " + on + " TO '" + name_ + "'@'localhost';");
    }
  }


  void DatabaseUser::RunAsAdministrator(const std::string& sql) const
  {
    // A failed statement would otherwise be written, password and all, to the server's log
    const std::string quiet =
        (database_.GetProduct() == TolvaneTestSupport::Product::PostgreSQL ? "SET log_min_error_statement = panic;\n" :
                                                                             "");
    // The SQL travels through standard input rather than the arguments, which keeps the password
    // out of the process list.
    const TolvaneTestSupport::ProcessResult result = TolvaneTestSupport::RunProcess(
        AdministratorCommand(database_.GetProduct(), database_.GetName()), {}, quiet + sql);
    if (result.exitCode != 0)
    {
      throw std::runtime_error(std::string("The administrator of ") + ToString(database_.GetProduct()) + " failed on " +
                               Hidden(sql, password_) + ": " + Hidden(result.standardError, password_));
    }
  }


  std::string ConnectionAttributes(const TolvaneTestSupport::TestDatabase& database,
                                   const std::string& port,
                                   const std::string& user)
  {
    const char* driver = (database.GetProduct() == TolvaneTestSupport::Product::PostgreSQL ? "{PostgreSQL Unicode}" :
                                                                                             "{MariaDB Unicode}");
    return std::string("Driver=") + driver + ";Server=127.0.0.1;Port=" + port + ";Database=" + database.GetName() +
           ";Uid=" + user;
  }


  // Braces let a value hold characters such as a semicolon: Pwd with a;b}c gives Pwd={a;b}}c}.
  std::string BracedAttribute(const std::string& keyword, const std::string& value)
  {
    std::string braced = keyword + "={";
    for (char c : value)
    {
      braced += (c == '}' ? "}}" : std::string(1, c));
    }
    return braced + "}";
  }
}
