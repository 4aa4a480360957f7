#include "api/register/backup_restore.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <unordered_map>

#include "api/store/catalog.h"
#include "api/store/upkeep/table_upkeep.h"
#include "common/fault_point.h"

namespace helin::backup {

namespace {

// Starts the operation's transaction. SQLite takes the write lock at once,
// so no other writer slips in between the first read and the first change;
// its connections keep foreign keys off already. MySQL's session stops
// checking foreign keys, so tables refill in any order.
void begin_write(Cursor& cur) {
  if (cur.kind() == StoreKind::sqlite) {
    cur.execute("BEGIN IMMEDIATE");
  } else {
    cur.execute("SET FOREIGN_KEY_CHECKS = 0");
  }
}

// The clear's start: its block holds the write lock already (SQLite: the
// transaction is open), so only MySQL's foreign-key checks stop.
void begin_clear(Cursor& cur) {
  if (cur.kind() == StoreKind::mysql) cur.execute("SET FOREIGN_KEY_CHECKS = 0");
}

void end_write(Cursor& cur) {
  if (cur.kind() == StoreKind::mysql) cur.execute("SET FOREIGN_KEY_CHECKS = 1");
}

bool has_sqlite_sequence(Cursor& cur) {
  return cur.kind() == StoreKind::sqlite &&
         cur.execute("SELECT name FROM sqlite_master WHERE type = 'table' AND name = 'sqlite_sequence'")
             .fetchone()
             .has_value();
}

// A document value as a statement argument: whole numbers, which the
// document writes as 7.0, as integers; true and false as 1 and 0.
Json bound(Json&& v) {
  if (v.is_number_float()) {
    double d = v.get<double>();
    if (std::isfinite(d) && std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
      return static_cast<std::int64_t>(d);
    return std::move(v);
  }
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  return std::move(v);
}

// Rows of one table, inserted in batches of rows that name the same
// columns. A batch is one statement's worth of work for the store (SQLite:
// one prepared statement stepped per row inside a savepoint; MySQL: one
// statement of many VALUES), so a refused row undoes only its batch, which
// is then inserted row by row, skipping the refused ones. A store failure
// other than a refused row (a lost connection, a deadlock that ended the
// transaction) is thrown: going on could commit half a restore.
class TableFill {
 public:
  TableFill(Cursor& cur, std::string table, std::vector<catalog::Column> cols, std::int64_t& total)
      : cur_(cur), table_(std::move(table)), cols_(std::move(cols)), total_(total) {
    for (size_t i = 0; i < cols_.size(); ++i)
      if (catalog::plain_identifier(cols_[i].name)) index_.emplace(cols_[i].name, static_cast<int>(i));
  }

  void add(RowElement& row) {
    if (!row.is_object || row.nested) return;  // no column takes such a value
    std::vector<std::pair<int, Json>> picked;
    picked.reserve(row.fields.size());
    for (auto& [key, value] : row.fields) {
      auto it = index_.find(key);
      if (it != index_.end()) picked.emplace_back(it->second, bound(std::move(value)));
    }
    if (picked.empty()) return;
    std::sort(picked.begin(), picked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<int> cols;
    cols.reserve(picked.size());
    Args args;
    args.reserve(picked.size());
    size_t bytes = 0;
    for (auto& [col, value] : picked) {
      cols.push_back(col);
      if (value.is_string()) bytes += value.get_ref<const std::string&>().size();
      args.push_back(std::move(value));
    }
    if (cols != batch_cols_ || batch_.size() >= max_rows(cols.size()) || batch_bytes_ + bytes > kMaxBatchBytes)
      flush();
    batch_cols_ = std::move(cols);
    batch_.push_back(std::move(args));
    batch_bytes_ += bytes;
  }

  std::int64_t finish() {
    flush();
    return count_;
  }

 private:
  static constexpr size_t kMaxBatchRows = 500;
  static constexpr size_t kMaxBatchBytes = 4u << 20;
  // MySQL's bound on the parameters of one statement.
  static constexpr size_t kMaxParams = 60000;

  size_t max_rows(size_t ncols) const { return std::max<size_t>(1, std::min(kMaxBatchRows, kMaxParams / ncols)); }

  std::string insert_head() const {
    std::string sql = "INSERT INTO " + catalog::quoted(table_) + " (";
    for (size_t i = 0; i < batch_cols_.size(); ++i)
      sql += (i ? ", " : "") + catalog::quoted(cols_[static_cast<size_t>(batch_cols_[i])].name);
    return sql + ") VALUES ";
  }

  std::string tuple() const {
    std::string t = "(";
    for (size_t i = 0; i < batch_cols_.size(); ++i) t += i ? ", %s" : "%s";
    return t + ")";
  }

  void flush() {
    if (batch_.empty()) return;
    std::string head = insert_head();
    std::string one = head + tuple();
    bool whole = false;
    try {
      if (cur_.kind() == StoreKind::sqlite) {
        cur_.execute("SAVEPOINT helin_restore_rows");
        try {
          cur_.executemany(one, batch_);
        } catch (const IntegrityError&) {
          cur_.execute("ROLLBACK TO helin_restore_rows");
          cur_.execute("RELEASE helin_restore_rows");
          throw;
        } catch (const DataError&) {
          cur_.execute("ROLLBACK TO helin_restore_rows");
          cur_.execute("RELEASE helin_restore_rows");
          throw;
        }
        cur_.execute("RELEASE helin_restore_rows");
      } else {
        std::string sql = head;
        Args flat;
        flat.reserve(batch_.size() * batch_cols_.size());
        std::string t = tuple();
        for (size_t r = 0; r < batch_.size(); ++r) {
          sql += r ? ", " + t : t;
          for (auto& v : batch_[r]) flat.push_back(std::move(v));
        }
        try {
          cur_.execute(sql, flat);
        } catch (const IntegrityError&) {
          restore_batch(flat);
          throw;
        } catch (const DataError&) {
          restore_batch(flat);
          throw;
        }
      }
      whole = true;
    } catch (const IntegrityError&) {
    } catch (const DataError&) {
    }
    if (whole) {
      count_ += static_cast<std::int64_t>(batch_.size());
    } else {
      for (const Args& args : batch_) {
        try {
          cur_.execute(one, args);
          ++count_;
        } catch (const IntegrityError&) {
          // A refused row is skipped; it shows only in the count.
        } catch (const DataError&) {
        }
      }
    }
    total_ += static_cast<std::int64_t>(batch_.size());
    fault::point("restore:rows", total_);
    batch_.clear();
    batch_bytes_ = 0;
  }

  // Puts the values moved into one statement back into their rows.
  void restore_batch(Args& flat) {
    size_t k = 0;
    for (auto& row : batch_)
      for (auto& v : row) v = std::move(flat[k++]);
  }

  Cursor& cur_;
  std::string table_;
  std::vector<catalog::Column> cols_;
  std::unordered_map<std::string, int> index_;
  std::vector<int> batch_cols_;
  std::vector<Args> batch_;
  size_t batch_bytes_ = 0;
  std::int64_t count_ = 0;
  std::int64_t& total_;
};

class Applier final : public DocumentVisitor {
 public:
  explicit Applier(Cursor& cur) : cur_(cur), sequences_(has_sqlite_sequence(cur)) {
    for (auto& t : catalog::list_tables(cur))
      if (catalog::plain_identifier(t)) present_.insert(t);
  }

  void rows_begin(const std::string& table) override {
    name_ = table;
    first_ = true;
    fill_.reset();
    if (present_.count(table)) {
      auto cols = catalog::table_columns(cur_, table);
      if (!cols.empty()) fill_.emplace(cur_, table, std::move(cols), total_rows_);
    }
    if (!fill_) result_.restored[table] = 0;
  }

  void row(RowElement& element) override {
    if (!fill_) return;
    if (first_) {
      first_ = false;
      if (element.is_object && element.error_object) {  // a list that only says what failed
        fill_.reset();
        result_.restored[name_] = 0;
        return;
      }
      wipe();
    }
    fill_->add(element);
  }

  void rows_end() override {
    if (!fill_) return;
    if (first_) wipe();  // an empty list: the table was empty
    result_.restored[name_] = fill_->finish();
    fill_.reset();
  }

  void not_rows(const std::string& table, bool error) override {
    bool known = present_.count(table) ||
                 std::find(kDumpTables.begin(), kDumpTables.end(), table) != kDumpTables.end();
    result_.restored[table] = error && known ? -1 : 0;
  }

  // After the document: the caller's account when no account is left.
  void keep_caller(const std::optional<Json>& caller) {
    if (!caller || !present_.count("users")) return;
    auto n = cur_.execute("SELECT COUNT(*) AS n FROM users").fetchone();
    if (!n || as_int((*n)["n"]) != 0) return;
    std::set<std::string> cols;
    for (const auto& c : catalog::table_columns(cur_, "users"))
      if (catalog::plain_identifier(c.name)) cols.insert(c.name);
    std::string names, marks;
    Args args;
    for (const auto& [key, value] : caller->items()) {
      if (!cols.count(key)) continue;
      names += (names.empty() ? "" : ", ") + catalog::quoted(key);
      marks += marks.empty() ? "%s" : ", %s";
      args.push_back(value);
    }
    try {
      cur_.execute("INSERT INTO users (" + names + ") VALUES (" + marks + ")", args);
      result_.restored["users_fallback"] = 1;
    } catch (const IntegrityError&) {
      result_.restored["users_fallback"] = 0;
    } catch (const DataError&) {
      result_.restored["users_fallback"] = 0;
    }
  }

  ApplyResult take() {
    // The backup set's tables first, in its order; then the document's.
    std::stable_sort(result_.wiped.begin(), result_.wiped.end(), [](const std::string& a, const std::string& b) {
      auto rank = [](const std::string& t) {
        auto it = std::find(kDumpTables.begin(), kDumpTables.end(), t);
        return static_cast<size_t>(it - kDumpTables.begin());
      };
      return rank(a) < rank(b);
    });
    return std::move(result_);
  }

 private:
  void wipe() {
    cur_.execute("DELETE FROM " + catalog::quoted(name_));
    if (sequences_) cur_.execute("DELETE FROM sqlite_sequence WHERE name = %s", {name_});
    result_.wiped.push_back(name_);
  }

  Cursor& cur_;
  bool sequences_;
  std::set<std::string> present_;
  std::string name_;
  bool first_ = true;
  std::optional<TableFill> fill_;
  std::int64_t total_rows_ = 0;
  ApplyResult result_;
};

}  // namespace

ApplyResult apply_document(Cursor& cur, std::istream& in, const DocumentScan& scan,
                           const std::optional<Json>& caller) {
  begin_write(cur);
  fault::point("restore:begun");
  // The text index follows the refilled tables in bulk, not row by row.
  const auto grams = upkeep::search_grams_set_aside(cur);
  const bool living_count = upkeep::residents_living_count_set_aside(cur);
  Applier applier(cur);
  read_document(in, scan, applier);
  applier.keep_caller(caller);
  upkeep::residents_living_count_make_anew(cur, living_count);
  upkeep::search_grams_make_anew(cur, grams);
  end_write(cur);
  fault::point("restore:applied");
  return applier.take();
}

Json clear_register(Cursor& cur, std::int64_t caller_id, const std::string& backup_name) {
  begin_clear(cur);
  fault::point("clear:begun");
  // The text index is emptied with its tables, not row by row.
  const auto grams = upkeep::search_grams_set_aside(cur);
  const bool living_count = upkeep::residents_living_count_set_aside(cur);
  Json cleared = Json::object();
  std::int64_t done = 0;
  for (const std::string& table : catalog::list_tables(cur)) {
    if (table.empty() || table == "users" || table == "sqlite_sequence") continue;
    if (!catalog::plain_identifier(table)) {
      cleared[table] = -1;
      continue;
    }
    try {
      if (table == "app_settings") {
        cur.execute("DELETE FROM app_settings WHERE k NOT IN (%s, %s, %s)",
                    {"jwt_secret", "backup_interval_hours", "last_backup_at"});
      } else {
        cur.execute("DELETE FROM " + catalog::quoted(table));
      }
      cleared[table] = cur.rowcount() < 0 ? -1 : cur.rowcount();
    } catch (const IntegrityError&) {
      cleared[table] = -1;
    } catch (const DataError&) {
      cleared[table] = -1;
    }
    fault::point("clear:table", ++done);
  }
  try {
    cur.execute("DELETE FROM users WHERE id <> %s", {caller_id});
    cleared["users_other"] = cur.rowcount() < 0 ? -1 : cur.rowcount();
  } catch (const IntegrityError&) {
    cleared["users_other"] = -1;
  } catch (const DataError&) {
    cleared["users_other"] = -1;
  }
  if (has_sqlite_sequence(cur)) cur.execute("DELETE FROM sqlite_sequence");
  if (cleared.contains("op_logs")) {
    try {
      cur.execute(
          "INSERT INTO op_logs (user_id, action, target_type, target_id, detail) VALUES (%s, %s, %s, NULL, %s)",
          {caller_id, "clear_database", "system", "backup=" + backup_name});
    } catch (const IntegrityError&) {
      // The clear stands without its log row.
    } catch (const DataError&) {
    }
  }
  upkeep::residents_living_count_make_anew(cur, living_count);
  upkeep::search_grams_make_anew(cur, grams);
  end_write(cur);
  fault::point("clear:applied");
  return cleared;
}

void restart_counters(Cursor& cur, const std::vector<std::string>& tables) {
  if (cur.kind() != StoreKind::mysql) return;
  for (const std::string& t : tables) {
    if (!catalog::plain_identifier(t)) continue;
    try {
      cur.execute("ALTER TABLE " + catalog::quoted(t) + " AUTO_INCREMENT = 1");
    } catch (const std::exception&) {
      // The counter then goes on from where it was: ids stay unique.
    }
  }
}

std::string attachments_missing_note(std::int64_t missing) {
  if (missing <= 0) return {};
  return std::to_string(missing) + " 个附件文件（证件照片、户籍和房屋资料等）未随备份恢复，请重新上传";
}

}  // namespace helin::backup
