/*
 * Changes letter case, trims and splits strings byte by byte with the C character functions.
 */
#include "Toolbox.h"

#include <algorithm>
#include <cctype>

namespace Tolvane
{
  namespace Toolbox
  {
    void ToLowerCase(std::string& s)
    {
      for (char& c : s)
      {
        // tolower() is undefined for negative values other than EOF, and a plain char may be
        // negative, hence the cast to unsigned char.
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      }
    }


    void ToLowerCase(std::string& result, const std::string& source)
    {
      result = source;
      ToLowerCase(result);
    }


    std::string StripSpaces(const std::string& source)
    {
      const auto isSpace = [](char c) { return isspace(static_cast<unsigned char>(c)) != 0; };

      const auto first = std::find_if_not(source.begin(), source.end(), isSpace);
      if (first == source.end())
      {
        return std::string();
      }

      // base() points one past the last non-blank character, so it serves directly as the end: " a
      // b " gives "a b".
      const auto last = std::find_if_not(source.rbegin(), source.rend(), isSpace).base();
      return std::string(first, last);
    }


    void TokenizeString(std::vector<std::string>& result, const std::string& source, char separator)
    {
      result.clear();
      result.reserve(std::count(source.begin(), source.end(), separator) + 1);

      std::string current;
      for (char c : source)
      {
        if (c == separator)
        {
          result.push_back(current);
          current.clear();
        }
        else
        {
          current.push_back(c);
        }
      }

      // The text after the last separator is a token too: "a;;" split at ';' gives "a", "" and "".
      result.push_back(current);
    }
  }
}
