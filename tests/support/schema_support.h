// The base schema on a test database.
#pragma once

#include "api/http/config.h"

namespace helin::test {

// The base tables plus the first-run rows on the config's store. SQLite:
// what init_sqlite_db() makes at config.sqlite_path (the administrator
// "admin" with config.admin_initial_password) with the schema upkeep of a
// server's start done on it, copied from a file built once per process and
// password, so suites pay neither a bcrypt hash nor the upkeep's tables and
// indexes per test (a server started on the copy finds them there, as every
// start after a register's first does). MySQL: every statement of the dump
// script run on the (fresh) database, as a deployment loads it; no rows are
// seeded there, and the upkeep is left to the server's start.
void create_schema(const Config& config);

// The base tables and first-run rows alone, as an earlier version left a
// register: create_schema() without the upkeep on SQLite (a bcrypt hash per
// call), create_schema() itself on MySQL.
void create_base_schema(const Config& config);

}  // namespace helin::test
