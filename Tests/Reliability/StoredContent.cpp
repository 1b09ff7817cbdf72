/*
 * Compares one row of the StorageArea table with the file a test expects. LookupStored has the
 * database's own client run the query built by SelectDigest, builds the matching text locally with
 * ExpectedDigest, and sorts the outcome into missing, identical or different. The two builders
 * must keep the same format for each product, because their results are compared as plain strings.
 */
#include "StoredContent.h"

namespace ReliabilityTests
{
  namespace
  {
    std::string UpperHex(const std::string& bytes)
    {
      static const char digits[] = "0123456789ABCDEF";
      std::string hex;
      hex.reserve(bytes.size() * 2);
      for (unsigned char c : bytes)
      {
        // The byte 0x4A gives 4 and 10, hence "4A". Upper case matters: SQLite's hex() writes it
        // so and the comparison is exact.
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 15]);
      }
      return hex;
    }

    // The servers hash on their side; SQLite has no hash, its bytes come out as hex.
    // Either way prefixed, so that an empty content is told from a missing row.
    std::string SelectDigest(StorageTests::Product product,
                             const std::string& uuid)
    {
      const std::string where = " FROM StorageArea WHERE uuid = '" + uuid + "';";
      switch (product)
      {
        case StorageTests::Product::PostgreSQL:
          return "SELECT length(content) || ':' || md5(content)" + where;
        case StorageTests::Product::MariaDB:
          return "SELECT CONCAT(LENGTH(content), ':', MD5(content))" + where;
        default:
          return "SELECT 'x' || hex(content)" + where;
      }
    }


    std::string ExpectedDigest(StorageTests::Product product,
                               const std::string& content)
    {
      return (product == StorageTests::Product::SQLite ?
              "x" + UpperHex(content) :
              std::to_string(content.size()) + ":" + StorageTests::Md5(content));
    }
  }


  const char* ToString(Stored stored)
  {
    switch (stored)
    {
      case Stored::Nothing:
        return "no row";
      case Stored::WholeFile:
        return "the whole file";
      default:
        return "a row with other bytes";
    }
  }


  Stored LookupStored(const StorageTests::StorageTestDatabase& database,
                      const std::string& uuid,
                      const std::string& expected)
  {
    const std::string digest = database.RunClient(SelectDigest(database.GetProduct(), uuid));
    // An empty file does not end up here: it gives "0:" and a hash, or a lone "x" on SQLite.
    if (digest.empty())
    {
      return Stored::Nothing;
    }

    return (digest == ExpectedDigest(database.GetProduct(), expected) ? Stored::WholeFile : Stored::OtherBytes);
  }
}
