/*
 * Pins the embedded StorageArea schema byte for byte, with its ${BINARY} placeholder unexpanded,
 * and checks that identifiers outside the known sets raise an exception instead of returning data.
 */
#include <Core/EmbeddedResources.h>
#include <Core/TolvaneException.h>

#include <gtest/gtest.h>

using namespace Tolvane;

TEST(EmbeddedResources, StorageAreaSchemaHasItsExactBytes)
{
  std::string schema;
  EmbeddedResources::GetFileResource(schema, EmbeddedResources::FileResourceId_StorageAreaSchema);

  EXPECT_EQ(1, EmbeddedResources::FileResourceId_StorageAreaSchema);
  EXPECT_EQ("CREATE TABLE StorageArea(\n"
            "       uuid VARCHAR(64) NOT NULL PRIMARY KEY,\n"
            "       content ${BINARY} NOT NULL,\n"
            "       type INTEGER NOT NULL);\n",
            schema);
  // The four lines take 26 + 46 + 35 + 31 bytes, newlines included and no terminating NUL.
  EXPECT_EQ(138u, EmbeddedResources::GetFileResourceSize(EmbeddedResources::FileResourceId_StorageAreaSchema));
}


TEST(EmbeddedResources, UnknownResourcesAreOutOfRange)
{
  std::string s;
  try
  {
    EmbeddedResources::GetFileResource(s, static_cast<EmbeddedResources::FileResourceId>(2));
    FAIL();
  }
  catch (TolvaneException& e)
  {
    EXPECT_EQ(ErrorCode_ParameterOutOfRange, e.GetErrorCode());
  }

  // Seeded so that an empty list afterwards proves the target is cleared even when the call
  // throws.
  std::list<std::string> resources = { "stale" };
  EXPECT_THROW(EmbeddedResources::ListResources(resources, EmbeddedResources::DirectoryResourceId()), TolvaneException);
  EXPECT_TRUE(resources.empty());
}
