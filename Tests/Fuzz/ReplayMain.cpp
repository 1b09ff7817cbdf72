// Runs a fuzz target once on every file it is given, and on every file of the
// directories it is given, as libFuzzer does with -runs=0.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace
{
  void Run(const std::filesystem::path& path)
  {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  }
}


int main(int argc, char** argv)
{
  std::set<std::filesystem::path> inputs;
  for (int i = 1; i < argc; i++)
  {
    if (std::filesystem::is_directory(argv[i]))
    {
      for (const auto& entry : std::filesystem::directory_iterator(argv[i]))
      {
        inputs.insert(entry.path());
      }
    }
    else
    {
      inputs.insert(argv[i]);
    }
  }

  if (inputs.empty())
  {
    std::cerr << "No input to run" << std::endl;
    return 1;
  }

  for (const std::filesystem::path& input : inputs)
  {
    Run(input);
  }
  std::cout << "Ran " << inputs.size() << " inputs" << std::endl;
  return 0;
}
