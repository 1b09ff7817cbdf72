#include "Uuids.h"

#include <cstdio>
#include <random>

namespace OdbcStorageTool
{
  std::string MakeRandomUuid()
  {
    std::random_device source;
    std::uniform_int_distribution<unsigned int> byte(0, 255);

    unsigned int bytes[16];
    for (unsigned int& b : bytes)
    {
      b = byte(source);
    }

    bytes[6] = (bytes[6] & 0x0f) | 0x40; // version 4
    bytes[8] = (bytes[8] & 0x3f) | 0x80; // variant 1

    char text[37];
    snprintf(text, sizeof(text), "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
             bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
             bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
  }


  bool IsServerUuid(const std::string& name)
  {
    if (name.size() != 36)
    {
      return false;
    }

    for (size_t i = 0; i < name.size(); i++)
    {
      const bool dash = (i == 8 || i == 13 || i == 18 || i == 23);
      const char c = name[i];
      if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
      {
        return false;
      }
    }
    return true;
  }


  std::string FindUuidProblem(const std::string& uuid)
  {
    if (uuid.empty())
    {
      return "the uuid is empty";
    }
    else if (uuid.size() > MAX_UUID_LENGTH)
    {
      return "the uuid is longer than the " + std::to_string(MAX_UUID_LENGTH) + " characters of the uuid column";
    }
    else if (uuid == "." || uuid == ".." || uuid.find('/') != std::string::npos)
    {
      return "the uuid \"" + uuid + "\" cannot be a file name";
    }
    else
    {
      return "";
    }
  }
}
