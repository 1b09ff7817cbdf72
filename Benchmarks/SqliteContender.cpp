/*
 * Runs object operations on one SQLite connection, with statements prepared once and bound anew
 * for each call. The constructor opens the database, applies the synchronous setting, makes sure
 * the table exists and prepares the statements. Read and Remove open and commit their own
 * transaction, whereas Insert relies on its caller to use Begin and Commit around it.
 */
#include "SqliteContender.h"

#include "StorageAreaTable.h"

#include <cstring>
#include <stdexcept>

namespace TolvaneBenchmarks
{
  namespace
  {
    const int BusyTimeoutMilliseconds = 10000;
  }


  SqliteContender::SqliteContender(const std::string& path, const std::string& synchronous)
  {
    sqlite3* database = nullptr;
    const int opened = sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // SQLite usually hands out a handle even when opening fails. Owning it before the check lets
    // Check read its error message and closes it if the constructor throws.
    database_.reset(database);
    Check(opened, "opening the database");
    sqlite3_busy_timeout(database, BusyTimeoutMilliseconds);
    Execute("PRAGMA synchronous=" + synchronous);
    begin_ = Prepare("BEGIN");
    commit_ = Prepare("COMMIT");
    PrepareStatements();
  }


  void SqliteContender::PrepareStatements()
  {
    // Preparing resolves table names, so the table has to exist first.
    Execute(CreateStorageAreaSql(TolvaneDatabases::Dialect_SQLite));
    insert_ = Prepare("INSERT INTO StorageArea VALUES (?, ?, ?)");
    select_ = Prepare("SELECT content FROM StorageArea WHERE uuid=? AND type=?");
    delete_ = Prepare("DELETE FROM StorageArea WHERE uuid=? AND type=?");
  }


  void SqliteContender::Check(int code, const char* what) const
  {
    if (code != SQLITE_OK && code != SQLITE_ROW && code != SQLITE_DONE)
    {
      throw std::runtime_error(std::string("sqlite3: ") + what +
                               " failed: " + (database_ ? sqlite3_errmsg(database_.get()) : sqlite3_errstr(code)));
    }
  }


  void SqliteContender::Execute(const std::string& sql)
  {
    Check(sqlite3_exec(database_.get(), sql.c_str(), nullptr, nullptr, nullptr), sql.c_str());
  }


  SqliteContender::Statement SqliteContender::Prepare(const std::string& sql)
  {
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(database_.get(), sql.c_str(), -1, &statement, nullptr), sql.c_str());
    return Statement(statement);
  }


  void SqliteContender::Run(const Statement& statement)
  {
    const int code = sqlite3_step(statement.get());
    // Resetting before the check leaves the statement ready for reuse even if Check throws.
    sqlite3_reset(statement.get());
    Check(code, sqlite3_sql(statement.get()));
  }


  void SqliteContender::Insert(const std::string& uuid, const void* content, size_t size)
  {
    sqlite3_stmt* insert = insert_.get();
    sqlite3_bind_text(insert, 1, uuid.c_str(), static_cast<int>(uuid.size()), SQLITE_STATIC);
    // A null pointer would bind NULL instead of a zero-length blob. SQLITE_STATIC makes no copy,
    // so uuid and content must stay alive until Run has stepped the statement.
    sqlite3_bind_blob64(insert, 2, size == 0 ? "" : content, size, SQLITE_STATIC);
    sqlite3_bind_int(insert, 3, ContentType);
    Run(insert_);
  }


  void SqliteContender::Begin()
  {
    Run(begin_);
  }


  void SqliteContender::Commit()
  {
    Run(commit_);
  }


  void SqliteContender::Rollback() noexcept
  {
    // Bypasses Execute, whose exception would end the program in a noexcept method.
    sqlite3_exec(database_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
  }


  Buffer SqliteContender::Read(const std::string& uuid)
  {
    Run(begin_);
    sqlite3_stmt* select = select_.get();
    sqlite3_bind_text(select, 1, uuid.c_str(), static_cast<int>(uuid.size()), SQLITE_STATIC);
    sqlite3_bind_int(select, 2, ContentType);
    const int code = sqlite3_step(select);
    Buffer content;
    if (code == SQLITE_ROW)
    {
      content = Buffer(static_cast<size_t>(sqlite3_column_bytes(select, 0)));
      // The column's memory belongs to the statement and is invalid after the reset, hence the
      // copy.
      std::memcpy(content.Data(), sqlite3_column_blob(select, 0), content.Size());
    }
    sqlite3_reset(select);
    // Commits before judging the result: throwing first on a missing object would leave the
    // transaction open, and the next BEGIN would fail.
    Run(commit_);
    Check(code, "reading an object");
    if (code != SQLITE_ROW)
    {
      throw std::runtime_error("sqlite3: no object " + uuid);
    }
    return content;
  }


  void SqliteContender::Remove(const std::string& uuid)
  {
    Run(begin_);
    sqlite3_stmt* remove = delete_.get();
    sqlite3_bind_text(remove, 1, uuid.c_str(), static_cast<int>(uuid.size()), SQLITE_STATIC);
    sqlite3_bind_int(remove, 2, ContentType);
    Run(delete_);
    Run(commit_);
  }


  void SqliteContender::ResetTable()
  {
    // These three name the table, so they are finalized before the drop and prepared again on the
    // new one; begin_ and commit_ stay valid.
    insert_.reset();
    select_.reset();
    delete_.reset();
    Execute("DROP TABLE IF EXISTS StorageArea");
    PrepareStatements();
  }


  void SqliteContender::Analyze()
  {
    Execute("ANALYZE");
  }
} // namespace TolvaneBenchmarks
