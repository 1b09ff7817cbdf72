/*
 * Runs the storage plug-in on SQLite, PostgreSQL and MariaDB and checks that content comes back
 * unchanged, that missing and duplicate files give the expected codes, and that the table has the
 * right shape. Calls go through the plug-in host to the database, while TestDatabase looks at the
 * same table from outside the plug-in, so the two views check each other. One fixture starts the
 * plug-in in SetUp and is repeated for each host version; the other leaves the start to the test,
 * so that a table can be made first. Code 0 means success and 17 an unknown file.
 */
#include <StoragePluginHost.h>
#include <TestDatabase.h>

#include <gtest/gtest.h>

#include <tuple>

using namespace TolvaneTestSupport;

namespace
{
  const TolvanePluginContentType JSON_SUMMARY = 2;
  const size_t MiB = 1024 * 1024;


  // One product, one host version: a fresh database and a fresh process.
  class StorageRoundTrip : public testing::TestWithParam<std::tuple<Product, const char*>>
  {
  protected:
    StorageRoundTrip() :
      database_(std::get<0>(GetParam())),
      plugin_(std::get<1>(GetParam()))
    {
    }

    // The start is here and not in the constructor because ASSERT needs a function that returns
    // void; when it fails, the test body is skipped.
    void SetUp() override
    {
      ASSERT_EQ(0, plugin_.Start(MakeConfiguration(database_.GetConnectionString()))) << plugin_.DumpLog();
    }

    TolvaneHost::PluginHost& Host()
    {
      return plugin_.Get();
    }

    void ExpectStoredAndReadBack(const std::string& uuid, const std::string& content)
    {
      ASSERT_EQ(0, Host().Create(uuid, content, DICOM)) << plugin_.DumpLog();
      const TolvaneHost::ReadResult read = Host().Read(uuid, DICOM);
      ASSERT_EQ(0, read.code) << plugin_.DumpLog();
      EXPECT_EQ(content.size(), read.content.size());
      // A plain Boolean comparison keeps megabytes of binary content out of the failure message.
      EXPECT_TRUE(content == read.content) << "content of " << content.size() << " bytes differs";
    }

    // Members are destroyed in reverse order, so the plug-in goes away before the database it is
    // connected to; keep this order.
    TestDatabase database_;
    StoragePluginHost plugin_;
  };


  // Test names may hold only letters, digits and underscores, so "1.8.2" becomes "1_8_2".
  std::string ParameterName(const testing::TestParamInfo<StorageRoundTrip::ParamType>& info)
  {
    std::string version = std::get<1>(info.param);
    for (char& c : version)
    {
      if (c == '.')
      {
        c = '_';
      }
    }
    return std::string(ToString(std::get<0>(info.param))) + "_" + version;
  }
}


TEST_P(StorageRoundTrip, FilesOfEverySizeAroundTheReadPieceComeBackByteForByte)
{
  // The first piece of a read, which tells the length, is of 64 KiB
  const size_t sizes[] = { 0, 1, 64 * 1024 - 1, 64 * 1024, 64 * 1024 + 1, MiB, 3 * MiB + 7 };
  // Around the 64 KiB piece the sizes are 65535, 65536 and 65537. Size 0 must still be a stored
  // file: its read gives 0, not 17. 3 * MiB + 7 is 3145735, which no whole number of 64 KiB pieces
  // fills.
  for (size_t size : sizes)
  {
    SCOPED_TRACE("size " + std::to_string(size));
    const std::string uuid = "file-" + std::to_string(size);
    ExpectStoredAndReadBack(uuid, MakeContent(size, static_cast<unsigned int>(size)));
    EXPECT_EQ(0, Host().Remove(uuid, DICOM));
    EXPECT_EQ(17, Host().Read(uuid, DICOM).code);
  }
  EXPECT_EQ(0u, database_.CountRows());
  // Over all these reads, failed ones included, no buffer taken from the host may stay unreleased.
  EXPECT_EQ(0u, plugin_.GetServices().GetOutstandingMemoryBuffers());
}


TEST_P(StorageRoundTrip, MissingFilesAreUnknownAndRemovingThemSucceeds)
{
  ASSERT_EQ(0, Host().Create("present", "abc", DICOM));

  EXPECT_EQ(17, Host().Read("absent", DICOM).code);
  // A file is found by uuid and type together: the right uuid under another type is unknown too,
  // and a removal under that type leaves the row, hence the count of 1.
  EXPECT_EQ(17, Host().Read("present", JSON_SUMMARY).code);
  EXPECT_EQ(0, Host().Remove("absent", DICOM));
  EXPECT_EQ(0, Host().Remove("present", JSON_SUMMARY));
  EXPECT_EQ(1u, database_.CountRows());
}


TEST_P(StorageRoundTrip, DuplicateUuidFailsAndKeepsTheFirstFile)
{
  ASSERT_EQ(0, Host().Create("same", "first", DICOM));

  // The uuid alone has to be unique, so another type does not help the second file in.
  EXPECT_NE(0, Host().Create("same", "second", JSON_SUMMARY));
  EXPECT_NE(0, Host().Create("same", "third", DICOM));

  const TolvaneHost::ReadResult read = Host().Read("same", DICOM);
  EXPECT_EQ(0, read.code);
  EXPECT_EQ("first", read.content);
  EXPECT_EQ(1u, database_.CountRows());

  // The failures did not leave the connection unusable
  ExpectStoredAndReadBack("other", "fourth");
}


TEST_P(StorageRoundTrip, UuidsFullOfQuotesAndSqlAreStoredLiterally)
{
  const std::string uuids[] = {
    "'; DROP TABLE StorageArea; --",
    "\" OR 1=1 --",
    "a'b\"c;d\\e",
  };

  for (const std::string& uuid : uuids)
  {
    ExpectStoredAndReadBack(uuid, "payload of " + uuid);
  }
  EXPECT_EQ(3u, database_.CountRows());
  // The third uuid starts with a'b: had it been cut at its quote, a file named "a" would exist.
  EXPECT_EQ(17, Host().Read("a", DICOM).code);
}


INSTANTIATE_TEST_SUITE_P(Products,
                         StorageRoundTrip,
                         testing::Combine(testing::Values(Product::SQLite, Product::PostgreSQL, Product::MariaDB),
                                          testing::Values("1.8.2", "1.9.0", "mainline")),
                         ParameterName);


namespace
{
  class StorageProducts : public testing::TestWithParam<Product>
  {
  protected:
    StorageProducts() :
      database_(GetParam())
    {
    }

    TestDatabase database_;
    StoragePluginHost plugin_;
  };


  std::string ProductName(const testing::TestParamInfo<Product>& info)
  {
    return ToString(info.param);
  }
}


TEST_P(StorageProducts, TableIsCreatedWithTheProductsBinaryType)
{
  ASSERT_EQ(0, plugin_.Start(MakeConfiguration(database_.GetConnectionString()))) << plugin_.DumpLog();

  const char* expected = (GetParam() == Product::SQLite     ? "BLOB" :
                          GetParam() == Product::PostgreSQL ? "BYTEA" :
                                                              "LONGBLOB");
  EXPECT_EQ(expected, database_.GetContentColumnType());
  EXPECT_TRUE(plugin_.HasLoggedStartingWith("Running ODBC SQL: CREATE TABLE StorageArea("));
  // MakeConfiguration was given no retry count here, so 10 is the value that applies by default.
  EXPECT_TRUE(plugin_.HasLogged(TolvaneHost::LogLevel::Warning,
                                "The storage area plugin will retry up to 10 time(s) in the case of a collision"));
}


TEST_P(StorageProducts, ExistingTableIsUsedAndClientRowsAreReadByteForByte)
{
  // The 70003 bytes pass the first 64 KiB piece by 4467. The explicit length 3 keeps the zero
  // bytes, at which a plain literal would end.
  const std::string content = MakeContent(70000, 7) + std::string("\0\xff\x00", 3);
  database_.RunClient("CREATE TABLE StorageArea(uuid VARCHAR(64) NOT NULL PRIMARY KEY, content " +
                      std::string(GetParam() == Product::PostgreSQL ? "BYTEA" :
                                  GetParam() == Product::SQLite     ? "BLOB" :
                                                                      "LONGBLOB") +
                      " NOT NULL, type INTEGER NOT NULL);");
  database_.RunClient("INSERT INTO StorageArea VALUES ('from-client', " + database_.BinaryLiteral(content) + ", 1);");

  ASSERT_EQ(0, plugin_.Start(MakeConfiguration(database_.GetConnectionString()))) << plugin_.DumpLog();
  EXPECT_FALSE(plugin_.HasLoggedStartingWith("Running ODBC SQL: CREATE TABLE"));

  const TolvaneHost::ReadResult read = plugin_.Get().Read("from-client", DICOM);
  ASSERT_EQ(0, read.code) << plugin_.DumpLog();
  EXPECT_TRUE(content == read.content);
}


TEST_P(StorageProducts, StoredFileHasTheSameMd5InTheProductsClient)
{
  ASSERT_EQ(0, plugin_.Start(MakeConfiguration(database_.GetConnectionString()))) << plugin_.DumpLog();

  const std::string content = MakeContent(2 * MiB + 3, 11);
  ASSERT_EQ(0, plugin_.Get().Create("md5", content, DICOM));
  // The second sum comes from the database side, so a change made on writing and undone on
  // reading, which a round trip hides, shows here.
  EXPECT_EQ(Md5(content), database_.GetContentMd5("md5"));
}


TEST_P(StorageProducts, LargeFileOf64MiBRoundTrips)
{
  ASSERT_EQ(0, plugin_.Start(MakeConfiguration(database_.GetConnectionString()))) << plugin_.DumpLog();

  const std::string content = MakeContent(64 * MiB, 64);
  ASSERT_EQ(0, plugin_.Get().Create("large", content, DICOM)) << plugin_.DumpLog();
  const TolvaneHost::ReadResult read = plugin_.Get().Read("large", DICOM);
  ASSERT_EQ(0, read.code) << plugin_.DumpLog();
  EXPECT_TRUE(content == read.content);
  EXPECT_EQ(0, plugin_.Get().Remove("large", DICOM));
}


TEST_P(StorageProducts, HostWithoutMemoryGetsOutOfMemory)
{
  ASSERT_EQ(0, plugin_.Start(MakeConfiguration(database_.GetConnectionString()))) << plugin_.DumpLog();
  ASSERT_EQ(0, plugin_.Get().Create("a", "abc", DICOM));

  plugin_.GetServices().SetServiceFailing(HostService_CreateMemoryBuffer64, true);
  // The failure lasts until it is switched off. The read after that uses the same plug-in
  // instance, so running out of memory must not leave it unusable.
  EXPECT_EQ(4, plugin_.Get().ReadWhole("a", DICOM).code);

  plugin_.GetServices().SetServiceFailing(HostService_CreateMemoryBuffer64, false);
  EXPECT_EQ("abc", plugin_.Get().ReadWhole("a", DICOM).content);
}


INSTANTIATE_TEST_SUITE_P(Products,
                         StorageProducts,
                         testing::Values(Product::SQLite, Product::PostgreSQL, Product::MariaDB),
                         ProductName);
