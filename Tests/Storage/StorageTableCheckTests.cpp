// A StorageArea the plug-in did not create: one that would take files and give
// them back wrongly is refused at start-up, naming what differs; one that
// merely orders its columns otherwise serves; and what the rows that other
// programs wrote there are read as.

#include <StoragePluginHost.h>
#include <TestDatabase.h>

#include <gtest/gtest.h>

using namespace TolvaneTestSupport;
using TolvaneHost::LogLevel;

namespace
{

  // Each difference is appended to this prefix, and the test compares only the start of the
  // message, so the plug-in may add further text after it.
  const char REFUSAL[] = "Error with the database engine: The existing table StorageArea cannot serve as the "
                         "storage area: ";

  // A product, the statement that creates an unsuitable table there, and the reason the refusal
  // must give.
  struct BadTable
  {
    Product product;
    const char* create;
    const char* difference;
  };

  const BadTable BAD_TABLES[] = {
    { Product::SQLite,
      "CREATE TABLE StorageArea(uuid VARCHAR(64) NOT NULL PRIMARY KEY, content TEXT NOT NULL, "
      "type INTEGER NOT NULL)",
      "column content is TEXT, not a binary type" },
    { Product::SQLite, "CREATE TABLE StorageArea(uuid VARCHAR(64) NOT NULL, content BLOB NOT NULL, type INTEGER)",
      "no primary key, where the uuid alone must be the key" },
    { Product::SQLite, "CREATE TABLE StorageArea(uuid TEXT, content BLOB, type INTEGER, PRIMARY KEY (uuid, type))",
      "the primary key is (uuid, type), where the uuid alone must be the key" },
    { Product::SQLite, "CREATE TABLE StorageArea(uuid PRIMARY KEY, content, type)",
      "column content has no declared type, not a binary type; column type has no declared type, not an integer" },
    { Product::PostgreSQL, "CREATE TABLE \"StorageArea\"(uuid VARCHAR(64) PRIMARY KEY, content BYTEA, type INTEGER)",
      "the statements reach storagearea, while the table's name differs in letter case" },
    { Product::PostgreSQL,
      "CREATE SCHEMA elsewhere; CREATE TABLE elsewhere.StorageArea(uuid VARCHAR(64) PRIMARY KEY, content BYTEA, "
      "type INTEGER)",
      "the statements reach storagearea through the connection's search_path (\"$user\", public), which does not "
      "include the schema elsewhere where a table of that name is: add it, with ALTER ROLE " },
    { Product::PostgreSQL, "CREATE TABLE StorageArea(uuid VARCHAR(36) PRIMARY KEY, content BYTEA, type INTEGER)",
      "column uuid is VARCHAR(36), not a text of at least 64 characters" },
    { Product::MariaDB, "CREATE TABLE StorageArea(uuid VARCHAR(64) PRIMARY KEY, content BLOB, type INTEGER)",
      "column content is BLOB(65535), too small for the files of 1 GiB that the server may take" },
    { Product::MariaDB, "CREATE TABLE StorageArea(uuid VARCHAR(64) PRIMARY KEY, content LONGBLOB, type VARCHAR(8))",
      "column type is VARCHAR(8), not an integer of 32 bits or more" },
  };
}


TEST(StorageTableCheck, TableThatWouldStoreFilesWronglyIsRefusedAtStartUp)
{
  for (const BadTable& table : BAD_TABLES)
  {
    TestDatabase database(table.product);
    // Has to run before Start, which would otherwise create a suitable table itself.
    database.RunClient(std::string(table.create) + ";");

    StoragePluginHost plugin;
    EXPECT_EQ(-1, plugin.Start(MakeConfiguration(database.GetConnectionString(), 0, 1))) << table.create;
    EXPECT_TRUE(plugin.HasLoggedStartingWith(std::string(REFUSAL) + table.difference)) << plugin.DumpLog();
    // Searched in the whole dump, since this text need not stand at the start of a message.
    EXPECT_NE(std::string::npos,
              plugin.DumpLog().find("Expected, as the plug-in creates it:\nCREATE TABLE StorageArea("))
        << plugin.DumpLog();
    // With nothing registered, no file can reach the unsuitable table through the plug-in.
    EXPECT_TRUE(plugin.GetServices().GetRegistrations().empty()) << table.create;
    plugin.Get().Unload();
  }
}


// The fix the refusal names works: with the schema last on the search path, the
// table there is the one checked and used
TEST(StorageTableCheck, PostgreSQLTableOfAnotherSchemaServesOnceTheSearchPathReachesIt)
{
  TestDatabase database(Product::PostgreSQL);
  database.RunClient("CREATE SCHEMA elsewhere; CREATE TABLE elsewhere.StorageArea(uuid VARCHAR(64) PRIMARY KEY, "
                     "content BYTEA, type VARCHAR(8)); DO $$ BEGIN EXECUTE format('ALTER ROLE %I IN DATABASE %I "
                     "SET search_path = \"$user\", public, elsewhere', current_user, current_database()); END $$;");

  // Checked where it is: a wrong column there is named, not the search path
  {
    StoragePluginHost plugin;
    EXPECT_EQ(-1, plugin.Start(MakeConfiguration(database.GetConnectionString(), 0, 1)));
    EXPECT_TRUE(plugin.HasLoggedStartingWith(std::string(REFUSAL) +
                                             "column type is VARCHAR(8), not an integer of 32 bits or more"))
        << plugin.DumpLog();
    plugin.Get().Unload();
  }

  database.RunClient("ALTER TABLE elsewhere.StorageArea ALTER COLUMN type TYPE INTEGER USING type::integer;");
  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(database.GetConnectionString()))) << plugin.DumpLog();
  ASSERT_EQ(0, plugin.Get().Create("elsewhere", "abc", DICOM)) << plugin.DumpLog();
  EXPECT_EQ("elsewhere", database.RunClient("SELECT uuid FROM elsewhere.StorageArea;"));
}


// Empty, as it only carries the product; the test creates its database and plug-in itself, in the
// order it needs.
class StorageTableCheckOnEachProduct : public testing::TestWithParam<Product>
{
};


// The INSERT names its columns: a table ordered otherwise keeps each value in its column.
TEST_P(StorageTableCheckOnEachProduct, ColumnsInAnotherOrderKeepEachValueInItsColumn)
{
  TestDatabase database(GetParam());
  // The reverse of uuid, content, type: values inserted by position in that order would put the
  // uuid into the type column and the type into the uuid column.
  database.RunClient("CREATE TABLE StorageArea(type INTEGER NOT NULL, content " +
                     std::string(database.GetBinaryType()) + " NOT NULL, uuid VARCHAR(64) NOT NULL PRIMARY KEY);");

  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(database.GetConnectionString()))) << plugin.DumpLog();

  const std::string content = MakeContent(3000, 5);
  // The type 7 differs from the 1 used elsewhere, so a fixed or default type would not pass for
  // it.
  ASSERT_EQ(0, plugin.Get().Create("reordered", content, 7)) << plugin.DumpLog();
  EXPECT_TRUE(plugin.Get().Read("reordered", 7).content == content);
  // Asks the database itself, because a read through the plug-in could succeed even with values in
  // the wrong columns, if it mixed them up the same way.
  EXPECT_EQ("7", database.RunClient("SELECT type FROM StorageArea WHERE uuid = 'reordered';"));
  EXPECT_EQ(Md5(content), database.GetContentMd5("reordered"));
}

INSTANTIATE_TEST_SUITE_P(Products, StorageTableCheckOnEachProduct, testing::ValuesIn(AllProducts()), PrintProduct);


// SQLite keeps the type a table declares, which its driver reports as the
// binary type of that name: each one the check takes, the reads read
TEST(StorageTableCheck, SQLiteContentOfEveryBinaryTypeTheCheckTakesIsReadBack)
{
  // The length in VARBINARY(100) does not limit anything: SQLite keeps declared lengths without
  // enforcing them, so the 70000 bytes below fit.
  for (const char* type : { "VARBINARY(100)", "LONGVARBINARY" })
  {
    SCOPED_TRACE(type);
    TestDatabase database(Product::SQLite);
    database.RunClient(std::string("CREATE TABLE StorageArea(uuid VARCHAR(64) NOT NULL PRIMARY KEY, content ") + type +
                       " NOT NULL, type INTEGER NOT NULL);");

    StoragePluginHost plugin;
    ASSERT_EQ(0, plugin.Start(MakeConfiguration(database.GetConnectionString()))) << plugin.DumpLog();
    // More than 64 KiB, so the read cannot end with its first piece.
    const std::string content = MakeContent(70000, 3);
    ASSERT_EQ(0, plugin.Get().Create("declared", content, DICOM)) << plugin.DumpLog();
    const TolvaneHost::ReadResult read = plugin.Get().Read("declared", DICOM);
    EXPECT_EQ(0, read.code) << plugin.DumpLog();
    EXPECT_TRUE(read.content == content);
    // Ends this plug-in before the next type starts another one in the same process.
    plugin.Get().Unload();
  }
}


// Rows that another program wrote into a table the check takes: what they hold
// is either read as a file, the same by every read, or refused naming the row
TEST_P(StorageTableCheckOnEachProduct, NullContentIsRefusedByEveryReadNamingTheRow)
{
  TestDatabase database(GetParam());
  database.RunClient("CREATE TABLE StorageArea(uuid VARCHAR(64) NOT NULL PRIMARY KEY, content " +
                     std::string(database.GetBinaryType()) + ", type INTEGER NOT NULL);");
  database.RunClient("INSERT INTO StorageArea VALUES ('null-content', NULL, 1), ('empty', " +
                     database.BinaryLiteral("") + ", 1);");

  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(database.GetConnectionString()))) << plugin.DumpLog();

  const std::string refusal = "Error with the database engine: A row of StorageArea holds NULL as its content, not a "
                              "file (written by another program?): uuid null-content, content type 1";
  EXPECT_EQ(11, plugin.Get().ReadWhole("null-content", DICOM).code);
  EXPECT_EQ(11, plugin.Get().ReadRange("null-content", DICOM, 0, 0).code);
  EXPECT_TRUE(plugin.HasLogged(LogLevel::Error, refusal)) << plugin.DumpLog();
  EXPECT_EQ(17, plugin.Get().ReadWhole("null-content", 2).code);

  // An empty file is a file
  const TolvaneHost::ReadResult empty = plugin.Get().ReadWhole("empty", DICOM);
  EXPECT_EQ(0, empty.code) << plugin.DumpLog();
  EXPECT_EQ("", empty.content);
  EXPECT_EQ(0, plugin.Get().ReadRange("empty", DICOM, 0, 0).code) << plugin.DumpLog();
  EXPECT_EQ(0, plugin.Get().Remove("null-content", DICOM));
  EXPECT_EQ(1u, database.CountRows());
}


// SQLite keeps any value in a column declared BLOB: a text or a number is read
// as its bytes, and a range counts those bytes, not a text's characters
TEST(StorageTableCheck, SQLiteTextOrNumberContentIsTheSameBytesWholeAndInRanges)
{
  TestDatabase database(Product::SQLite);
  database.RunClient("CREATE TABLE StorageArea(uuid VARCHAR(64) NOT NULL PRIMARY KEY, content BLOB NOT NULL, "
                     "type INTEGER NOT NULL);");
  database.RunClient("INSERT INTO StorageArea VALUES ('text', 'h\xc3\xa9llo w\xc3\xb6rld', 1), "
                     "('integer', 1234567, 1), ('real', 2.5, 1);");

  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(database.GetConnectionString()))) << plugin.DumpLog();

  const struct
  {
    const char* uuid;
    std::string bytes;
  } rows[] = { { "text", "h\xc3\xa9llo w\xc3\xb6rld" }, { "integer", "1234567" }, { "real", "2.5" } };
  for (const auto& row : rows)
  {
    SCOPED_TRACE(row.uuid);
    const TolvaneHost::ReadResult whole = plugin.Get().ReadWhole(row.uuid, DICOM);
    EXPECT_EQ(0, whole.code) << plugin.DumpLog();
    EXPECT_EQ(row.bytes, whole.content);

    const TolvaneHost::ReadResult tail = plugin.Get().ReadRange(row.uuid, DICOM, 2, row.bytes.size() - 2);
    EXPECT_EQ(0, tail.code) << plugin.DumpLog();
    EXPECT_EQ(row.bytes.substr(2), tail.content);
    EXPECT_EQ(41, plugin.Get().ReadRange(row.uuid, DICOM, 0, row.bytes.size() + 1).code);
  }
}


// A uuid column that cannot hold every uuid: one beyond it is not stored there,
// whatever the comparison would make of it
TEST(StorageTableCheck, MariaDBAsciiUuidColumnFindsNothingUnderAUuidItCannotHold)
{
  TestDatabase database(Product::MariaDB);
  database.RunClient("CREATE TABLE StorageArea(uuid VARCHAR(64) CHARACTER SET ascii COLLATE ascii_bin NOT NULL "
                     "PRIMARY KEY, content LONGBLOB NOT NULL, type INTEGER NOT NULL);");

  StoragePluginHost plugin;
  ASSERT_EQ(0, plugin.Start(MakeConfiguration(database.GetConnectionString()))) << plugin.DumpLog();
  ASSERT_EQ(0, plugin.Get().Create("acc-e", "ascii", DICOM)) << plugin.DumpLog();

  for (const char* uuid : { "acc-\xc3\xa9", "\xe6\x97\xa5" })
  {
    SCOPED_TRACE(uuid);
    EXPECT_EQ(17, plugin.Get().ReadWhole(uuid, DICOM).code) << plugin.DumpLog();
    EXPECT_EQ(17, plugin.Get().ReadRange(uuid, DICOM, 0, 1).code) << plugin.DumpLog();
    EXPECT_EQ(0, plugin.Get().Remove(uuid, DICOM)) << plugin.DumpLog();
  }
  EXPECT_EQ("ascii", plugin.Get().ReadWhole("acc-e", DICOM).content);
  EXPECT_EQ(1u, database.CountRows());
}
