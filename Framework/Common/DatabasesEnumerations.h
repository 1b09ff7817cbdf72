// Enumerations of the database framework: value types, SQL dialects,
// transaction types and the forms in which a content crosses a driver.

#pragma once

#include <cstdint>

namespace TolvaneDatabases
{
  enum ValueType : int32_t
  {
    ValueType_BinaryString = 0,
    ValueType_InputFile = 1,
    ValueType_Integer64 = 2,
    ValueType_Null = 3,
    ValueType_ResultFile = 4,
    ValueType_Utf8String = 5
  };

  enum Dialect : int32_t
  {
    Dialect_MySQL = 0,
    Dialect_PostgreSQL = 1,
    Dialect_SQLite = 2,
    Dialect_MSSQL = 3,
    Dialect_Unknown = 4
  };

  enum TransactionType : int32_t
  {
    TransactionType_ReadWrite = 0,
    TransactionType_ReadOnly = 1,
    TransactionType_Implicit = 2
  };

  // A content as its bytes, or as a text of them that is decoded on arrival
  enum ContentForm : int32_t
  {
    ContentForm_Binary = 0,
    ContentForm_Hexadecimal = 1,
    ContentForm_Base64 = 2 // in lines of 76 characters, as PostgreSQL writes it
  };

  // Static text; any other value throws ErrorCode_ParameterOutOfRange.
  const char* EnumerationToString(ValueType type);
}
