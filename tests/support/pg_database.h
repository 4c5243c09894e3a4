// Databases of their own on the server that tests/with_postgres starts.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "sql.h"

namespace pg_test {

inline std::string env(const char* name) {
  const char* v = getenv(name);
  return v != nullptr ? v : "";
}

// A database of its own on the test server, made empty: the URI to it.
inline std::string fresh_database(const std::string& name) {
  const std::string server = env("FT_TEST_PG_URI");
  std::string error;
  auto admin = postgresql_open(server, &error);
  EXPECT_TRUE(admin) << error;
  if (!admin) return "";
  EXPECT_TRUE(admin->script("DROP DATABASE IF EXISTS " + name)) << admin->error();
  EXPECT_TRUE(admin->script("CREATE DATABASE " + name)) << admin->error();
  return server + (server.find('?') == std::string::npos ? "?" : "&") + "dbname=" + name;
}

}  // namespace pg_test
