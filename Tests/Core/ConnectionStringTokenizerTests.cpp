// The connection string read as the driver manager reads it, which the
// password mask and the tool both rely on.

#include <Core/ConnectionStringTokenizer.h>

#include <gtest/gtest.h>

using Tolvane::ConnectionStringAttribute;

namespace
{
  std::string Describe(const std::vector<ConnectionStringAttribute>& attributes)
  {
    std::string text;
    for (const ConnectionStringAttribute& attribute : attributes)
    {
      // The brackets and the bar make stray blanks and empty values visible in a comparison.
      text += "[" + attribute.keyword + "|" + attribute.value + "]";
    }
    return text;
  }
}


TEST(ConnectionStringTokenizer, SplitsAtSemicolonsOutsideBracesAndTrimsBlanks)
{
  // Braces stay in the value, and a doubled closing brace inside them does not end it. An unclosed
  // brace takes the rest of the string, semicolons included. A part without an equals sign is
  // dropped, while "X=" is kept with an empty value.
  const struct
  {
    const char* connectionString;
    const char* attributes;
  } cases[] = {
    { "Driver={SQLite3};Database=/x.db", "[Driver|{SQLite3}][Database|/x.db]" },
    { " Uid = u ; Pwd = p ", "[Uid|u][Pwd|p]" },
    { "Pwd={a;b}}c};Port=1", "[Pwd|{a;b}}c}][Port|1]" },
    { "Pwd= {a;b} ;Port=1", "[Pwd|{a;b}][Port|1]" },
    { "pqopt={sslrootcert=/ca.crt};X=", "[pqopt|{sslrootcert=/ca.crt}][X|]" },
    { "Pwd={unclosed;Port=1", "[Pwd|{unclosed;Port=1]" },
    { "no pair here;;Uid=u;", "[Uid|u]" },
    { "", "" },
  };

  for (const auto& c : cases)
  {
    EXPECT_EQ(c.attributes, Describe(Tolvane::TokenizeConnectionString(c.connectionString))) << c.connectionString;
  }
}


TEST(ConnectionStringTokenizer, TheLastValueOfAKeywordInAnyCaseIsTheOneDriversTake)
{
  // The second entry wins, although its keyword differs in case. Its outer braces are removed and
  // }} becomes }, so {a;b}}c} gives a;b}c.
  EXPECT_EQ("a;b}c", Tolvane::FindConnectionStringValue("PWD=x;pwd={a;b}}c}", "Pwd"));
  // A lone brace has no closing partner and is returned as it is.
  EXPECT_EQ("{", Tolvane::UnbraceConnectionStringValue("{"));
  EXPECT_EQ("", Tolvane::FindConnectionStringValue("Uid=u", "Pwd"));
}
