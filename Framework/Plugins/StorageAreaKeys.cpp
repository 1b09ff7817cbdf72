/*
 * Tells a likely misspelling of a storage area key from a key that belongs to something else. The
 * search takes an exact match out first, then compares the key with each known one, ignoring case,
 * by the number of edits between them; longer known keys allow more edits.
 */
#include "StorageAreaKeys.h"

#include "StorageAreaSettings.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace TolvaneDatabases
{
  namespace
  {
    std::string Lower(std::string text)
    {
      std::transform(text.begin(), text.end(), text.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return text;
    }


    // Insertions, deletions, substitutions and swaps of two neighbours
    size_t CountEdits(const std::string& a, const std::string& b)
    {
      // Cell [i][j] holds the edits that turn the first i letters of a into the first j of b, so
      // the last cell is the answer.
      std::vector<std::vector<size_t>> distance(a.size() + 1, std::vector<size_t>(b.size() + 1));
      for (size_t i = 0; i <= a.size(); i++)
      {
        for (size_t j = 0; j <= b.size(); j++)
        {
          if (i == 0 || j == 0)
          {
            distance[i][j] = i + j;
            continue;
          }

          distance[i][j] = std::min({ distance[i - 1][j] + 1, distance[i][j - 1] + 1,
                                      distance[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1) });
          if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
          {
            // "ab" against "ba" costs 2 by substitutions, but 1 here: distance[0][0] + 1.
            distance[i][j] = std::min(distance[i][j], distance[i - 2][j - 2] + 1);
          }
        }
      }
      return distance[a.size()][b.size()];
    }
  }


  bool IsNearMiss(const std::string& key, const std::string& known)
  {
    // "MaxConnectionRetry" is near, another plug-in's "ArchiveFolder" is not
    return key != known && CountEdits(Lower(key), Lower(known)) <= std::max<size_t>(1, known.size() / 6);
  }


  std::string FindMisspeltStorageAreaKey(const std::string& key)
  {
    const std::vector<std::string>& keys = GetStorageAreaKeys();
    if (std::find(keys.begin(), keys.end(), key) != keys.end())
    {
      // Must precede the search: a valid key may lie within a few edits of another valid one.
      return "";
    }

    for (const std::string& known : keys)
    {
      if (IsNearMiss(key, known))
      {
        // The first near key in list order wins, even if a later one is nearer.
        return known;
      }
    }
    return "";
  }
}
