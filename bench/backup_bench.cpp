// backup_bench: a backup and a restore of a 100,000-resident register over
// the in-process server's routes, each beside its baseline in the same run:
//
//   backup   POST /api/backups: dump, deflate, seal, write
//            baseline: deflating the backup's own JSON document alone (zlib's
//            default level, as the backup uses)
//   restore  POST /api/backups/{name}/restore without a safety backup: read,
//            open, check, wipe and refill in one transaction
//            baseline: inserting the same rows with one prepared statement per
//            table in one transaction (SQLite's C interface, values bound from
//            rows parsed beforehand)
//
// After the rounds, one more restore is followed through the operation's
// fault points (common/fault_point.h) and its time told by phase: reading,
// opening and checking the backup; the schema steps and the caller's
// account; each table's wipe and refill (in the document's order); the
// commit; and what follows it.
//
// Each time is the best of the rounds (the rounds run back to back, so the
// best is the one the rest of the machine disturbed least); memory is the growth of the
// process's peak resident set during the operation (Linux: VmHWM after
// resetting it through /proc/self/clear_refs), mapped database pages
// included, against the size of the JSON document.
//
//   build/bin/backup_bench [--residents N] [--rounds R] [--mysql]
//
// --mysql, with HELIN_TEST_MYSQL_HOST, _PORT, _USER and _PASSWORD naming a
// MariaDB server (as scripts/mariadb-test-server.sh prints them): instead,
// one backup and one followed restore of the register made there in a
// database of its own, dropped afterwards.
//
// The register is made by gen_register (found beside this program) in a
// fresh folder under the temporary folder, removed afterwards.
#include <sqlite3.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <functional>
#include <thread>

#include <httplib.h>

#include "api/app/server.h"
#include "api/register/backup_archive.h"
#include "api/register/backup_document.h"
#include "api/security/backup_crypto.h"
#include "api/security/tokens.h"
#include "api/store/bootstrap_sqlite.h"
#include "api/store/catalog.h"
#include "api/store/mysql_store.h"
#include "api/store/sqlite_store.h"
#include "common/fault_point.h"
#include "common/platform/temp_files.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using helin::Json;

namespace {

constexpr const char* kPassword = "Bench#Backup2024";

long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  size_t n = std::strlen(field);
  while (std::getline(in, line))
    if (line.compare(0, n, field) == 0) return std::stol(line.substr(n + 1));
  return -1;
}

struct Measure {
  double ms = 0;
  double peak_mb = 0;  // growth of the peak resident set
};

// Times `f` and the rise of the peak resident set it causes.
Measure measure(const std::function<void()>& f) {
  { std::ofstream("/proc/self/clear_refs") << "5"; }  // peak := current
  long before = status_kb("VmRSS:");
  auto t0 = Clock::now();
  f();
  auto t1 = Clock::now();
  long peak = status_kb("VmHWM:");
  return {std::chrono::duration<double, std::milli>(t1 - t0).count(), (peak - before) / 1024.0};
}

// The best time of the rounds (the one least disturbed by the rest of the
// machine) with the worst peak of them.
Measure best(const std::vector<Measure>& v) {
  Measure m = v[0];
  for (const auto& x : v) {
    m.ms = std::min(m.ms, x.ms);
    m.peak_mb = std::max(m.peak_mb, x.peak_mb);
  }
  return m;
}

// The document deflated as the backup deflates it, into a buffer that grows
// with the output (as the backup's archive does).
std::string deflate_raw(const std::string& text) {
  z_stream zs{};
  deflateInit2(&zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out;
  Bytef chunk[1 << 16];
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  do {
    zs.next_out = chunk;
    zs.avail_out = sizeof chunk;
    deflate(&zs, Z_FINISH);
    out.append(reinterpret_cast<char*>(chunk), sizeof chunk - zs.avail_out);
  } while (zs.avail_out == 0);
  deflateEnd(&zs);
  return out;
}

std::string document_of(const fs::path& file) {
  std::string archive = helin::backup_crypto::decrypt_backup_bytes(helin::platform::read_file(file).value(), kPassword);
  helin::backup::JsonMember member(archive);
  std::streambuf* in = member.open().rdbuf();
  std::string text;
  char buf[1 << 16];
  for (std::streamsize n; (n = in->sgetn(buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  return text;
}

// The baseline of a restore: the document's rows inserted table by table,
// one prepared statement each, in one transaction.
struct TableRows {
  std::string name;
  std::vector<std::string> columns;
  std::vector<std::vector<Json>> rows;
};

std::vector<TableRows> rows_of(const std::string& document) {
  std::vector<TableRows> out;
  Json doc = Json::parse(document);
  for (auto& [name, rows] : doc["tables"].items()) {
    if (!rows.is_array() || rows.empty()) continue;
    TableRows t{name, {}, {}};
    for (auto& [k, v] : rows[0].items()) t.columns.push_back(k);
    for (auto& r : rows) {
      std::vector<Json> values;
      for (const auto& c : t.columns) {
        Json v = r[c];
        if (v.is_number_float() && v.get<double>() == static_cast<double>(static_cast<std::int64_t>(v.get<double>())))
          v = static_cast<std::int64_t>(v.get<double>());
        values.push_back(std::move(v));
      }
      t.rows.push_back(std::move(values));
    }
    out.push_back(std::move(t));
  }
  return out;
}

void insert_baseline(const std::string& path, const std::vector<TableRows>& tables) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_busy_timeout(db, 30000);
  sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  for (const auto& t : tables) {
    std::string sql = "INSERT INTO `" + t.name + "` (";
    std::string marks;
    for (size_t i = 0; i < t.columns.size(); ++i) {
      sql += (i ? ", `" : "`") + t.columns[i] + "`";
      marks += i ? ", ?" : "?";
    }
    sql += ") VALUES (" + marks + ")";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) continue;
    for (const auto& row : t.rows) {
      for (size_t i = 0; i < row.size(); ++i) {
        const Json& v = row[i];
        int idx = static_cast<int>(i) + 1;
        if (v.is_null()) sqlite3_bind_null(st, idx);
        else if (v.is_number_integer()) sqlite3_bind_int64(st, idx, v.get<std::int64_t>());
        else if (v.is_number()) sqlite3_bind_double(st, idx, v.get<double>());
        else {
          const auto& s = v.get_ref<const std::string&>();
          sqlite3_bind_text(st, idx, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
        }
      }
      sqlite3_step(st);
      sqlite3_reset(st);
    }
    sqlite3_finalize(st);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

// The moments a followed restore passed, with the rows it had refilled.
struct Passed {
  std::string point;
  std::int64_t rows;
  Clock::time_point at;
};
std::vector<Passed> restore_passed;

void note_restore_point(std::string_view point, std::int64_t count) {
  if (point.rfind("restore:", 0) == 0) restore_passed.push_back({std::string(point), count, Clock::now()});
}

// Prints where the time of one restore went, from its start `t0` to its
// reply at `t1`: the phases between its fault points, and each table's
// wipe and refill (its rows ended where the running count reached them,
// the tables taken in the backup set's order, as the document holds them).
void print_restore_phases(Clock::time_point t0, Clock::time_point t1, std::vector<TableRows> tables) {
  auto rank = [](const std::string& t) {
    const auto& set = helin::backup::kDumpTables;
    return std::find(set.begin(), set.end(), t) - set.begin();
  };
  std::stable_sort(tables.begin(), tables.end(), [&](const TableRows& a, const TableRows& b) { return rank(a.name) < rank(b.name); });
  auto ms = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
  auto at = [&](const char* point) {
    for (const auto& p : restore_passed)
      if (p.point == point) return p.at;
    return t0;
  };
  const auto opened = at("restore:opened"), begun = at("restore:begun"), applied = at("restore:applied"),
             committed = at("restore:committed");
  std::printf("restore by phase (ms):\n");
  std::printf("  %-44s %9.0f\n", "read, decrypt, unzip and check the backup", ms(t0, opened));
  std::printf("  %-44s %9.0f\n", "schema steps, the caller's account", ms(opened, begun));
  std::int64_t end_of_table = 0;
  auto from = begun;
  size_t next = 0;
  for (const auto& t : tables) {
    end_of_table += static_cast<std::int64_t>(t.rows.size());
    while (next < restore_passed.size() &&
           (restore_passed[next].point != "restore:rows" || restore_passed[next].rows < end_of_table))
      ++next;
    if (next == restore_passed.size()) break;
    std::printf("    %-42s %9.0f  (%zu rows)\n", t.name.c_str(), ms(from, restore_passed[next].at), t.rows.size());
    from = restore_passed[next].at;
  }
  std::printf("  %-44s %9.0f\n", "wipe and refill, in all", ms(begun, applied));
  std::printf("  %-44s %9.0f\n", "commit", ms(applied, committed));
  std::printf("  %-44s %9.0f\n", "after the commit (schema flags, secret, reply)", ms(committed, t1));
}

// A server on `config` on a loopback port, and its administrator's posts.
struct BackupServer {
  explicit BackupServer(const helin::Config& config) : server(helin::build_server(config)) {
    port = server->app.bind_any_port("127.0.0.1");
    serving = std::thread([this] { server->app.run(); });
    server->app.wait_until_ready();
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_read_timeout(1200, 0);
    Json admin = helin::with_db(server->services.db, [](helin::Cursor& cur) {
      return *cur.execute("SELECT id, username, role FROM users WHERE role = 'admin' ORDER BY id LIMIT 1").fetchone();
    });
    auth = {{"Authorization", "Bearer " + create_token(server->services, admin)}};
  }
  ~BackupServer() {
    server->app.stop();
    serving.join();
  }
  Json post(const std::string& path, const Json& body) {
    auto r = client->Post(path, auth, body.dump(), "application/json");
    if (!r || r->status != 200) {
      std::fprintf(stderr, "%s failed: %s\n", path.c_str(), r ? r->body.c_str() : "no reply");
      std::exit(1);
    }
    return Json::parse(r->body);
  }
  // One restore of `name` without a safety backup, followed through its
  // fault points; prints its phases.
  void follow_restore(const std::string& name, const std::vector<TableRows>& tables) {
    restore_passed.clear();
    helin::fault::set_hook(note_restore_point);
    const auto t0 = Clock::now();
    post("/api/backups/" + name + "/restore", {{"confirm_text", "恢复备份"}, {"backup_first", false}, {"password", kPassword}});
    const auto t1 = Clock::now();
    helin::fault::set_hook(nullptr);
    std::printf("restore: %.0f ms\n", std::chrono::duration<double, std::milli>(t1 - t0).count());
    print_restore_phases(t0, t1, tables);
  }

  std::unique_ptr<helin::ApiServer> server;
  int port = 0;
  std::thread serving;
  std::unique_ptr<httplib::Client> client;
  httplib::Headers auth;
};

// The MariaDB run: the register made in a database of its own, one backup,
// one followed restore; the database is dropped afterwards.
int follow_mysql_restore(int residents, const fs::path& gen, const fs::path& dir) {
  const char* host = std::getenv("HELIN_TEST_MYSQL_HOST");
  if (!host || !*host) {
    std::fprintf(stderr, "--mysql needs HELIN_TEST_MYSQL_HOST, _PORT, _USER and _PASSWORD\n");
    return 1;
  }
  auto env = [](const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return std::string(v && *v ? v : fallback);
  };
  helin::MysqlSettings admin;
  admin.host = host;
  admin.port = std::atoi(env("HELIN_TEST_MYSQL_PORT", "3306").c_str());
  admin.user = env("HELIN_TEST_MYSQL_USER", "root");
  admin.password = env("HELIN_TEST_MYSQL_PASSWORD", "");
  helin::MysqlSettings m = admin;
  m.database = "helin_backup_bench_" + std::to_string(::getpid());
  helin::mysql_connect(admin)->cursor().execute("CREATE DATABASE `" + m.database +
                                                "` CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
  {
    std::ifstream in(helin::find_schema_file(), std::ios::binary);
    std::ostringstream script;
    script << in.rdbuf();
    auto conn = helin::mysql_connect(m);
    for (const std::string& stmt : helin::split_statements(script.str())) conn->cursor().execute(stmt);
    conn->cursor().execute("INSERT INTO users (id, username, password_hash, display_name, role, status) "
                           "VALUES (1, 'admin', '', '管理员', 'admin', 1)");
    conn->commit();
  }
  std::string cmd = "'" + gen.string() + "' --mysql '" + m.host + ":" + std::to_string(m.port) + ":" + m.user + ":" +
                    m.password + ":" + m.database + "' --residents " + std::to_string(residents) + " >&2";
  int rc = std::system(cmd.c_str());
  if (rc == 0) {
    helin::Config c;
    c.db_mode = "mysql";
    c.mysql = m;
    c.jwt_secret = "bench-secret-0123456789";
    c.backup_dir = (dir / "backups").string();
    c.upload_dir = (dir / "uploads").string();
    BackupServer s(c);
    const auto t0 = Clock::now();
    const std::string name = s.post("/api/backups", {{"password", kPassword}})["name"];
    std::printf("MariaDB, %d residents: backup %.0f ms\n", residents,
                std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    s.follow_restore(name, rows_of(document_of(fs::path(c.backup_dir) / name)));
  } else {
    std::fprintf(stderr, "gen_register failed\n");
  }
  helin::mysql_connect(admin)->cursor().execute("DROP DATABASE IF EXISTS `" + m.database + "`");
  return rc == 0 ? 0 : 1;
}

void empty_tables(const std::string& path, const std::vector<TableRows>& tables) {
  auto conn = helin::sqlite_connect(path);
  for (const auto& t : tables) conn->cursor().execute("DELETE FROM `" + t.name + "`");
  conn->commit();
}

}  // namespace

int main(int argc, char** argv) {
  int residents = 100000, rounds = 5;
  std::string only;  // "backup": only the backup rounds (for a profiler)
  bool mysql = false;
  for (int i = 1; i < argc; ++i)
    if (!std::strcmp(argv[i], "--mysql")) mysql = true;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--residents")) residents = std::atoi(argv[i + 1]);
    if (!std::strcmp(argv[i], "--rounds")) rounds = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--only")) only = argv[i + 1];
  }
  fs::path dir = fs::temp_directory_path() / ("helin-backup-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string db = (dir / "helin.db").string();
  fs::path gen = fs::absolute(argv[0]).parent_path() / "gen_register";
  if (mysql) {
    int rc = follow_mysql_restore(residents, gen, dir);
    std::error_code ec;
    fs::remove_all(dir, ec);
    return rc;
  }
  std::string cmd = "'" + gen.string() + "' --sqlite '" + db + "' --residents " + std::to_string(residents) + " >&2";
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "gen_register failed\n");
    return 1;
  }

  helin::Config c;
  c.db_mode = "sqlite";
  c.standalone = true;
  c.sqlite_path = db;
  c.jwt_secret = "bench-secret-0123456789";
  c.backup_dir = (dir / "backups").string();
  c.upload_dir = (dir / "uploads").string();
  auto served = std::make_unique<BackupServer>(c);

  std::string name;
  std::vector<Measure> backup, deflating, restore, inserting;
  for (int r = 0; r < rounds; ++r)
    backup.push_back(measure([&] { name = served->post("/api/backups", {{"password", kPassword}})["name"]; }));
  if (only == "backup") {
    std::printf("backup: %.0f ms\n", best(backup).ms);
    served.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
    return 0;
  }
  std::string document = document_of(fs::path(c.backup_dir) / name);
  std::string deflated;
  for (int r = 0; r < rounds; ++r) deflating.push_back(measure([&] { deflated = deflate_raw(document); }));
  for (int r = 0; r < rounds; ++r)
    restore.push_back(measure([&] {
      served->post("/api/backups/" + name + "/restore",
                   {{"confirm_text", "恢复备份"}, {"backup_first", false}, {"password", kPassword}});
    }));
  std::vector<TableRows> tables = rows_of(document);
  size_t rows = 0;
  for (const auto& t : tables) rows += t.rows.size();
  served->follow_restore(name, tables);
  served.reset();
  for (int r = 0; r < rounds; ++r) {
    empty_tables(db, tables);
    inserting.push_back(measure([&] { insert_baseline(db, tables); }));
  }
  double doc_mb = document.size() / 1048576.0;
  Measure b = best(backup), d = best(deflating), re = best(restore), in = best(inserting);
  std::printf("register: %d residents, %zu rows in %zu tables; document %.1f MiB, backup file %.1f MiB\n", residents,
              rows, tables.size(), doc_mb, fs::file_size(fs::path(c.backup_dir) / name) / 1048576.0);
  std::printf("%-40s %9s %8s %12s %9s\n", "", "best ms", "ratio", "peak +MiB", "x doc");
  auto line = [&](const char* what, const Measure& m, double base) {
    std::printf("%-40s %9.0f %8.2f %12.1f %9.2f\n", what, m.ms, m.ms / base, m.peak_mb, m.peak_mb / doc_mb);
  };
  line("backup (POST /api/backups)", b, d.ms);
  line("  baseline: deflate the document", d, d.ms);
  line("restore (POST .../restore)", re, in.ms);
  line("  baseline: prepared inserts, one txn", in, in.ms);
  std::error_code ec;
  fs::remove_all(dir, ec);
  bool ok = b.ms <= 2 * d.ms && re.ms <= 3 * in.ms && b.peak_mb < 1.5 * doc_mb && re.peak_mb < 1.5 * doc_mb;
  std::printf("%s\n", ok ? "within bounds: backup <= 2x, restore <= 3x, peaks < 1.5x document"
                         : "OUT OF BOUNDS (backup <= 2x, restore <= 3x, peaks < 1.5x document)");
  return 0;
}
