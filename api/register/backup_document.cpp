#include "api/register/backup_document.h"

#include <charconv>
#include <cmath>
#include <iterator>
#include <set>
#include <streambuf>

#include "api/store/catalog.h"

namespace helin::backup {

const std::vector<std::string> kDumpTables = {
    "users",          "houses",          "households",        "residents",        "veterans",
    "party_members",  "party_branches",  "party_excellent_awards", "committee_members", "resident_benefits",
    "resident_links", "dibao_households", "tekun_households", "disabled_persons", "visit_records",
    "change_logs",    "attachments",     "op_logs",           "grids",            "grid_buildings",
    "grid_staff",     "disputes",        "app_settings",      "notices",          "village_groups",
    "head_onecards",  "farm_plots",      "farm_plantings",    "farm_subsidies",
};

std::vector<std::string> backup_tables(Cursor& cur) {
  std::vector<std::string> out = kDumpTables;
  std::set<std::string> fixed(kDumpTables.begin(), kDumpTables.end());
  for (const std::string& t : catalog::list_tables(cur))
    if (!fixed.count(t) && catalog::plain_identifier(t)) out.push_back(t);
  return out;
}

// ---------------------------------------------------------------------------
// Writing

std::string number_text(double v) {
  if (!std::isfinite(v)) return "null";
  // The shortest digits that read back as `v`, then laid out as the
  // document has always had them: positional from 1e-4 up to 1e16, with
  // at least one decimal; exponent form outside, with two exponent digits.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
  std::string out;
  if (sci.front() == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  size_t e = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  int exp = 0;
  std::from_chars(sci.data() + e + 1 + (sci[e + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp);
  if (exp >= -4 && exp < 16) {
    if (exp >= 0) {
      auto int_len = static_cast<size_t>(exp) + 1;
      if (digits.size() < int_len) digits.append(int_len - digits.size(), '0');
      out += digits.substr(0, int_len);
      out += '.';
      out += digits.size() > int_len ? digits.substr(int_len) : "0";
    } else {
      out += "0.";
      out.append(static_cast<size_t>(-exp - 1), '0');
      out += digits;
    }
    return out;
  }
  out += digits[0];
  if (digits.size() > 1) {
    out += '.';
    out += digits.substr(1);
  }
  char ebuf[16];  // a double's exponent has at most 3 digits; room for any int
  std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
  out += ebuf;
  return out;
}

namespace {

// JSON text of `s` with non-ASCII characters as themselves. Bytes that are
// not UTF-8 become U+FFFD, so the document always parses.
void append_string(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    // Plain ASCII goes over in runs: most of a register's text.
    size_t run = i;
    while (run < s.size()) {
      auto b = static_cast<unsigned char>(s[run]);
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
      ++run;
    }
    if (run > i) {
      out.append(s.data() + i, run - i);
      i = run;
      continue;
    }
    auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default: {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        }
      }
      ++i;
      continue;
    }
    // A well-formed sequence (no overlong forms, no surrogates, at most U+10FFFF).
    size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
    bool ok = len > 0 && c <= 0xF4 && i + len <= s.size();
    for (size_t k = 1; ok && k < len; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (ok && len == 3) {
      auto c1 = static_cast<unsigned char>(s[i + 1]);
      ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);
    } else if (ok && len == 4) {
      auto c1 = static_cast<unsigned char>(s[i + 1]);
      ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
    }
    if (ok) {
      out.append(s.data() + i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  out += '"';
}

// A stored value as the document writes it: numbers as floating-point
// numbers, text as text, null as null; bytes (no base table has such a
// column) as their text.
void append_value(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: out += "null"; break;
    case Json::value_t::boolean: out += v.get<bool>() ? "true" : "false"; break;
    case Json::value_t::number_integer: out += number_text(static_cast<double>(v.get<std::int64_t>())); break;
    case Json::value_t::number_unsigned: out += number_text(static_cast<double>(v.get<std::uint64_t>())); break;
    case Json::value_t::number_float: out += number_text(v.get<double>()); break;
    case Json::value_t::string: append_string(out, v.get_ref<const std::string&>()); break;
    case Json::value_t::binary: {
      const auto& b = v.get_binary();
      append_string(out, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
      break;
    }
    default: append_string(out, v.dump()); break;
  }
}

// Pieces of text gathered and handed on in chunks of about 1 MiB.
class Out {
 public:
  explicit Out(const Sink& sink) : sink_(sink) { buf_.reserve(kChunk + 4096); }
  std::string& text() { return buf_; }
  void maybe_flush() {
    if (buf_.size() >= kChunk) flush();
  }
  void flush() {
    if (!buf_.empty()) sink_(buf_);
    buf_.clear();
  }

 private:
  static constexpr size_t kChunk = 1 << 20;
  const Sink& sink_;
  std::string buf_;
};

constexpr int kPageRows = 5000;

// The single-column primary key by which a table is read in pages, or empty
// when it has none (such a table is read in one statement).
std::string page_key(const std::vector<catalog::Column>& cols) {
  std::string key;
  int count = 0;
  for (const auto& c : cols)
    if (c.primary_key) {
      key = c.name;
      ++count;
    }
  return count == 1 && catalog::plain_identifier(key) ? key : std::string();
}

// Writes the rows of one table as they are read, in the table's column
// order, whatever order the store hands the cells in.
class TableWriter {
 public:
  TableWriter(Out& out, const std::vector<catalog::Column>& cols, const std::string& key)
      : out_(out), cols_(cols), key_(key) {}

  void row(const std::vector<std::string>& names, std::vector<Json>& cells) {
    if (&names != names_ || names.size() != names_size_) order(names);
    std::string& text = out_.text();
    text += rows_ ? ",\n      {" : "[\n      {";
    for (size_t k = 0; k < cols_.size(); ++k) {
      text += k ? ",\n        " : "\n        ";
      append_string(text, cols_[k].name);
      text += ": ";
      int at = position_[k];
      append_value(text, at < 0 ? Json() : cells[static_cast<size_t>(at)]);
    }
    text += "\n      }";
    if (key_at_ >= 0) last_key_ = cells[static_cast<size_t>(key_at_)];
    ++rows_;
    out_.maybe_flush();
  }

  bool started() const { return rows_ > 0; }
  std::int64_t rows() const { return rows_; }
  const Json& last_key() const { return last_key_; }

 private:
  void order(const std::vector<std::string>& names) {
    names_ = &names;
    names_size_ = names.size();
    position_.assign(cols_.size(), -1);
    key_at_ = -1;
    for (size_t i = 0; i < names.size(); ++i) {
      for (size_t k = 0; k < cols_.size(); ++k)
        if (cols_[k].name == names[i]) position_[k] = static_cast<int>(i);
      if (names[i] == key_) key_at_ = static_cast<int>(i);
    }
  }

  Out& out_;
  const std::vector<catalog::Column>& cols_;
  const std::string& key_;
  const std::vector<std::string>* names_ = nullptr;
  size_t names_size_ = 0;
  std::vector<int> position_;
  int key_at_ = -1;
  std::int64_t rows_ = 0;
  Json last_key_;
};

// Reads `table` page by page and writes it as a list; or as its error
// object when it cannot be read before its first row was written.
void write_table(Cursor& cur, const std::string& table, Out& out) {
  std::string& text = out.text();
  auto error_object = [&](const std::string& what) {
    text += "{\n      \"error\": ";
    append_string(text, what);
    text += "\n    }";
  };
  if (!catalog::plain_identifier(table)) return error_object("表名不受支持：" + table);
  std::vector<catalog::Column> cols;
  std::string key;
  std::string from = "SELECT * FROM " + catalog::quoted(table);
  TableWriter writer(out, cols, key);
  auto visit = [&](const std::vector<std::string>& names, std::vector<Json>& cells) { writer.row(names, cells); };
  try {
    cols = catalog::table_columns(cur, table);
    // A missing table: the store's own words for it.
    if (cols.empty()) cur.execute(from + " LIMIT 1");
    key = page_key(cols);
    if (key.empty()) {
      cur.each_row(from, {}, visit);
    } else {
      // SQLite lets a non-integer primary key hold NULL; those rows first.
      std::string k = catalog::quoted(key);
      cur.each_row(from + " WHERE " + k + " IS NULL", {}, visit);
      std::string page = " ORDER BY " + k + " LIMIT " + std::to_string(kPageRows);
      std::int64_t before = writer.rows();
      cur.each_row(from + page, {}, visit);
      while (writer.rows() - before == kPageRows) {
        before = writer.rows();
        Json last = writer.last_key();
        cur.each_row(from + " WHERE " + k + " > %s" + page, {last}, visit);
      }
    }
  } catch (const std::exception& e) {
    // Once rows are written the table can no longer be carried whole.
    if (writer.started()) throw;
    return error_object(e.what());
  }
  text += writer.started() ? "\n    ]" : "[]";
}

}  // namespace

void begin_snapshot(Cursor& cur) {
  if (cur.kind() == StoreKind::sqlite) {
    cur.execute("BEGIN");
  } else {
    // Every page of the dump reads one snapshot, whatever the server's
    // default isolation.
    cur.execute("SET TRANSACTION ISOLATION LEVEL REPEATABLE READ");
    cur.execute("START TRANSACTION WITH CONSISTENT SNAPSHOT");
  }
}

void write_document(Cursor& cur, const std::vector<std::string>& tables, const std::string& exported_at,
                    const Sink& sink) {
  Out out(sink);
  std::string& text = out.text();
  text += "{\n  \"exported_at\": ";
  append_string(text, exported_at);
  text += ",\n  \"tables\": {";
  bool first = true;
  for (const std::string& t : tables) {
    text += first ? "\n    " : ",\n    ";
    first = false;
    append_string(text, t);
    text += ": ";
    write_table(cur, t, out);
    out.maybe_flush();
  }
  text += first ? "}\n}" : "\n  }\n}";
  out.flush();
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// The SAX handler of both passes. Containers the document does not use are
// skipped by counting, so nothing recurses and nothing of them is kept.
class Sax {
 public:
  // Scan pass: fills `scan`. Visit pass: `plan` says which entries count.
  Sax(DocumentScan* scan, const DocumentScan* plan, DocumentVisitor* visitor)
      : scan_(scan), plan_(plan), visitor_(visitor) {}

  bool null() { return scalar(Json()); }
  bool boolean(bool v) { return scalar(Json(v)); }
  bool number_integer(std::int64_t v) { return scalar(Json(v)); }
  bool number_unsigned(std::uint64_t v) { return scalar(Json(v)); }
  bool number_float(double v, const std::string&) { return scalar(Json(v)); }
  bool string(std::string& v) { return scalar(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return scalar(Json()); }

  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    if (skip_) return true;
    switch (ctx_) {
      case Ctx::top:
        top_key_ = k;
        if (k == "tables") ++tables_seen_;
        break;
      case Ctx::tables: {
        if (k.size() > kMaxTableName) throw ReadError("表名超过 " + std::to_string(kMaxTableName) + " 字节");
        entry_name_ = k;
        ++entry_index_;
        counted_ = work_out_counted();
        if (scan_) {
          scan_->last_entry[k] = entry_index_;
          if (scan_->last_entry.size() > kMaxTables)
            throw ReadError("表的数量超过 " + std::to_string(kMaxTables) + " 个");
          scan_->table_count = scan_->last_entry.size();
        }
        break;
      }
      case Ctx::entry_object:
        if (k == "error") eo_error_ = true;
        else eo_other_ = true;
        break;
      case Ctx::row:
        row_key_ = k;
        break;
      default:
        break;
    }
    return true;
  }

  // The reader's own message quotes the token it stopped at, whatever its
  // length, and that is the file's content (names, ID numbers): the reply
  // names the place, the log the reason without the quote.
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) {
    std::string reason = e.what();
    if (size_t quote = reason.find("; last read"); quote != std::string::npos) reason.resize(quote);
    throw ReadError("JSON 数据在第 " + std::to_string(position) + " 字节处格式错误", false, reason);
  }

 private:
  enum class Ctx { none, top, tables, entry_object, rows, row, done };

  // Whether the current entry of `tables` is the one that counts (worked
  // out once per entry, at its key).
  bool counted() const { return counted_; }
  bool work_out_counted() const {
    if (scan_) return false;
    if (tables_seen_ != plan_->tables_occurrence) return false;
    auto it = plan_->last_entry.find(entry_name_);
    return it != plan_->last_entry.end() && it->second == entry_index_;
  }

  bool scalar(Json v) {
    if (skip_) return true;
    switch (ctx_) {
      case Ctx::none:
        ctx_ = Ctx::done;  // a document that is not an object holds no tables
        break;
      case Ctx::top:
        if (top_key_ == "exported_at" && scan_) scan_->exported_at = std::move(v);
        if (top_key_ == "tables" && scan_) tables_not_object();
        break;
      case Ctx::tables:
        if (counted()) visitor_->not_rows(entry_name_, false);
        break;
      case Ctx::rows:
        if (counted()) {
          RowElement element;  // not an object
          visitor_->row(element);
        }
        break;
      case Ctx::row:
        add_field(std::move(v));
        break;
      default:
        break;
    }
    return true;
  }

  bool open(bool object) {
    if (skip_) {
      ++skip_;
      return true;
    }
    switch (ctx_) {
      case Ctx::none:
        if (object) {
          ctx_ = Ctx::top;
        } else {
          ctx_ = Ctx::done;
          skip_ = 1;
        }
        return true;
      case Ctx::top:
        if (top_key_ == "tables" && object) {
          ctx_ = Ctx::tables;
          entry_index_ = 0;
          if (scan_) {
            scan_->tables_occurrence = tables_seen_;
            scan_->last_entry.clear();
            scan_->table_count = 0;
          }
          return true;
        }
        if (scan_ && top_key_ == "tables") tables_not_object();
        if (scan_ && top_key_ == "exported_at") scan_->exported_at = nullptr;
        skip_ = 1;
        return true;
      case Ctx::tables:
        if (object) {
          ctx_ = Ctx::entry_object;
          eo_error_ = eo_other_ = false;
        } else {
          ctx_ = Ctx::rows;
          if (counted()) visitor_->rows_begin(entry_name_);
        }
        return true;
      case Ctx::entry_object:
        skip_ = 1;
        return true;
      case Ctx::rows:
        if (object) {
          ctx_ = Ctx::row;
          row_ = RowElement{};
          row_.is_object = true;
          row_has_error_ = row_has_other_ = false;
        } else {
          if (counted()) {
            RowElement element;
            visitor_->row(element);
          }
          skip_ = 1;
        }
        return true;
      case Ctx::row:
        row_.nested = true;
        note_row_key();
        skip_ = 1;
        return true;
      default:
        skip_ = 1;
        return true;
    }
  }

  bool close() {
    if (skip_) {
      --skip_;
      return true;
    }
    switch (ctx_) {
      case Ctx::top:
        ctx_ = Ctx::done;
        break;
      case Ctx::tables:
        if (scan_ && tables_seen_ == scan_->tables_occurrence) scan_->tables_valid = scan_->table_count > 0;
        ctx_ = Ctx::top;
        break;
      case Ctx::entry_object:
        if (counted()) visitor_->not_rows(entry_name_, eo_error_ && !eo_other_);
        ctx_ = Ctx::tables;
        break;
      case Ctx::rows:
        if (counted()) visitor_->rows_end();
        ctx_ = Ctx::tables;
        break;
      case Ctx::row:
        row_.error_object = row_has_error_ && !row_has_other_;
        if (counted()) visitor_->row(row_);
        ctx_ = Ctx::rows;
        break;
      default:
        break;
    }
    return true;
  }

  void tables_not_object() {
    scan_->tables_occurrence = tables_seen_;
    scan_->tables_valid = false;
    scan_->table_count = 0;
    scan_->last_entry.clear();
  }

  void note_row_key() {
    if (row_key_ == "error") row_has_error_ = true;
    else row_has_other_ = true;
  }

  void add_field(Json v) {
    note_row_key();
    // No column name is longer than 64 bytes: such a key can match nothing.
    if (row_key_.size() > 64) return;
    for (auto& f : row_.fields)
      if (f.first == row_key_) {
        f.second = std::move(v);
        return;
      }
    if (row_.fields.size() >= kMaxRowKeys)
      throw ReadError("一行数据的字段超过 " + std::to_string(kMaxRowKeys) + " 个");
    row_.fields.emplace_back(row_key_, std::move(v));
  }

  DocumentScan* scan_;
  const DocumentScan* plan_;
  DocumentVisitor* visitor_;
  Ctx ctx_ = Ctx::none;
  std::size_t skip_ = 0;
  bool counted_ = false;
  std::string top_key_, entry_name_, row_key_;
  std::size_t tables_seen_ = 0;
  std::size_t entry_index_ = 0;
  bool eo_error_ = false, eo_other_ = false;
  bool row_has_error_ = false, row_has_other_ = false;
  RowElement row_;
};

// The document's bytes through its stream buffer, as an iterator of this
// file's own type. The parser's lexer is a template over its input: over an
// input type that no other file names, its instance is this file's alone,
// so it is compiled with this file's options (the CI build compiles the
// backup sources optimised; an instance over std::istream, shared with every
// other file that parses a stream, could be any file's unoptimised copy).
// A throw from the buffer (a cap passed) reaches the caller as it is.
class DocumentBytes {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  DocumentBytes() = default;  // the end
  explicit DocumentBytes(std::streambuf* buf) : buf_(buf) { at_end_check(buf_->sgetc()); }
  char operator*() const { return std::streambuf::traits_type::to_char_type(buf_->sgetc()); }
  DocumentBytes& operator++() {
    at_end_check(buf_->snextc());
    return *this;
  }
  DocumentBytes operator++(int) {
    DocumentBytes before = *this;
    ++*this;
    return before;
  }
  // Only "at the end or not" is ever asked: two live iterators over one
  // buffer are one position.
  bool operator==(const DocumentBytes& other) const { return buf_ == other.buf_; }
  bool operator!=(const DocumentBytes& other) const { return buf_ != other.buf_; }

 private:
  void at_end_check(std::streambuf::int_type c) {
    if (std::streambuf::traits_type::eq_int_type(c, std::streambuf::traits_type::eof())) buf_ = nullptr;
  }
  std::streambuf* buf_ = nullptr;
};

void parse(std::istream& in, Sax& sax) {
  try {
    Json::sax_parse(DocumentBytes(in.rdbuf()), DocumentBytes(), &sax);
  } catch (const ReadError&) {
    throw;
  } catch (const Json::exception& e) {
    throw ReadError("JSON 数据格式错误", false, e.what());
  }
}

}  // namespace

DocumentScan scan_document(std::istream& in) {
  DocumentScan scan;
  Sax sax(&scan, nullptr, nullptr);
  parse(in, sax);
  return scan;
}

void read_document(std::istream& in, const DocumentScan& scan, DocumentVisitor& visitor) {
  Sax sax(nullptr, &scan, &visitor);
  parse(in, sax);
}

}  // namespace helin::backup
