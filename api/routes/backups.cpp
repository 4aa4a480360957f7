// Backups, restore and clearing: encrypted backup files in the backup
// folder, made on demand, automatically once the interval has passed, before
// a restore and before a clear; listed, downloaded, uploaded and restored.
//
// A backup is a ZIP archive of one JSON document (api/register/
// backup_document.h) sealed in the backup envelope; older plain ZIPs are
// listed, downloaded and restored as well. Backup, restore and clear run one
// at a time; each runs every module's schema step first, so the backup set
// covers every table and the restore's and clear's single transaction holds
// no DDL. Refusals come before any change.
#include "api/routes/backups.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <exception>
#include <filesystem>
#include <mutex>

#include "api/http/file_body.h"
#include "api/http/request_guards.h"
#include "api/http/store_errors.h"
#include "api/http/validate.h"
#include "api/register/app_settings.h"
#include "api/register/attachments_table.h"
#include "api/register/backup_document.h"
#include "api/register/backup_restore.h"
#include "api/register/own_account.h"
#include "api/register/record_text.h"
#include "api/register/seal_image.h"
#include "api/security/admin_guard.h"
#include "api/security/backup_crypto.h"
#include "api/security/request_user.h"
#include "api/security/services.h"
#include "api/security/signing_secret.h"
#include "api/store/schema_upkeep.h"
#include "common/envelope.h"
#include "common/fault_point.h"
#include "common/platform/temp_files.h"
#include "common/text.h"

namespace helin::backups {

namespace fs = std::filesystem;

namespace {

constexpr const char* kPrefix = "helin_backup_";
constexpr std::uint64_t kMaxUploadBytes = 209715200;  // 200 MiB
// The upload route's body limit: room above the file's own cap, so a file
// a little over it still gets the route's own words, not the spine's 413.
constexpr std::size_t kUploadBodyLimit = 256u << 20;
constexpr size_t kListed = 50;

const Schema BackupCreateIn = {
    text("password").required().min_chars(6),
};
const Schema RestoreBackupIn = {
    text("confirm_text"),
    boolean("backup_first").defaults_to(true),
    text("password").required().min_chars(6),
};
const Schema ClearDatabaseIn = {
    text("confirm_text"),
    boolean("backup_first").defaults_to(true),
    text("password"),
};

// Backup, restore and clear, one at a time in this server: two at once
// could write the same file name, or dump a register half replaced.
std::mutex g_operation;

std::string local_time(std::time_t t, const char* format) {
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

bool ends_with_nocase(const std::string& s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i]) return false;
  return true;
}

bool ends_with(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

fs::path backup_dir(const Services& s) { return s.config.backup_dir; }

// --- writing ---

struct Written {
  std::string name;
  std::uint64_t size = 0;
};

// Stores `bytes` in the backup folder under "helin_backup_<stamp><ending>",
// or, when a file already has that name (two backups, or uploads, within
// one second; a manual one beside an automatic one; another server on the
// same folder), "helin_backup_<stamp>_2<ending>", "_3" ...: a file is never
// put over another, so every backup that was answered stays. Written under
// a temporary name first (platform::write_new_file), so a crash leaves no
// part of it under a backup's name. Answers the name taken.
std::string store_new_backup(const Services& s, const std::string& stamp, const std::string& ending,
                             std::string_view bytes) {
  constexpr int kMaxSameStamp = 1000;
  for (int n = 1; n <= kMaxSameStamp; ++n) {
    std::string name = kPrefix + stamp + (n == 1 ? "" : "_" + std::to_string(n)) + ending;
    if (platform::write_new_file(backup_dir(s) / name, bytes)) return name;
  }
  throw std::runtime_error("more than 1000 backups named by the stamp " + stamp);
}

// Dumps the register into a new encrypted backup file. The document streams
// from the register's pages through the deflater, so only the archive and
// its sealed copy are ever whole in memory. It never takes the name of a
// file already there (store_new_backup): the safety backup of a restore
// made within the second of the backup being restored sits beside it. The
// caller holds g_operation.
Written write_backup(const Services& s, const std::string& password) {
  std::string pw = trim_copy(password);
  if (utf8_length(pw) < 6) throw HttpError(400, "备份密码至少 6 位");
  std::time_t now = std::time(nullptr);
  std::string stamp = local_time(now, "%Y%m%d_%H%M%S");
  backup::ZipWriter zip(kPrefix + stamp + ".json", now);
  {
    // The register is read while the previous pieces deflate.
    backup::BackgroundZip deflating(zip);
    bool read_begun = false;
    with_db(s.db, [&](Cursor& cur) {
      // The pieces already deflated cannot be taken back: a read the store
      // cut short is answered as busy, never read into the archive twice.
      if (read_begun) throw BusyError("the backup's read of the register was cut short");
      read_begun = true;
      backup::begin_snapshot(cur);
      backup::write_document(cur, backup::backup_tables(cur), local_time(now, "%Y-%m-%d %H:%M:%S"),
                             [&](std::string_view piece) { deflating.write(piece); });
    });
    deflating.finish();
  }
  std::string sealed;
  try {
    sealed = backup_crypto::encrypt_backup_bytes(zip.finish(), pw);
  } catch (const std::runtime_error& e) {
    throw HttpError(400, e.what());
  }
  fault::point("backup:sealed");
  std::string name = store_new_backup(s, stamp, ".ebak", sealed);
  fault::point("backup:written");
  return {name, sealed.size()};
}

// Runs one step of writing a backup; a step that ran out of space (the
// archive's file, the register's read) is answered 507 in the backup's own
// words rather than as a failure of the register.
template <typename Step>
auto backup_step(Step&& step) -> decltype(step()) {
  try {
    return step();
  } catch (const std::exception& e) {
    if (is_disk_full(e)) std::throw_with_nested(HttpError(507, kBackupDiskFullDetail));
    throw;
  }
}

void store_last_backup_at(const Services& s) {
  with_db(s.db, [](Cursor& cur) { set_setting(cur, "last_backup_at", now_local_text()); });
}

// The backup made before a restore or a clear. A refusal (400) is answered
// as it is; any other failure as a 500 that says the operation stopped.
std::string safety_backup(const Services& s, const std::string& password, const std::string& aborted) {
  try {
    Written w = backup_step([&] { return write_backup(s, password); });
    store_last_backup_at(s);
    return w.name;
  } catch (const HttpError& e) {
    if (e.status == 400) throw;
    std::throw_with_nested(HttpError(e.status == 507 ? 507 : 500, aborted + as_text(e.detail)));
  } catch (const std::exception& e) {
    throw HttpError(500, aborted + e.what());
  }
}

// --- reading ---

// A stored backup opened and checked: its archive in memory and the JSON
// member found in it, with what a first pass over the document saw.
struct OpenedBackup {
  std::string archive;
  std::unique_ptr<backup::JsonMember> member;  // reads `archive`
  backup::DocumentScan scan;
};

// The 400 of a backup that cannot be read; what the reading library said,
// if anything, goes to the error log only.
HttpError unreadable_backup(const App& app, const char* route, const backup::ReadError& e) {
  if (!e.detail.empty()) app.log_error(std::string("400 ") + route + ": " + utf8_prefix(e.detail, 500));
  return HttpError(400, e.whole ? std::string(e.what()) : std::string("无法读取备份：") + e.what());
}

// Opens a backup's bytes: the envelope with `password` when `encrypted`,
// else a plain ZIP (the password unused). Every refusal is a 400.
std::unique_ptr<OpenedBackup> open_backup(const App& app, const char* route, const std::string& bytes, bool encrypted,
                                          const std::string& password) {
  auto out = std::make_unique<OpenedBackup>();
  if (encrypted) {
    try {
      out->archive = backup_crypto::decrypt_backup_bytes(bytes, password);
    } catch (const std::runtime_error& e) {
      throw HttpError(400, e.what());
    }
  } else {
    out->archive = bytes;
  }
  try {
    out->member = std::make_unique<backup::JsonMember>(out->archive);
    out->scan = backup::scan_document(out->member->open());
  } catch (const backup::ReadError& e) {
    throw unreadable_backup(app, route, e);
  }
  if (!out->scan.tables_valid) throw HttpError(400, "备份格式无效：缺少 tables");
  return out;
}

bool is_encrypted(const std::string& name, std::string_view content) {
  return ends_with_nocase(name, ".ebak") || envelope::has_magic(content, envelope::BACKUP);
}

// The file a download or restore names: a bare name with the backup prefix
// (400 "非法文件名" otherwise) of a regular file directly in the backup
// folder (404 "备份不存在" otherwise; a link is not followed).
fs::path named_backup(const Services& s, const std::string& name) {
  if (!is_bare_file_name(name) || name.rfind(kPrefix, 0) != 0) throw HttpError(400, "非法文件名");
  fs::path path = backup_dir(s) / name;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw HttpError(404, "备份不存在");
  return path;
}

std::string read_backup_file(const fs::path& path) {
  auto bytes = platform::read_file(path);
  if (!bytes) throw HttpError(404, "备份不存在");
  return std::move(*bytes);
}

// --- after a restore or a clear ---

// Ids restart after the highest present one (MySQL's counters, outside the
// committed transaction) and every schema step runs again, before the reply,
// since the rows it saw (and a step may seed) are gone: no later request
// runs a step. One that fails is left undone until the next start or
// whole-register operation.
void after_replacing(const Services& s, const std::vector<std::string>& tables) {
  if (s.store() == StoreKind::mysql) {
    try {
      with_db(s.db, [&](Cursor& cur) { backup::restart_counters(cur, tables); });
    } catch (const std::exception&) {
      // Counters only decide the next ids; they stay unique either way.
    }
  }
  SchemaOnce::reset_all();
  SchemaOnce::ensure_all(s.db, database_key(s));
}

// Deletes every file of the upload folder and its subfolders, never one of
// the backup folder, and follows no link: a link is removed as itself, and a
// linked folder (the upload folder itself included) is not entered.
std::int64_t clear_upload_files(const fs::path& uploads, const fs::path& backups) {
  struct stat st {};
  if (::lstat(uploads.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return 0;
  std::error_code ec;
  if (fs::equivalent(uploads, backups, ec)) return 0;
  std::int64_t removed = 0;
  fs::recursive_directory_iterator it(uploads, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    std::error_code e2;
    fs::file_status status = it->symlink_status(e2);
    if (e2) continue;
    if (fs::is_directory(status)) {
      if (fs::equivalent(it->path(), backups, e2)) it.disable_recursion_pending();
      continue;
    }
    if (fs::is_regular_file(status) || fs::is_symlink(status)) {
      if (fs::remove(it->path(), e2)) ++removed;
    }
  }
  return removed;
}

// Temporary files of backups that a crash cut short (see replace_file).
void remove_stale_parts(const fs::path& dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code e2;
    if (name.rfind(std::string(".") + kPrefix, 0) == 0 && fs::is_regular_file(it->symlink_status(e2)))
      fs::remove(it->path(), e2);
  }
}

// --- handlers ---

Json list_backups(const Services& s) {
  struct Item {
    std::string name;
    std::int64_t size;
    std::time_t mtime;
  };
  std::vector<Item> items;
  fs::path dir = backup_dir(s);
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.rfind(kPrefix, 0) != 0 || !(ends_with(name, ".ebak") || ends_with(name, ".zip"))) continue;
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    items.push_back({name, static_cast<std::int64_t>(st.st_size), st.st_mtime});
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return a.mtime != b.mtime ? a.mtime > b.mtime : a.name > b.name;
  });
  Json out = Json::array();
  for (size_t i = 0; i < items.size() && i < kListed; ++i) {
    const Item& item = items[i];
    bool encrypted = ends_with_nocase(item.name, ".ebak") || backup_crypto::is_encrypted_backup(dir / item.name);
    out.push_back({{"name", item.name},
                   {"size", item.size},
                   {"mtime", local_time(item.mtime, "%Y-%m-%d %H:%M:%S")},
                   {"encrypted", encrypted}});
  }
  return {{"items", std::move(out)}, {"dir", fs::absolute(dir, ec).string()}};
}

Reply create_backup(const Services& s, const RequestUser& user, const std::string& password) {
  Written w = backup_step([&] { return write_backup(s, password); });
  store_last_backup_at(s);
  return Reply(Json{{"ok", true}, {"name", w.name}, {"size", w.size}, {"encrypted", true}})
      .log({user.id, "backup", "system", nullptr, w.name});
}

// Due when there is no last time, it does not read as a local time, or the
// interval (0 counting as 1 hour) has passed since it.
bool backup_due(const std::string& last, std::int64_t hours) {
  std::tm tm{};
  const char* end = strptime(last.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
  if (last.empty() || !end || *end != '\0') return true;
  tm.tm_isdst = -1;
  std::time_t then = std::mktime(&tm);
  if (then == static_cast<std::time_t>(-1)) return true;
  return std::difftime(std::time(nullptr), then) >= static_cast<double>(std::max<std::int64_t>(hours, 1)) * 3600.0;
}

Reply list_backups_route(const Services& s, const Request& req) {
  require_admin(s, req);
  return list_backups(s);
}

Reply create_backup_route(const Services& s, const Request& req) {
  RequestUser user = require_admin(s, req);
  Json in = validate(req.json(), BackupCreateIn);
  std::lock_guard<std::mutex> lock(g_operation);
  SchemaOnce::ensure_all(s.db, database_key(s));
  return create_backup(s, user, in["password"]);
}

Reply auto_backup(const Services& s, const Request& req) {
  RequestUser user = require_admin(s, req);
  Json in = validate(req.json(), BackupCreateIn);
  std::lock_guard<std::mutex> lock(g_operation);
  auto [last, hours] = with_db(s.db, [](Cursor& cur) {
    return std::pair<std::string, std::int64_t>(get_setting(cur, "last_backup_at"), backup_interval_hours(cur));
  });
  if (!backup_due(last, hours)) return Json{{"ok", true}, {"skipped", true}, {"last_backup_at", last}};
  SchemaOnce::ensure_all(s.db, database_key(s));
  Reply reply = create_backup(s, user, in["password"]);
  reply.body["skipped"] = false;
  return reply;
}

Reply download_backup(const Services& s, const Request& req) {
  require_admin(s, req);
  const std::string& name = req.param("name");
  std::optional<FileBody> file = FileBody::open(named_backup(s, name));
  if (!file) throw HttpError(404, "备份不存在");
  return Reply::from_file(std::move(*file),
                          ends_with_nocase(name, ".ebak") ? "application/octet-stream" : "application/zip", name);
}

Json missing_field(const char* name) {
  return Json::array({{{"loc", {"body", name}}, {"msg", "field required"}, {"type", "value_error.missing"}}});
}

Reply upload_backup(const Services& s, const App& app, const Request& req) {
  RequestUser user = require_admin(s, req);
  const auto* file = req.file("file");
  const auto* password = req.file("password");
  if (!file) throw HttpError(422, missing_field("file"));
  if (!password) throw HttpError(422, missing_field("password"));
  std::string filename = trim_copy(file->filename);
  if (!ends_with_nocase(filename, ".ebak") && !ends_with_nocase(filename, ".zip"))
    throw HttpError(400, "请上传 .ebak 加密备份（或旧版 .zip）");
  if (file->content.empty()) throw HttpError(400, "文件为空");
  if (file->content.size() > kMaxUploadBytes) throw HttpError(400, "备份文件过大（超过 200MB）");
  bool encrypted = is_encrypted(filename, file->content);
  std::lock_guard<std::mutex> lock(g_operation);
  // Checked before it is stored: a file that does not open never lands in
  // the folder, not even for a moment.
  auto opened = open_backup(app, "POST /api/backups/upload", file->content, encrypted, password->content);
  std::string name = backup_step([&] {
    return store_new_backup(s, local_time(std::time(nullptr), "%Y%m%d_%H%M%S"),
                            encrypted ? "_upload.ebak" : "_upload.zip", file->content);
  });
  const Json& exported = opened->scan.exported_at;
  return Reply(Json{{"ok", true},
                    {"name", name},
                    {"size", file->content.size()},
                    {"exported_at", exported.is_null() ? Json("") : exported},
                    {"table_count", opened->scan.table_count},
                    {"encrypted", encrypted}})
      .log({user.id, "upload", "backup", nullptr, name});
}

Reply restore_backup(const Services& s, const App& app, const Request& req) {
  RequestUser user = require_admin(s, req);
  Json in = validate(req.json(), RestoreBackupIn);
  if (trim_copy(as_text(in["confirm_text"])) != "恢复备份") throw HttpError(400, "请输入「恢复备份」四字确认");
  const std::string& name = req.param("name");
  fs::path path = named_backup(s, name);
  std::string password = in["password"];
  std::lock_guard<std::mutex> lock(g_operation);
  std::string bytes = read_backup_file(path);
  bool encrypted = is_encrypted(name, bytes);
  auto opened = open_backup(app, "POST /api/backups/{name}/restore", bytes, encrypted, password);
  bytes = std::string();
  fault::point("restore:opened");

  // From the safety backup to the commit no other write gets in: it would
  // wait for the restore's lock, and what it wrote after the safety
  // backup would be lost without a word.
  WriteGate::Closed no_writes = s.writes->close();
  SchemaOnce::ensure_all(s.db, database_key(s));
  std::optional<std::string> safety;
  if (in["backup_first"].get<bool>()) safety = safety_backup(s, password, "恢复前备份失败，已中止：");
  auto caller = with_db(s.db, [&](Cursor& cur) {
    return own_account::find(cur, user.id);
  });
  backup::ApplyResult result;
  try {
    result = with_db(s.db, [&](Cursor& cur) {
      return backup::apply_document(cur, opened->member->open(), opened->scan, caller);
    });
  } catch (const backup::ReadError& e) {
    throw unreadable_backup(app, "POST /api/backups/{name}/restore", e);
  }
  fault::point("restore:committed");
  after_replacing(s, result.wiped);
  const std::string secret_note = settle_restored_secret(s.db, *s.secret);
  // The backup names the seal picture but does not carry it.
  const std::string seal_note = documents::seal_missing_note(
      s.config.upload_dir, with_db(s.db, [](Cursor& cur) { return get_setting(cur, documents::kSealFileSetting); }));
  // ... and the attachments' rows, not their files.
  const std::int64_t attachments_missing = with_db(
      s.db, [&](Cursor& cur) { return attachments_table::missing_files(cur, s.config.upload_dir); });

  const Json& exported = opened->scan.exported_at;
  Json reply = {{"ok", true},
                {"msg", "已从备份恢复，请重新登录"},
                {"restored_from", name},
                {"safety_backup", safety ? Json(*safety) : Json()},
                {"exported_at", exported},
                {"wiped", result.wiped},
                {"restored", result.restored},
                {"secret_note", secret_note},
                {"seal_note", seal_note},
                {"attachments_missing", attachments_missing},
                {"attachment_note", backup::attachments_missing_note(attachments_missing)}};
  return Reply(std::move(reply)).log({user.id, "restore", "backup", nullptr, name + ";safety=" + safety.value_or("-")});
}

Reply clear_database(const Services& s, const Request& req) {
  RequestUser user = require_admin(s, req);
  Json in = validate(req.json(), ClearDatabaseIn);
  if (trim_copy(as_text(in["confirm_text"])) != "清空数据库") throw HttpError(400, "请输入「清空数据库」四字确认");
  bool backup_first = in["backup_first"].get<bool>();
  std::string password = trim_copy(as_text(in["password"]));
  if (backup_first && utf8_length(password) < 6) throw HttpError(400, "勾选备份时，请填写至少 6 位备份密码");
  std::lock_guard<std::mutex> lock(g_operation);
  WriteGate::Closed no_writes = s.writes->close();  // as for a restore
  SchemaOnce::ensure_all(s.db, database_key(s));
  std::optional<std::string> backup_name;
  if (backup_first) backup_name = safety_backup(s, password, "清空前备份失败，已中止：");
  Json cleared = with_write_lock(s.db, kAccountsLock, [&](Cursor& cur) {
    // Every other account goes: the caller must still be an administrator
    // then, or the register keeps none (admin_guard.h).
    require_active_admin(cur, user.id);
    return backup::clear_register(cur, user.id, backup_name.value_or("-"));
  });
  fault::point("clear:committed");
  std::vector<std::string> emptied;
  for (const auto& [table, count] : cleared.items())
    if (table != "users_other") emptied.push_back(table);
  after_replacing(s, emptied);
  // Only now that the clear stands: a rolled-back clear keeps its files.
  std::int64_t removed = clear_upload_files(s.config.upload_dir, backup_dir(s));
  return Json{{"ok", true},
              {"msg", "数据库已清空（已保留当前管理员账号）"},
              {"backup_name", backup_name ? Json(*backup_name) : Json()},
              {"cleared_tables", std::move(cleared)},
              {"upload_files_removed", removed},
              {"kept_user_id", user.id}};
}

}  // namespace

void register_routes(App& app, Services& services) {
  std::error_code ec;
  fs::create_directories(backup_dir(services), ec);  // a failure is ignored
  remove_stale_parts(backup_dir(services));
  const Services& s = services;

  app.get("/api/backups", route_to(list_backups_route, s));
  app.post("/api/backups", route_to(create_backup_route, s));
  app.post("/api/backups/auto", route_to(auto_backup, s));
  const App& log = app;
  app.post("/api/backups/upload", route_to(upload_backup, s, log), kUploadBodyLimit);
  app.get("/api/backups/{name}", route_to(download_backup, s));
  app.post("/api/backups/{name}/restore", route_to(restore_backup, s, log));
  app.post("/api/security/clear-database", route_to(clear_database, s));
}

}  // namespace helin::backups
