/*
 * Lists the database products and gives each its name, which PrintProduct passes on to gtest for
 * the names of parameterised tests.
 */
#include "Product.h"

namespace TolvaneTestSupport
{
  const std::vector<Product>& AllProducts()
  {
    static const std::vector<Product> products = { Product::SQLite, Product::PostgreSQL, Product::MariaDB };
    return products;
  }


  const char* ToString(Product product)
  {
    switch (product)
    {
      case Product::SQLite:
        return "SQLite";
      case Product::PostgreSQL:
        return "PostgreSQL";
      // MariaDB has no case of its own and takes the default.
      default:
        return "MariaDB";
    }
  }


  std::string PrintProduct(const testing::TestParamInfo<Product>& info)
  {
    return ToString(info.param);
  }
} // namespace TolvaneTestSupport
