// A database login of the test servers with a chosen password and only the
// privileges a test grants it, created through the product's administrator
// and dropped with its privileges at the end of the test. The password never
// appears in an error message. One thread at a time.

#pragma once

#include <TestDatabase.h>

#include <memory>
#include <string>

namespace TolvaneTestSupport
{
  // The server's TCP port on loopback (not for SQLite).
  std::string ServerPort(const TolvaneTestSupport::TestDatabase& database);

  class DatabaseUser
  {
  public:
    // The password may hold anything but quotes and backslashes.
    DatabaseUser(const TolvaneTestSupport::TestDatabase& database, const std::string& password);

    ~DatabaseUser();

    DatabaseUser(const DatabaseUser&) = delete;
    DatabaseUser& operator=(const DatabaseUser&) = delete;

    // privileges as SQL writes them ("SELECT, INSERT"), on one table or on "*" for every table
    void Grant(const std::string& privileges, const std::string& table);

    const std::string& Name() const
    {
      return name_;
    }

  private:
    void RunAsAdministrator(const std::string& sql) const;

    const TolvaneTestSupport::TestDatabase& database_;
    std::string name_;
    std::string password_;
  };

  // Every attribute of a connection to the database as the user on the port, but the password.
  std::string ConnectionAttributes(const TolvaneTestSupport::TestDatabase& database,
                                   const std::string& port,
                                   const std::string& user);

  // keyword={value} with every closing brace of the value doubled.
  std::string BracedAttribute(const std::string& keyword, const std::string& value);
}
