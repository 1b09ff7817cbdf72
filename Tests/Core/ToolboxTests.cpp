/*
 * Checks splitting, trimming and lower-casing of strings, including empty input and bytes outside
 * ASCII.
 */
#include <Core/Toolbox.h>

#include <gtest/gtest.h>

#include <clocale>

using namespace Tolvane;

TEST(Toolbox, TokenizeKeepsEveryEmptyToken)
{
  const struct
  {
    std::string source;
    char separator;
    std::vector<std::string> tokens;
  } cases[] = {
    { "a,,b,", ',', { "a", "", "b", "" } },
    { "", ',', { "" } },
    { "1.2.3", '.', { "1", "2", "3" } },
    { ";", ';', { "", "" } },
  };

  for (const auto& c : cases)
  {
    // The stale token must be gone afterwards: the output is replaced, not appended to.
    std::vector<std::string> tokens = { "stale" };
    Toolbox::TokenizeString(tokens, c.source, c.separator);
    EXPECT_EQ(c.tokens, tokens) << "source \"" << c.source << "\"";
  }
}


TEST(Toolbox, StripSpacesTrimsOnlyBothEnds)
{
  // Pins the locale, as character classes in the C library depend on it.
  setlocale(LC_ALL, "C");
  EXPECT_EQ("abc d", Toolbox::StripSpaces("\tabc d\n"));
  EXPECT_EQ("", Toolbox::StripSpaces("   "));
  EXPECT_EQ("", Toolbox::StripSpaces(""));
  EXPECT_EQ("x", Toolbox::StripSpaces("\r\v\fx"));
}


TEST(Toolbox, ToLowerCaseChangesOnlyAsciiLettersInTheCLocale)
{
  setlocale(LC_ALL, "C");
  // The two bytes after the letters are not ASCII and must come through unchanged.
  std::string s = "StorageArea\xC9\x80";
  Toolbox::ToLowerCase(s);
  EXPECT_EQ("storagearea\xC9\x80", s);

  std::string copy;
  Toolbox::ToLowerCase(copy, "ABC");
  EXPECT_EQ("abc", copy);
}
