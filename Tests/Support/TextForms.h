// The text forms in which the servers hand out bytes, written here the way the
// servers write them, for the tests of their decoding. No state; any thread.

#pragma once

#include <string>

namespace TolvaneTestSupport
{
  // Two lower-case digits a byte
  std::string EncodeHexadecimal(const std::string& bytes);

  // As PostgreSQL's encode(): lines of 76 characters, each full one followed
  // by a line feed, padding in the last group
  std::string EncodeBase64Lines(const std::string& bytes);
}
