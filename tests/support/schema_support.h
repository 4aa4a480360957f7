// The base schema on a test database.
#pragma once

#include "api/http/config.h"

namespace helin::test {

// The base tables plus the first-run rows on the config's store. SQLite:
// what init_sqlite_db() makes at config.sqlite_path (the administrator
// "admin" with config.admin_initial_password), copied from a file built once
// per process and password, so suites do not pay a bcrypt hash per test.
// MySQL: every statement of the dump script run on the (fresh) database,
// as a deployment loads it; no rows are seeded there.
void create_schema(const Config& config);

}  // namespace helin::test
