/*
 * Accepts a version with exactly three parts and converts the first alone: "15.0" fails, "15.x.y"
 * gives 15, and major is left untouched on failure.
 */
#include "OdbcConnectionString.h"

#include <Core/Toolbox.h>

#include <boost/lexical_cast.hpp>

#include <vector>

namespace TolvaneDatabases
{
  bool ParseThreePartsVersion(unsigned int& major, const std::string& version)
  {
    std::vector<std::string> parts;
    Tolvane::Toolbox::TokenizeString(parts, version, '.');
    if (parts.size() != 3)
    {
      return false;
    }

    int32_t value = 0;
    // Read as signed, because a conversion to unsigned would accept "-1" and wrap it to a large
    // number.
    if (!boost::conversion::try_lexical_convert(parts[0], value) || value < 0)
    {
      return false;
    }

    major = static_cast<unsigned int>(value);
    return true;
  }
}
