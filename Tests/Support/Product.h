// The database products that the tests and the benchmark run on.

#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace TolvaneTestSupport
{
  enum class Product
  {
    SQLite,
    PostgreSQL,
    MariaDB
  };

  const std::vector<Product>& AllProducts();

  // "SQLite", "PostgreSQL", "MariaDB"
  const char* ToString(Product product);

  // For the names of parameterised tests.
  std::string PrintProduct(const testing::TestParamInfo<Product>& info);
} // namespace TolvaneTestSupport
