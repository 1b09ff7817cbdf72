/*
 * Makes random identifiers and checks given ones at two levels. FindUuidProblem() refuses what the
 * uuid column or a file name cannot take, and FindServerUuidProblem() adds the stricter form
 * tested by IsServerUuid(). Both return an empty string when they find nothing wrong.
 */
#include "Uuids.h"

#include <Framework/Plugins/StorageAreaSql.h>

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

    // The masks keep the random low bits and fix the high ones: 0xb7 becomes 0x47 here, and 0xff
    // becomes 0xbf in byte 8.
    bytes[6] = (bytes[6] & 0x0f) | 0x40; // version 4
    bytes[8] = (bytes[8] & 0x3f) | 0x80; // variant 1

    // Holds 32 digits, 4 dashes and the terminating zero.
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
      // Upper-case digits fail here, so a uuid differing only in case is refused.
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
    else if (uuid.size() > TolvaneDatabases::StorageAreaSql::UUID_LENGTH)
    {
      return "the uuid is longer than the " + std::to_string(TolvaneDatabases::StorageAreaSql::UUID_LENGTH) +
             " characters of the uuid column";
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


  std::string FindServerUuidProblem(const std::string& uuid)
  {
    const std::string problem = FindUuidProblem(uuid);
    // The general problem comes first, so an empty uuid is called empty rather than malformed.
    if (!problem.empty() || IsServerUuid(uuid))
    {
      return problem;
    }
    return "\"" + uuid +
           "\" is not in the form the server gives its files, 8-4-4-4-12 lower-case hexadecimal digits such as 3c0e8a27-5a4b-4f7e-9d2c-0f6a1b2c3d4e (--any-uuid takes it as it is)";
  }
}
