// Text helpers on any text: tokens put back together are the text, stripping
// leaves exactly the text between the blanks at both ends, and the version
// reader agrees with the definition of the number it reads.

#include <Core/Toolbox.h>
#include <Framework/Odbc/OdbcConnectionString.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <limits>

namespace
{
  void Check(bool condition)
  {
    if (!condition)
    {
      // Aborting makes the fuzzer report the input as a crash, also in builds where assert is
      // disabled.
      abort();
    }
  }

  bool IsBlank(char c)
  {
    // The cast is needed because isspace is undefined for negative values other than EOF, which a
    // plain char can hold.
    return isspace(static_cast<unsigned char>(c)) != 0;
  }

  // An optional sign, decimal digits and nothing else, not negative, within 32 bits.
  bool ReadFirstNumber(unsigned int& major, const std::string& version)
  {
    const size_t firstDot = version.find('.');
    if (firstDot == std::string::npos || std::count(version.begin(), version.end(), '.') != 2)
    {
      return false;
    }

    const std::string number = version.substr(0, firstDot);
    const size_t digits = (!number.empty() && (number[0] == '+' || number[0] == '-')) ? 1 : 0;
    // Refuses an empty number and a lone sign, as in ".1.2" or "+.1.2".
    if (number.size() == digits ||
        !std::all_of(number.begin() + digits, number.end(), [](char c) { return c >= '0' && c <= '9'; }))
    {
      return false;
    }

    uint64_t value = 0;
    // Stops once the value passes 2147483647, so one more digit cannot overflow the 64 bits
    // however long the number is.
    for (size_t i = digits; i < number.size() && value <= std::numeric_limits<int32_t>::max(); i++)
    {
      value = value * 10 + static_cast<unsigned int>(number[i] - '0');
    }
    // "-0.1.2" is accepted as 0, whereas "-1.1.2" and "2147483648.0.0" are refused.
    if (value > std::numeric_limits<int32_t>::max() || (number[0] == '-' && value != 0))
    {
      return false;
    }

    major = static_cast<unsigned int>(value);
    return true;
  }
}


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size == 0)
  {
    return 0;
  }
  // The first byte serves as separator and the rest as text, so the fuzzer varies both.
  const char separator = static_cast<char>(data[0]);
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::vector<std::string> tokens;
  Tolvane::Toolbox::TokenizeString(tokens, text, separator);
  // n separators give n + 1 tokens, hence tokens[0] exists even for an empty text.
  Check(tokens.size() == static_cast<size_t>(std::count(text.begin(), text.end(), separator)) + 1);
  std::string joined = tokens[0];
  for (size_t i = 1; i < tokens.size(); i++)
  {
    joined += separator + tokens[i];
  }
  Check(joined == text);

  const std::string stripped = Tolvane::Toolbox::StripSpaces(text);
  // A stripped text starts with a non-blank, so its first occurrence cannot begin within the
  // leading blanks.
  const size_t first = text.find(stripped);
  Check(stripped.empty() || (!IsBlank(stripped.front()) && !IsBlank(stripped.back())));
  Check(stripped.empty() ? std::all_of(text.begin(), text.end(), IsBlank) :
                           std::all_of(text.begin(), text.begin() + first, IsBlank) &&
                               std::all_of(text.begin() + first + stripped.size(), text.end(), IsBlank));

  // Both start from the same value, so a refused version must leave major unchanged to pass the
  // last check.
  unsigned int expected = 12345;
  unsigned int major = 12345;
  const bool parsed = TolvaneDatabases::ParseThreePartsVersion(major, text);
  Check(parsed == ReadFirstNumber(expected, text));
  Check(major == expected);
  return 0;
}
