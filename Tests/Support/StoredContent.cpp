/*
 * Reads StorageArea through the product's client and reduces each row to a text digest that can be
 * compared with expected bytes. The SQL of SelectDigests and the C++ of Digest must give the same
 * text for the same bytes, or LookupStored would report a whole file as other bytes. ParseDigests
 * turns the client's lines into a map by uuid for both the single lookup and the full list.
 */
#include "StoredContent.h"

#include <sstream>
#include <stdexcept>

namespace TolvaneTestSupport
{
  namespace
  {
    // One line per row: uuid, ':', digest. The digest is never empty, so
    // that an empty content is told from a missing row.
    std::string SelectDigests(Product product)
    {
      // The statement is left open, without a semicolon, so that callers can append a WHERE clause
      // or end it.
      switch (product)
      {
        case Product::PostgreSQL:
          return "SELECT uuid || ':' || length(content) || ':' || md5(content) FROM StorageArea";
        case Product::MariaDB:
          return "SELECT CONCAT(uuid, ':', LENGTH(content), ':', MD5(content)) FROM StorageArea";
        default:
          return "SELECT uuid || ':x' || hex(content) FROM StorageArea";
      }
    }


    std::map<std::string, std::string> ParseDigests(const std::string& lines)
    {
      std::map<std::string, std::string> digests;
      std::istringstream stream(lines);
      std::string line;
      while (std::getline(stream, line))
      {
        // Only the first colon separates, as a digest may hold one itself:
        // "ab:3:900150983cd24fb0d6963f7d28e17f72" gives uuid "ab" and the rest as its digest.
        // Empty output gives an empty map.
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
        {
          throw std::runtime_error("Unexpected line from the database client: " + line);
        }
        digests[line.substr(0, colon)] = line.substr(colon + 1);
      }
      return digests;
    }
  } // namespace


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


  std::string Digest(Product product, const std::string& content)
  {
    // The bytes "abc" give "x616263" for SQLite and "3:900150983cd24fb0d6963f7d28e17f72" for the
    // servers.
    return (product == Product::SQLite ? "x" + UpperHex(content) : std::to_string(content.size()) + ":" + Md5(content));
  }


  Stored LookupStored(const TestDatabase& database, const std::string& uuid, const std::string& expected)
  {
    const std::map<std::string, std::string> digests =
        ParseDigests(database.RunClient(SelectDigests(database.GetProduct()) + " WHERE uuid = '" + uuid + "';"));

    auto found = digests.find(uuid);
    if (found == digests.end())
    {
      return Stored::Nothing;
    }

    return (found->second == Digest(database.GetProduct(), expected) ? Stored::WholeFile : Stored::OtherBytes);
  }


  std::map<std::string, std::string> ListStored(const TestDatabase& database)
  {
    return ListStored(database.GetProduct(), [&](const std::string& sql) { return database.RunClient(sql); });
  }


  std::map<std::string, std::string> ListStored(Product product,
                                                const std::function<std::string(const std::string& sql)>& runClient)
  {
    return ParseDigests(runClient(SelectDigests(product) + ";"));
  }
} // namespace TolvaneTestSupport
