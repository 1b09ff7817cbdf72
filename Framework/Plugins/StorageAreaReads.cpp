#include "StorageAreaReads.h"

#include <Core/TolvaneException.h>

#include <algorithm>

namespace TolvaneDatabases
{
  namespace
  {
    const uint64_t MiB = 1024 * 1024;

    struct ProductReads
    {
      const char* length;     // of the content, in bytes, read without the content itself
      const char* compressed; // 1 or 0
      const char* slice;      // ${length} bytes from the 1-based ${start}
      uint64_t sliceThreshold;
      uint64_t sliceSize;
      uint64_t largestWholeRead;
      ContentForm textForm;  // in which contents up to textThreshold cross the driver
      const char* encode[2]; // what goes before and after a binary expression to make it that text
      uint64_t textThreshold;
    };


    const ProductReads& GetProductReads(Dialect dialect)
    {
      // PostgreSQL: psqlODBC holds a whole value as hexadecimal text and then
      // decodes it, 6 times the file at its peak, and cannot read one above
      // 512 MiB at all; the server cuts an uncompressed value without reading
      // the rest of it (1 KiB at 100 MiB of 256 MiB: 0.3 to 1.5 ms). Measured
      // through the plug-in, 16 MiB read whole took 396 ms, 16 MiB + 1 in
      // slices of 8 MiB 374 ms (medians of 5): slices cost no time, and above
      // 16 MiB they save 5 times the file; below it one round trip serves.
      // psqlODBC hands out base64 text 1.9 to 2.4 times as fast as it decodes
      // its own hexadecimal form of a binary column, at a lower peak (1 and 16
      // MiB, Benchmarks/results/reads/forms.md).
      static const ProductReads postgreSql = {
        "octet_length(content)",
        "CASE WHEN pg_column_size(content) < octet_length(content) THEN 1 ELSE 0 END",
        "substring(content from CAST(${start} AS INTEGER) for CAST(${length} AS INTEGER))",
        16 * MiB,
        8 * MiB,
        (0x3fffffff - 6 - 2 - 1) / 2,
        ContentForm_Base64,
        { "encode(", ", 'base64')" },
        16 * MiB
      };

      // MariaDB and SQLite read the whole value for every slice they cut (1 KiB
      // at 100 MiB of 256 MiB: 1.35 s on MariaDB, where LENGTH() alone took
      // 1.05 s; 0.40 s in SQLite's library, against 0.52 s for the whole
      // value): slices pay for a range only, a whole read is one fetch
      // value): slices pay for a range only, a whole read is one fetch. Its
      // driver hands out a binary column near the native library's speed:
      // texts of it are 3 to 7 times slower
      static const ProductReads mySql = { "LENGTH(content)",  "0",        "SUBSTRING(content, ${start}, ${length})",
                                          UINT64_MAX,         UINT64_MAX, UINT64_MAX,
                                          ContentForm_Binary, { "", "" }, 0 };

      // SQLite cuts NULL out of an empty value, which its driver then types as
      // text. A text or a number that another program stored is read whole as
      // its bytes (a text's UTF-8, a number's digits): a range counts the same
      // bytes, where length() and substr() would count a text's characters.
      // Its driver hands out hexadecimal text 2.5 to 3.1 times as fast as it
      // turns a blob into bytes up to 8 MiB; above, the text exceeds what the C
      // library reuses and the time goes to fresh pages (16 MiB: 1.0 ×)
      static const ProductReads sqlite = {
        "CASE typeof(content) WHEN 'blob' THEN length(content) ELSE length(CAST(content AS BLOB)) END",
        "0",
        "coalesce(substr(CAST(content AS BLOB), ${start}, ${length}), X'')",
        UINT64_MAX,
        UINT64_MAX,
        UINT64_MAX,
        ContentForm_Hexadecimal,
        { "hex(", ")" },
        8 * MiB
      };

      static const ProductReads msSql = { "DATALENGTH(content)",
                                          "0",
                                          "SUBSTRING(content, ${start}, ${length})",
                                          UINT64_MAX,
                                          UINT64_MAX,
                                          UINT64_MAX,
                                          ContentForm_Binary,
                                          { "", "" },
                                          0 };

      switch (dialect)
      {
        case Dialect_PostgreSQL:
          return postgreSql;
        case Dialect_MySQL:
          return mySql;
        case Dialect_SQLite:
          return sqlite;
        case Dialect_MSSQL:
          return msSql;
        default:
          throw Tolvane::TolvaneException(Tolvane::ErrorCode_NotImplemented);
      }
    }


    std::string Select(const std::string& columns, Dialect dialect)
    {
      return "SELECT " + columns + " FROM StorageArea WHERE " + StorageAreaReads::MatchKey(dialect);
    }
  }


  std::string StorageAreaReads::MatchKey(Dialect dialect)
  {
    // MySQL's usual collations compare text without case, accents or trailing
    // spaces: there the index finds the candidate, and a binary comparison of
    // the same length keeps only the uuid itself, whatever the table's character
    // set. The index is asked for an ASCII uuid only: another one is refused by
    // a column of a character set that cannot hold it ("Illegal mix of
    // collations"), and is looked for by the binary comparison alone
    return (
        dialect == Dialect_MySQL ?
            "(uuid=${asciiUuid} OR ${asciiUuid} IS NULL) AND uuid=CONVERT(${uuid} USING utf8mb4) COLLATE utf8mb4_bin AND CHAR_LENGTH(uuid)=CHAR_LENGTH(${uuid}) AND type=${type}" :
            "uuid=${uuid} AND type=${type}");
  }


  std::string StorageAreaReads::GetContentLength(Dialect dialect)
  {
    return GetProductReads(dialect).length;
  }


  void StorageAreaReads::DeclareKey(DatabaseManager::StatementBase& statement,
                                    Dictionary& args,
                                    const std::string& uuid,
                                    int64_t type)
  {
    statement.SetParameterType("uuid", ValueType_Utf8String);
    statement.SetParameterType("type", ValueType_Integer64);
    args.SetUtf8Value("uuid", uuid);
    args.SetIntegerValue("type", type);
  }


  void StorageAreaReads::DeclareMatchKey(Dialect dialect,
                                         DatabaseManager::StatementBase& statement,
                                         Dictionary& args,
                                         const std::string& uuid,
                                         int64_t type)
  {
    DeclareKey(statement, args, uuid, type);
    if (dialect == Dialect_MySQL)
    {
      statement.SetParameterType("asciiUuid", ValueType_Utf8String);
      const bool ascii =
          std::all_of(uuid.begin(), uuid.end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
      if (ascii)
      {
        args.SetUtf8Value("asciiUuid", uuid);
      }
      else
      {
        args.SetNullValue("asciiUuid");
      }
    }
  }


  StorageAreaReads::StorageAreaReads(Dialect dialect)
  {
    const ProductReads& reads = GetProductReads(dialect);
    const std::string length = reads.length;
    const auto text = [&](const std::string& binary)
    { return (reads.textForm == ContentForm_Binary ? binary : reads.encode[0] + binary + reads.encode[1]); };

    // Up to the threshold the content comes with its length, in one round trip
    smallContentThreshold_ =
        std::min(reads.sliceThreshold, reads.textForm == ContentForm_Binary ? UINT64_MAX : reads.textThreshold);
    const std::string smallContent = (smallContentThreshold_ == UINT64_MAX ?
                                          std::string("content") :
                                          "CASE WHEN " + length + " <= " + std::to_string(smallContentThreshold_) +
                                              " THEN " + text("content") + " END");

    selectLength_ = Select(length, dialect);
    selectLengthAndSmallContent_ = Select(length + ", " + reads.compressed + ", " + smallContent, dialect);
    selectContent_ = Select("content", dialect);
    selectSlice_ = Select(text(reads.slice), dialect);
    selectLengthAndSlice_ = Select(length + ", " + text(reads.slice), dialect);
    selectLengthAndBinarySlice_ = Select(length + ", " + reads.slice, dialect);
    sliceThreshold_ = reads.sliceThreshold;
    sliceSize_ = reads.sliceSize;
    largestWholeRead_ = reads.largestWholeRead;
    textForm_ = reads.textForm;
    textThreshold_ = reads.textThreshold;
    computedPerRead_ = (dialect == Dialect_SQLite);
  }
}
