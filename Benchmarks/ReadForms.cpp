// The forms in which a driver can hand out a stored file: the binary column,
// or a hexadecimal or base64 text of it fetched as raw bytes (SQL_C_BINARY) or
// as characters (SQL_C_CHAR), whole or in the pieces and slices the plug-in
// reads, beside the product's native API. For each product and size: the best
// and median time of a read, decoded into one buffer and checked byte for
// byte outside the timed call, and its peak memory above the process's
// resident size before it (the buffer included), as a multiple of the file.
// Prints a Markdown table; one product at a time, one thread.

#include "OdbcContender.h"
#include "PluginContender.h"
#include "ProcessMemory.h"
#include "Products.h"
#include "Workload.h"

#include <Core/Base64.h>
#include <Core/Hexadecimal.h>
#include <TestServers.h>

#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
  using namespace TolvaneBenchmarks;
  using Clock = std::chrono::steady_clock;

  const size_t KiB = 1024;
  const size_t MiB = 1024 * KiB;
  const size_t PluginPiece = MiB;
  const size_t SliceSize = 8 * MiB;
  // Whole lines of base64, about 1 MiB
  const size_t Base64Piece = MiB / Tolvane::Base64::LINE_CHARACTERS * Tolvane::Base64::LINE_CHARACTERS;

  const char* const Usage =
      "Usage: ReadFormsBenchmark --work DIR --plugin PATH [--products sqlite,postgresql,mariadb]\n                          [--sizes 4096,1048576,...] [--repetitions N]\nEach peak of memory is measured in a child: the program again with --memory.\nThe servers' settings come from the file named by ODBC_STORAGE_TEST_SERVERS.\n";

  enum class Encoding
  {
    Binary,
    Hex,
    Base64,         // in PostgreSQL's lines
    Base64Unchecked // MariaDB's, whose last line has no line feed: fetched only, its time leaves out a decoding
  };


  struct Form
  {
    std::string name;
    std::string column; // of ${content}, which stands for the column or a slice of it
    Encoding encoding;
    SQLSMALLINT cType;
    size_t piece; // 0: the length first, then one call
    bool sliced;  // in statements of SliceSize bytes each
  };


  struct ProductSql
  {
    std::string length;
    std::string slice; // of content, from the 1-based first marker, as many bytes as the second
    std::string hex;   // of ${content}
    std::string base64;
  };


  ProductSql SqlOf(Product product)
  {
    switch (product)
    {
      case Product::PostgreSQL:
        return { "octet_length(content)", "substring(content from CAST(? AS INTEGER) for CAST(? AS INTEGER))",
                 "encode(${content}, 'hex')", "encode(${content}, 'base64')" };
      case Product::SQLite:
        return { "length(content)", "substr(content, ?, ?)", "hex(${content})", "" };
      case Product::MariaDB:
        return { "LENGTH(content)", "SUBSTRING(content, ?, ?)", "HEX(${content})", "TO_BASE64(${content})" };
    }
    throw std::logic_error("Unknown product");
  }


  std::string Replace(std::string text, const std::string& from, const std::string& to)
  {
    const size_t at = text.find(from);
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  }


  std::vector<Form> FormsOf(Product product)
  {
    const ProductSql sql = SqlOf(product);
    std::vector<Form> forms = {
      { "binary, pieces of 1 MiB", "${content}", Encoding::Binary, SQL_C_BINARY, PluginPiece, false },
      { "binary, length first", "${content}", Encoding::Binary, SQL_C_BINARY, 0, false },
      { "hex as binary, length first", sql.hex, Encoding::Hex, SQL_C_BINARY, 0, false },
      { "hex as char, pieces of 1 MiB", sql.hex, Encoding::Hex, SQL_C_CHAR, PluginPiece, false },
      { "hex as char, length first", sql.hex, Encoding::Hex, SQL_C_CHAR, 0, false },
    };
    // psqlODBC overwrites the last character of each piece of a text it hands out as binary with a NUL
    if (product != Product::PostgreSQL)
    {
      forms.push_back({ "hex as binary, pieces of 1 MiB", sql.hex, Encoding::Hex, SQL_C_BINARY, PluginPiece, false });
    }
    if (product == Product::MariaDB)
    {
      forms.push_back(
          { "base64 as binary, length first", sql.base64, Encoding::Base64Unchecked, SQL_C_BINARY, 0, false });
    }
    else if (product == Product::PostgreSQL)
    {
      forms.push_back({ "base64 as binary, length first", sql.base64, Encoding::Base64, SQL_C_BINARY, 0, false });
      forms.push_back(
          { "base64 as char, pieces of 1 MiB", sql.base64, Encoding::Base64, SQL_C_CHAR, Base64Piece, false });
      forms.push_back({ "base64 as char, length first", sql.base64, Encoding::Base64, SQL_C_CHAR, 0, false });
    }
    if (product != Product::MariaDB)
    {
      forms.push_back({ "binary, slices of 8 MiB", "${content}", Encoding::Binary, SQL_C_BINARY, PluginPiece, true });
      forms.push_back(
          { "hex as char, slices of 8 MiB, pieces of 1 MiB", sql.hex, Encoding::Hex, SQL_C_CHAR, PluginPiece, true });
      forms.push_back(
          { "hex as binary, slices of 8 MiB, length first", sql.hex, Encoding::Hex, SQL_C_BINARY, 0, true });
    }
    if (product == Product::PostgreSQL)
    {
      forms.push_back({ "base64 as char, slices of 8 MiB, pieces of 1 MiB", sql.base64, Encoding::Base64, SQL_C_CHAR,
                        Base64Piece, true });
      forms.push_back(
          { "base64 as binary, slices of 8 MiB, length first", sql.base64, Encoding::Base64, SQL_C_BINARY, 0, true });
    }
    return forms;
  }


  // What one read of a form fills: the file's bytes at their place
  class FileSink : public OdbcContender::IColumnSink
  {
  public:
    // bytes: the length of this read, which base64's pieces need
    FileSink(Encoding encoding, Buffer& file, size_t offset, size_t bytes) :
      encoding_(encoding),
      file_(file),
      offset_(offset),
      end_(offset + bytes)
    {
    }

    char* Room(size_t size, SQLLEN total) override
    {
      if (encoding_ == Encoding::Binary)
      {
        // Grown once the driver tells what is left, as the benchmark's loop does
        Reach(offset_ + (total == SQL_NO_TOTAL ? size : std::max(size, static_cast<size_t>(total))));
        return reinterpret_cast<char*>(file_.Data() + offset_);
      }
      scratch_.resize(size + 1);
      return scratch_.data();
    }

    void Filled(size_t size) override
    {
      switch (encoding_)
      {
        case Encoding::Binary:
          offset_ += size;
          break;
        case Encoding::Hex:
          Reach(offset_ + size / 2);
          if (!Tolvane::Hexadecimal::Decode(file_.Data() + offset_, scratch_.data(), size))
          {
            throw std::runtime_error("A hexadecimal text came back with a character that is not a digit");
          }
          offset_ += size / 2;
          break;
        case Encoding::Base64:
        {
          // A piece of whole lines, or the rest
          const size_t lines = size / Tolvane::Base64::LINE_CHARACTERS;
          const size_t bytes =
              (size % Tolvane::Base64::LINE_CHARACTERS == 0 ? lines * Tolvane::Base64::LINE_BYTES : end_ - offset_);
          Reach(offset_ + bytes);
          if (!Tolvane::Base64::Decode(file_.Data() + offset_, bytes, scratch_.data(), size))
          {
            throw std::runtime_error("A base64 text came back other than the text of its bytes");
          }
          offset_ += bytes;
          break;
        }
        case Encoding::Base64Unchecked:
          // Three bytes for four characters, line breaks and padding left out, so that the length is checked;
          // read in one piece only
          offset_ += static_cast<size_t>(std::count_if(scratch_.data(), scratch_.data() + size,
                                                       [](char c) { return c != '\n' && c != '='; })) *
                     3 / 4;
          break;
      }
    }

    size_t End() const
    {
      return offset_;
    }

  private:
    void Reach(size_t size)
    {
      if (file_.Size() < size)
      {
        file_.Resize(size);
      }
    }

    Encoding encoding_;
    Buffer& file_;
    size_t offset_;
    size_t end_;
    std::vector<char> scratch_;
  };


  struct Reader
  {
    std::string name;
    bool decodes; // else its bytes are not checked
    std::function<void(const std::string& uuid, size_t size, Buffer& file)> read;
  };


  // Where each measurement of memory runs: this program again, in a process of its own
  struct Child
  {
    std::string program;
    std::string work;
    std::string plugin;
  };


  class ProductForms
  {
  public:
    // The parent makes the table afresh; a child reads what the parent stored
    ProductForms(Product product, const std::string& workDirectory, const std::string& plugin, bool recreate) :
      product_(product),
      database_(product, workDirectory, 0)
    {
      if (recreate)
      {
        database_.Recreate();
      }
      driver_ = std::make_unique<OdbcContender>(database_.OdbcConnectionString());
      native_ = database_.OpenNative(*driver_);
      plugin_ = std::make_unique<PluginContender>(plugin, database_.OdbcConnectionString());
    }

    void Run(const std::vector<size_t>& sizes, size_t repetitions, const Child& child)
    {
      Workload workload(*std::max_element(sizes.begin(), sizes.end()));
      const std::string warmUp = workload.NewUuid();
      // The plug-in's first call: on PostgreSQL its start-up leaves a transaction
      // open, whose snapshot would hide from a first read what others stored since
      plugin_->Create(warmUp, workload.Content(), WarmUpSize);
      std::cout
          << "\n### " << ToString(product_)
          << "\n\n| Size | Form | best ms | median ms | MiB/s (best) | peak × file | best / driver's binary read |\n|---|---|---|---|---|---|---|\n";
      for (size_t size : sizes)
      {
        const std::string uuid = workload.NewUuid();
        driver_->Create(uuid, workload.Content(), size);
        const size_t count = (size >= 64 * MiB ? std::min<size_t>(repetitions, 2) : repetitions);
        const std::vector<Reader> readers = Readers(size);
        double driver = 0;
        for (size_t index = 0; index < readers.size(); index++)
        {
          const Reader& reader = readers[index];
          std::vector<double> seconds;
          for (size_t repetition = 0; repetition < count; repetition++)
          {
            Buffer file;
            const Clock::time_point start = Clock::now();
            reader.read(uuid, size, file);
            seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            if (reader.decodes)
            {
              workload.Verify(file, size, reader.name);
            }
          }
          std::sort(seconds.begin(), seconds.end());
          driver = (index == 0 ? seconds.front() : driver);
          const std::string peak = (size >= MiB ? RunChild(child, size, uuid, warmUp, index) : "—");
          PrintRow(size, reader, seconds, peak, driver);
        }
        driver_->Remove(uuid);
      }
      driver_->Remove(warmUp);
    }

    // In the child: the peak of one read above the resident size after a
    // read of the small file, as a multiple of the file
    void MeasurePeak(size_t size, const std::string& uuid, const std::string& warmUp, size_t index)
    {
      const Reader reader = Readers(size).at(index);
      {
        Buffer file;
        reader.read(warmUp, WarmUpSize, file);
      }
      const uint64_t baseline = StatusKiB("VmRSS");
      ResetPeakResidentMemory();
      Buffer file;
      reader.read(uuid, size, file);
      const uint64_t peak = StatusKiB("VmHWM");
      if (file.Size() != size)
      {
        throw std::runtime_error(reader.name + ": a read came back with another length");
      }
      std::printf("%.2f\n", static_cast<double>(peak > baseline ? peak - baseline : 0) * KiB / size);
    }

  private:
    static const size_t WarmUpSize = 64 * KiB;

    // The driver's read as the benchmark's loop makes it first, the floor second
    std::vector<Reader> Readers(size_t size)
    {
      std::vector<Reader> readers = {
        { "bare driver's read (the benchmark's loop)", true,
          [this](const std::string& uuid, size_t, Buffer& file) { file = driver_->Read(uuid); } },
        { "native library", true,
          [this](const std::string& uuid, size_t, Buffer& file) { file = native_->Read(uuid); } },
        { "the plug-in's read", true,
          [this](const std::string& uuid, size_t, Buffer& file) { file = plugin_->Read(uuid); } },
      };
      for (const Form& form : FormsOf(product_))
      {
        if (!Skips(form, size))
        {
          readers.push_back({ form.name, form.encoding != Encoding::Base64Unchecked,
                              [this, form](const std::string& uuid, size_t length, Buffer& file)
                              { ReadForm(form, uuid, length, file); } });
        }
      }
      return readers;
    }

    std::string
    RunChild(const Child& child, size_t size, const std::string& uuid, const std::string& warmUp, size_t index) const
    {
      const std::string command = "'" + child.program + "' --work '" + child.work + "' --plugin '" + child.plugin +
                                  "' --products " + ToKey(product_) + " --memory " + std::to_string(size) + "," + uuid +
                                  "," + warmUp + "," + std::to_string(index);
      FILE* output = popen(command.c_str(), "r");
      if (output == nullptr)
      {
        throw std::runtime_error("Cannot start " + command);
      }
      char line[64] = { 0 };
      const bool read = (std::fgets(line, sizeof(line), output) != nullptr);
      if (pclose(output) != 0 || !read)
      {
        throw std::runtime_error("The measurement of memory failed: " + command);
      }
      return std::string(line, std::strcspn(line, "\n"));
    }

    void PrintRow(size_t size,
                  const Reader& reader,
                  const std::vector<double>& seconds,
                  const std::string& peak,
                  double driver) const
    {
      const double best = seconds.front();
      const double median = seconds[seconds.size() / 2];
      char line[512];
      std::snprintf(line, sizeof(line), "| %s | %s%s | %.3f | %.3f | %.0f | %s | %.2f |\n", SizeText(size).c_str(),
                    reader.name.c_str(), reader.decodes ? "" : " (not decoded)", best * 1000, median * 1000,
                    static_cast<double>(size) / MiB / best, peak.c_str(), driver / best);
      std::cout << line << std::flush;
    }

    // Slices above one slice (on PostgreSQL above the plug-in's threshold);
    // on PostgreSQL nothing whole that psqlODBC would hold 6 times over
    bool Skips(const Form& form, size_t size) const
    {
      if (form.sliced)
      {
        return size <= (product_ == Product::PostgreSQL ? 16 * MiB : SliceSize);
      }
      return product_ == Product::PostgreSQL && size > 16 * MiB;
    }

    // psqlODBC ends a text with a NUL also when it hands it out as binary: one piece needs room for it
    SQLLEN Terminator(const Form& form) const
    {
      return form.cType == SQL_C_CHAR || (product_ == Product::PostgreSQL && form.encoding != Encoding::Binary) ? 1 : 0;
    }

    void ReadForm(const Form& form, const std::string& uuid, size_t size, Buffer& file)
    {
      const ProductSql sql = SqlOf(product_);
      const std::string content = (form.sliced ? sql.slice : std::string("content"));
      const std::string select = "SELECT " + sql.length + ", " + Replace(form.column, "${content}", content) +
                                 " FROM StorageArea WHERE uuid=? AND type=?";
      const std::vector<std::string> parameters =
          (form.sliced ? std::vector<std::string>{ "start", "length", "uuid", "type" } :
                         std::vector<std::string>{ "uuid", "type" });
      const size_t step = (form.sliced ? SliceSize : size);
      file = Buffer(form.sliced || form.encoding != Encoding::Binary ? size : 0);
      for (size_t offset = 0; offset < size; offset += step)
      {
        FileSink sink(form.encoding, file, offset, std::min(step, size - offset));
        driver_->ReadColumn(select, parameters, uuid, offset, std::min(step, size - offset), form.cType,
                            Terminator(form), form.piece, sink);
        if (sink.End() != std::min(offset + step, size))
        {
          throw std::runtime_error(form.name + ": a read came back with another length");
        }
      }
      file.Resize(size); // the last piece's room may lie beyond
    }

    static std::string SizeText(size_t size)
    {
      return size >= MiB ? std::to_string(size / MiB) + " MiB" : std::to_string(size / KiB) + " KiB";
    }

    Product product_;
    ProductDatabase database_;
    std::unique_ptr<OdbcContender> driver_;
    std::unique_ptr<NativeContender> native_;
    std::unique_ptr<PluginContender> plugin_;
  };


  // A decoder alone, on a text of size bytes
  template <typename Decode>
  void MeasureDecoder(const std::string& name, const std::string& text, size_t size, size_t repetitions, Decode decode)
  {
    std::vector<uint8_t> bytes(size);
    double best = 1e9;
    for (size_t repetition = 0; repetition < repetitions; repetition++)
    {
      const Clock::time_point start = Clock::now();
      if (!decode(bytes.data(), text.data(), text.size()))
      {
        throw std::runtime_error("The " + name + " decoder refused a text of its own alphabet");
      }
      best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::printf("\nThe %s decoder alone: %.1f MiB in %.3f ms (best of %zu), %.0f MiB/s of bytes out\n", name.c_str(),
                static_cast<double>(size) / MiB, best * 1000, repetitions, static_cast<double>(size) / MiB / best);
  }


  // Characters of the alphabet in turn, with a line feed after every lineLength of them when that is not 0
  std::string CycleAlphabet(const std::string& alphabet, size_t length, size_t lineLength)
  {
    std::string text(length, ' ');
    for (size_t i = 0, used = 0; i < length; i++)
    {
      const bool lineFeed = (lineLength > 0 && i % (lineLength + 1) == lineLength);
      text[i] = (lineFeed ? '\n' : alphabet[(used++ * 7919) % alphabet.size()]);
    }
    return text;
  }


  void MeasureDecoders(size_t repetitions)
  {
    MeasureDecoder("hexadecimal", CycleAlphabet("0123456789abcdefABCDEF", 32 * MiB, 0), 16 * MiB, repetitions,
                   Tolvane::Hexadecimal::Decode);

    // Whole lines, so that no padding is due
    const size_t bytes = 16 * MiB / Tolvane::Base64::LINE_BYTES * Tolvane::Base64::LINE_BYTES;
    const std::string text = CycleAlphabet("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/",
                                           Tolvane::Base64::GetTextLength(bytes), Tolvane::Base64::LINE_CHARACTERS - 1);
    MeasureDecoder("base64", text, bytes, repetitions,
                   [bytes](uint8_t* target, const char* characters, size_t length)
                   { return Tolvane::Base64::Decode(target, bytes, characters, length); });
  }


  std::vector<std::string> Split(const std::string& text)
  {
    std::vector<std::string> items;
    std::istringstream stream(text);
    std::string item;
    while (std::getline(stream, item, ','))
    {
      items.push_back(item);
    }
    return items;
  }
} // namespace


int main(int argc, char** argv)
{
  try
  {
    std::string work;
    std::string plugin;
    std::vector<Product> products = AllProducts();
    std::vector<size_t> sizes = { 4 * KiB, 64 * KiB, MiB, 16 * MiB, 256 * MiB };
    size_t repetitions = 7;
    std::vector<std::string> memory; // size, uuid, warm-up uuid, reader: the task of a child
    for (int i = 1; i + 1 < argc; i += 2)
    {
      const std::string option = argv[i];
      const std::string value = argv[i + 1];
      if (option == "--work")
      {
        work = value;
      }
      else if (option == "--plugin")
      {
        plugin = std::filesystem::absolute(value);
      }
      else if (option == "--products")
      {
        products.clear();
        for (const std::string& key : Split(value))
        {
          products.push_back(ParseProduct(key));
        }
      }
      else if (option == "--sizes")
      {
        sizes.clear();
        for (const std::string& size : Split(value))
        {
          sizes.push_back(std::stoull(size));
        }
      }
      else if (option == "--memory")
      {
        memory = Split(value);
      }
      else if (option == "--repetitions")
      {
        repetitions = std::stoul(value);
      }
      else
      {
        throw std::invalid_argument("Unknown option " + option + "\n" + Usage);
      }
    }
    if (work.empty() || plugin.empty() || argc % 2 == 0 || repetitions == 0 || sizes.empty())
    {
      throw std::invalid_argument(Usage);
    }
    if (memory.size() == 4 && products.size() == 1)
    {
      ProductForms(products[0], work, plugin, false)
          .MeasurePeak(std::stoull(memory[0]), memory[1], memory[2], std::stoul(memory[3]));
      return 0;
    }
    MeasureDecoders(repetitions);
    const Child child{ std::filesystem::canonical("/proc/self/exe"), std::filesystem::absolute(work), plugin };
    for (Product product : products)
    {
      ProductForms(product, work, plugin, true).Run(sizes, repetitions, child);
    }
    return 0;
  }
  catch (const std::exception& e)
  {
    std::cerr << "ReadFormsBenchmark: " << e.what() << std::endl;
    return 2;
  }
}
