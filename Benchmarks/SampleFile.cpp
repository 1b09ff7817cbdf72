/*
 * Writes the records of a run to a single text file that outlives the process. Start creates the
 * directory and a file holding only the header; after that, each SampleFile opens the same file
 * for appending and adds one line per call. Timed samples go out untagged under the header's
 * columns, while the other kinds begin with a tag that tells a reader how to split them.
 */
#include "SampleFile.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace TolvaneBenchmarks
{
  namespace
  {
    // The column order must stay that of Write(const Sample&), which emits its values without
    // names.
    const char* const Header = "scenario\tproduct\tcontender\tvariant\toperation\tbytes\trepetition\tcount\tseconds\n";

    std::string PathIn(const std::string& outputDirectory)
    {
      return outputDirectory + "/samples.tsv";
    }


    // Throws if the file cannot be opened, so neither Start nor the constructor carries on without
    // one.
    std::ofstream Open(const std::string& outputDirectory, std::ios::openmode mode)
    {
      std::ofstream file(PathIn(outputDirectory), mode);
      if (!file)
      {
        throw std::runtime_error("Cannot write " + PathIn(outputDirectory));
      }
      return file;
    }


    // Enough digits to give back the same double
    std::string Exact(double value)
    {
      char text[32];
      std::snprintf(text, sizeof(text), "%.9g", value);
      return text;
    }
  } // namespace


  void SampleFile::Start(const std::string& outputDirectory)
  {
    std::filesystem::create_directories(outputDirectory);
    // The temporary stream closes at the end of this statement, so the header is written out
    // before a SampleFile opened afterwards appends to it.
    Open(outputDirectory, std::ios::trunc) << Header;
  }


  // Call Start first: append mode creates a missing file, but without the header, and a missing
  // directory makes Open throw.
  SampleFile::SampleFile(const std::string& outputDirectory) :
    file_(Open(outputDirectory, std::ios::app))
  {
  }


  void SampleFile::Write(const Sample& sample)
  {
    // The flush in std::endl hands over each line whole before another process appends its own.
    file_ << sample.scenario << '\t' << sample.product << '\t' << sample.contender << '\t' << sample.variant << '\t'
          << sample.operation << '\t' << sample.bytes << '\t' << sample.repetition << '\t' << sample.count << '\t'
          << Exact(sample.seconds) << std::endl;
  }


  void SampleFile::Write(const MemorySample& sample)
  {
    file_ << "@memory\t" << sample.product << '\t' << sample.contender << '\t' << sample.operation << '\t'
          << sample.bytes << '\t' << sample.baselineKiB << '\t' << sample.peakKiB << '\t' << sample.afterKiB
          << std::endl;
  }


  void SampleFile::Write(const LatencySample& sample)
  {
    // Here seconds is a whole number from the sample's settings, so it needs no Exact, unlike the
    // three measured times.
    file_ << "@latency\t" << sample.product << '\t' << sample.poolSize << '\t' << sample.largeBytes << '\t'
          << sample.threads << '\t' << sample.seconds << '\t' << sample.bytes << '\t' << sample.count << '\t'
          << Exact(sample.median) << '\t' << Exact(sample.p99) << '\t' << Exact(sample.maximum) << std::endl;
  }


  // The strings are written unescaped, so a tab or newline in one would break the line's columns.
  void SampleFile::WriteOption(const std::string& product, const std::string& settings, const std::string& meaning)
  {
    file_ << "@option\t" << product << '\t' << settings << '\t' << meaning << std::endl;
  }


  void SampleFile::WriteSetting(const std::string& name, const std::string& value)
  {
    file_ << "@setting\t" << name << '\t' << value << std::endl;
  }


  void SampleFile::WriteNote(const std::string& product, const std::string& text)
  {
    file_ << "@note\t" << product << '\t' << text << std::endl;
  }
} // namespace TolvaneBenchmarks
