// Drivers echo what a statement was given in their error messages: a file's
// bytes or a uuid must never reach the log, the words around them must.

#include <StoragePluginHost.h>
#include <TestDatabase.h>

#include <gtest/gtest.h>

using TolvaneTestSupport::MakeConfiguration;
using TolvaneTestSupport::Product;
using TolvaneTestSupport::StoragePluginHost;
using TolvaneTestSupport::TestDatabase;

namespace
{
  using TolvaneTestSupport::DICOM;

  // Text, so that the server writes it back as it is
  const char PATIENT_BYTES[] = "PatientName=Doe^Jane";
  const char PATIENT_UUID[] = "uuid-of-jane-doe";

  struct EchoingTable
  {
    Product product;
    const char* trigger; // makes the server refuse each row, quoting its content
    const char* refusal; // the words kept, the value cut
  };

  const EchoingTable ECHOING_TABLES[] = {
    { Product::MariaDB, "CREATE TRIGGER echo BEFORE INSERT ON StorageArea FOR EACH ROW SET NEW.type = NEW.content;",
      "Incorrect integer value: '...' for column" },
    { Product::PostgreSQL,
      "CREATE FUNCTION echo() RETURNS trigger AS $$ BEGIN NEW.type := convert_from(NEW.content, 'UTF8')::integer; "
      "RETURN NEW; END $$ LANGUAGE plpgsql; "
      "CREATE TRIGGER echo BEFORE INSERT ON storagearea FOR EACH ROW EXECUTE FUNCTION echo();",
      "invalid input syntax for type integer: \"...\"" },
  };
}


TEST(EchoedValues, NoBytesOfAFileNorItsUuidReachTheLog)
{
  for (const EchoingTable& table : ECHOING_TABLES)
  {
    SCOPED_TRACE(ToString(table.product));
    TestDatabase database(table.product);
    StoragePluginHost plugin;
    ASSERT_EQ(0, plugin.Start(MakeConfiguration(database.GetConnectionString()))) << plugin.DumpLog();
    ASSERT_EQ(0, plugin.Get().Create(PATIENT_UUID, "first", DICOM));
    EXPECT_EQ(11, plugin.Get().Create(PATIENT_UUID, "second", DICOM));

    database.RunClient(table.trigger);
    EXPECT_EQ(11, plugin.Get().Create("another-uuid", PATIENT_BYTES, DICOM));

    const std::string log = plugin.DumpLog();
    EXPECT_NE(std::string::npos, log.find(table.refusal)) << log;
    EXPECT_EQ(std::string::npos, log.find("Doe^Jane")) << log;
    EXPECT_EQ(std::string::npos, log.find(PATIENT_UUID)) << log;
  }
}
