/*
 * Loads the built plug-in as raw bytes, walks its ELF section headers to the dynamic symbol table
 * and compares the names defined there with a fixed set. ReadAt gives a view into the loaded bytes
 * after a bounds check and throws when the structure does not fit, so a damaged file ends the test
 * with an exception. The references it returns are valid only while the vector lives.
 */
#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
  template <typename T>
  const T& ReadAt(const std::vector<char>& file, uint64_t offset)
  {
    // The subtraction runs only once offset is known to fit, so it cannot wrap: in a 100-byte
    // file, 8 bytes at offset 98 are refused because 8 > 2.
    if (offset > file.size() || sizeof(T) > file.size() - offset)
    {
      throw std::runtime_error("Truncated ELF file");
    }

    return *reinterpret_cast<const T*>(file.data() + offset);
  }


  // Names of the global and weak symbols that the dynamic symbol table defines
  std::set<std::string> ReadExportedSymbols(const std::string& path)
  {
    std::ifstream stream(path, std::ios::binary);
    // A path that cannot be opened gives an empty vector, which the first ReadAt refuses as
    // truncated.
    const std::vector<char> file((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());

    const Elf64_Ehdr& header = ReadAt<Elf64_Ehdr>(file, 0);
    if (memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
    {
      throw std::runtime_error("Not a 64-bit ELF file: " + path);
    }

    std::set<std::string> exported;
    for (unsigned int i = 0; i < header.e_shnum; i++)
    {
      const Elf64_Shdr& section = ReadAt<Elf64_Shdr>(file, header.e_shoff + i * header.e_shentsize);
      if (section.sh_type != SHT_DYNSYM)
      {
        continue;
      }

      // For a dynamic symbol table, sh_link is the index of the section holding its names.
      const Elf64_Shdr& names = ReadAt<Elf64_Shdr>(file, header.e_shoff + section.sh_link * header.e_shentsize);
      for (uint64_t offset = 0; offset + sizeof(Elf64_Sym) <= section.sh_size; offset += sizeof(Elf64_Sym))
      {
        const Elf64_Sym& symbol = ReadAt<Elf64_Sym>(file, section.sh_offset + offset);
        const unsigned char binding = ELF64_ST_BIND(symbol.st_info);
        // Undefined entries are imports from other libraries, so they do not count.
        if (symbol.st_shndx != SHN_UNDEF && (binding == STB_GLOBAL || binding == STB_WEAK))
        {
          const uint64_t nameOffset = names.sh_offset + symbol.st_name;
          const char* name = &ReadAt<char>(file, nameOffset);
          // The end of the file bounds the search for the terminator.
          exported.insert(std::string(name, strnlen(name, file.size() - nameOffset)));
        }
      }
    }

    return exported;
  }
}


TEST(ExportedSymbols, SharedObjectExportsOnlyTheFourEntryPoints)
{
  const std::set<std::string> expected = { "TolvanePluginFinalize", "TolvanePluginGetName", "TolvanePluginGetVersion",
                                           "TolvanePluginInitialize" };

  // Comparing whole sets catches an extra export as well as a missing one.
  EXPECT_EQ(expected, ReadExportedSymbols(ODBC_STORAGE_PLUGIN));
}
