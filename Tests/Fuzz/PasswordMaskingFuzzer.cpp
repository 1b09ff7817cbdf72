// Masking of connection strings and the tokenizer under it: any text is
// masked and tokenized without failing, and a password put after any other
// attributes, under any spelling of its keyword, braced or not, is read back
// by the tokenizer and never comes out of the mask.

#include <Core/ConnectionStringTokenizer.h>
#include <Core/PasswordMask.h>

#include <cctype>
#include <cstdlib>

using Tolvane::MaskPasswords;

namespace
{
  // Bits of the first byte: which keyword, letter case, blanks, braces, an attribute after it.
  std::string Keyword(uint8_t choice)
  {
    std::string keyword = (choice & 1) ? "Password" : "PWD";
    for (size_t i = 0; i < keyword.size(); i++)
    {
      if ((choice >> (1 + i % 3)) & 1)
      {
        keyword[i] = static_cast<char>(toupper(static_cast<unsigned char>(keyword[i])));
      }
      else
      {
        keyword[i] = static_cast<char>(tolower(static_cast<unsigned char>(keyword[i])));
      }
    }
    return (choice & 16) ? " " + keyword + " " : keyword;
  }

  std::string Braced(const std::string& value)
  {
    std::string braced = "{";
    for (char c : value)
    {
      braced += (c == '}' ? "}}" : std::string(1, c));
    }
    return braced + "}";
  }

  bool Contains(const std::string& text, const std::string& piece)
  {
    return text.find(piece) != std::string::npos;
  }
}


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const std::string input(reinterpret_cast<const char*>(data), size);
  MaskPasswords(input);
  for (const Tolvane::ConnectionStringAttribute& attribute : Tolvane::TokenizeConnectionString(input))
  {
    // A keyword never runs over the "=" that ends it nor the ";" before it
    if (attribute.keyword.find_first_of("=;") != std::string::npos)
    {
      abort();
    }
  }

  // The first byte chooses the form, a NUL ends the other attributes and the password follows
  const size_t end = input.find('\0', 1);
  if (size < 2 || end == std::string::npos)
  {
    return 0;
  }
  const uint8_t choice = static_cast<uint8_t>(input[0]);
  std::string prefix = input.substr(1, end - 1);
  const std::string password = input.substr(end + 1);

  // Neither an unclosed brace before it nor a password that the checks below cannot tell apart
  for (char& c : prefix)
  {
    c = (c == '{' || c == '}' ? '_' : c);
  }
  if (password.size() < 3 || password.find_first_of(";=*") != std::string::npos ||
      (!(choice & 32) && (password[0] == '{' || password.find_first_of(" \t") != std::string::npos)))
  {
    return 0;
  }

  const std::string keyword = Keyword(choice);
  const std::string value = (choice & 32) ? Braced(password) : password;
  const std::string suffix = (choice & 64) ? ";Server=localhost" : "";
  const std::string connectionString = prefix + ";" + keyword + "=" + value + suffix;
  const std::string masked = MaskPasswords(connectionString);
  if (Tolvane::FindConnectionStringValue(connectionString, (choice & 1) ? "password" : "pwd") != password)
  {
    abort();
  }

  // The password holds no separator: a copy of it that the other pieces do not explain is a leak
  const std::string mask = MaskPasswords("PWD=x").substr(4);
  const std::string explained = prefix + ";" + keyword + ";" + mask + ";" + suffix;
  const std::string written = (choice & 32) ? value.substr(1, value.size() - 2) : value;
  for (const std::string& secret : { password, written })
  {
    if (Contains(masked, secret) && !Contains(explained, secret))
    {
      abort();
    }
  }
  return 0;
}
