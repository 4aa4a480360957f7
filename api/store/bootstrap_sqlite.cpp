#include "api/store/bootstrap_sqlite.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "common/platform/folders.h"
#include "common/text.h"

namespace helin {

namespace fs = std::filesystem;

namespace {

constexpr auto kIcase = std::regex::ECMAScript | std::regex::icase;

std::string upper_copy(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
  return s;
}

std::string without_backquotes(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), '`'), s.end());
  return s;
}

// True when `upper_text` starts with the words of `prefix` followed by a
// blank, a backquote, a parenthesis or the end, so a column named
// KEYWORDS is not taken for a KEY clause.
bool starts_with_clause(const std::string& upper_text, const std::string& prefix) {
  if (upper_text.compare(0, prefix.size(), prefix) != 0) return false;
  if (upper_text.size() == prefix.size()) return true;
  char next = upper_text[prefix.size()];
  return std::isspace(static_cast<unsigned char>(next)) || next == '`' || next == '(';
}

// Splits a table body at commas outside parentheses and quoted text.
std::vector<std::string> split_body(const std::string& body) {
  std::vector<std::string> parts;
  std::string current;
  int depth = 0;
  char quote = 0;
  for (size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (quote) {
      current += c;
      if (c == '\\' && i + 1 < body.size()) {
        current += body[++i];
      } else if (c == quote) {
        quote = 0;
      }
      continue;
    }
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(') {
      ++depth;
    } else if (c == ')') {
      depth = std::max(0, depth - 1);
    } else if (c == ',' && depth == 0) {
      parts.push_back(trim_copy(current));
      current.clear();
      continue;
    }
    current += c;
  }
  parts.push_back(trim_copy(current));
  return parts;
}

// "`a`, `b`" -> "a, b".
std::string column_list(const std::string& raw) {
  std::string out;
  std::stringstream in(without_backquotes(raw));
  std::string col;
  while (std::getline(in, col, ',')) {
    if (!out.empty()) out += ", ";
    out += trim_copy(col);
  }
  return out;
}

// The position of the parenthesis that closes the body: the last ')' followed
// by blanks and then ENGINE, DEFAULT, AUTO_INCREMENT, ';' or the end.
size_t body_end(const std::string& stmt, size_t open) {
  static const std::regex tail(R"(\s*(ENGINE|DEFAULT|AUTO_INCREMENT|;|$))", kIcase);
  for (size_t pos = stmt.rfind(')'); pos != std::string::npos && pos > open; pos = stmt.rfind(')', pos - 1)) {
    // Anchored at the parenthesis: a statement with many ')' and no valid
    // end stays linear per candidate instead of searching every position.
    if (std::regex_search(stmt.begin() + static_cast<std::ptrdiff_t>(pos) + 1, stmt.end(), tail,
                          std::regex_constants::match_continuous)) {
      return pos;
    }
  }
  return std::string::npos;
}

}  // namespace

std::string read_schema_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("无法读取数据库结构文件 " + path.string());
  std::ostringstream buf;
  buf << in.rdbuf();
  std::string text = buf.str();
  // A BOM written by a Windows editor would glue itself to the first
  // statement and hide a CREATE TABLE standing there.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
  return text;
}

std::vector<fs::path> schema_folders() {
  fs::path program = platform::program_dir();
  return {program.parent_path() / "sql", program / "sql"};
}

fs::path find_schema_file(const std::vector<fs::path>& folders) {
  for (const fs::path& folder : folders) {
    for (const char* name : {"mysql_dump_schema.sql", "schema.sql"}) {
      std::error_code ec;
      fs::path candidate = folder / name;
      if (fs::is_regular_file(candidate, ec)) return candidate;
    }
  }
  throw std::runtime_error("找不到数据库结构文件 sql/mysql_dump_schema.sql");
}

fs::path find_schema_file() { return find_schema_file(schema_folders()); }

std::vector<std::string> split_statements(const std::string& script) {
  std::vector<std::string> out;
  std::string collected;
  auto close = [&] {
    // Blanks may stand between trailing semicolons ("x; ;"): strip both
    // until neither is left at the end.
    std::string s = trim_copy(collected);
    while (!s.empty() && s.back() == ';') {
      s.pop_back();
      s = trim_copy(s);
    }
    if (!s.empty()) out.push_back(std::move(s));
    collected.clear();
  };
  std::istringstream in(script);
  std::string line;
  bool any = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos && line.compare(first, 2, "--") == 0) continue;
    if (any) collected += '\n';
    collected += line;
    any = true;
    std::string t = trim_copy(line);
    if (!t.empty() && t.back() == ';') {
      close();
      any = false;
    }
  }
  close();
  return out;
}

std::string convert_column(const std::string& raw_line) {
  std::string line = trim_copy(raw_line);
  if (!line.empty() && line.back() == ',') line = trim_copy(line.substr(0, line.size() - 1));
  if (line.empty()) return "";
  const std::string head = upper_copy(line);
  if (starts_with_clause(head, "PRIMARY KEY")) return line;
  for (const char* clause :
       {"KEY", "INDEX", "UNIQUE KEY", "UNIQUE INDEX", "UNIQUE", "FULLTEXT", "SPATIAL", "CONSTRAINT", "FOREIGN KEY"}) {
    if (starts_with_clause(head, clause)) return "";
  }

  // Order matters: attributes go before the type words are rewritten, and
  // the local-time default is written last, since it holds the word datetime.
  static const std::vector<std::pair<std::regex, std::string>> rewrites = {
      {std::regex(R"(\s*\bCOMMENT\s+'(?:[^'\\]|\\.|'')*')", kIcase), ""},
      {std::regex(R"(\s*\bCOLLATE\s*=?\s*\w+)", kIcase), ""},
      {std::regex(R"(\s*\bCHARACTER\s+SET\s+\w+)", kIcase), ""},
      {std::regex(R"(\s*\bON\s+UPDATE\s+CURRENT_TIMESTAMP(?:\s*\(\s*\d*\s*\))?)", kIcase), ""},
      {std::regex(R"(\benum\s*\([^)]*\))", kIcase), "TEXT"},
      {std::regex(R"(\b(?:tiny|small|medium|big)?int\s+unsigned\b)", kIcase), "INTEGER"},
      {std::regex(R"(\b(?:tiny|small|medium|big)?int\b)", kIcase), "INTEGER"},
      {std::regex(R"(\bdecimal\s*\(\s*\d+\s*,\s*\d+\s*\))", kIcase), "REAL"},
      {std::regex(R"(\b(?:double|float)\b)", kIcase), "REAL"},
      {std::regex(R"(\b(?:varchar|char)\s*\(\s*\d+\s*\))", kIcase), "TEXT"},
      {std::regex(R"(\b(?:text|mediumtext|longtext)\b)", kIcase), "TEXT"},
      {std::regex(R"(\b(?:datetime|timestamp|date|time)\b)", kIcase), "TEXT"},
      {std::regex(R"(\b(?:blob|longblob)\b)", kIcase), "BLOB"},
      // MySQL fills CURRENT_TIMESTAMP in the server's local time; SQLite's
      // own CURRENT_TIMESTAMP is UTC, which would shift every created_at.
      {std::regex(R"(\bDEFAULT\s+CURRENT_TIMESTAMP(?:\s*\(\s*\d*\s*\))?)", kIcase),
       "DEFAULT (datetime('now','localtime'))"},
  };
  for (const auto& [pattern, replacement] : rewrites) line = std::regex_replace(line, pattern, replacement);

  static const std::regex name_re(R"(^`?(\w+)`?)");
  static const std::regex auto_inc(R"(AUTO_INCREMENT)", kIcase);
  std::smatch name;
  if (std::regex_search(line, auto_inc) && std::regex_search(line, name, name_re)) {
    return "`" + name[1].str() + "` INTEGER PRIMARY KEY AUTOINCREMENT";
  }
  return trim_copy(without_backquotes(line));
}

bool is_create_table(const std::string& stmt) { return upper_copy(stmt.substr(0, 12)) == "CREATE TABLE"; }

std::string mysql_create_to_sqlite(const std::string& stmt) {
  static const std::regex head_re(R"(CREATE\s+TABLE\s+`?(\w+)`?\s*\()", kIcase);
  std::smatch head;
  if (!std::regex_search(stmt, head, head_re)) return "";
  const std::string table = head[1].str();
  const size_t open = static_cast<size_t>(head.position(0) + head.length(0)) - 1;
  const size_t close = body_end(stmt, open);
  if (close == std::string::npos) return "";

  static const std::regex key_re(R"(^(UNIQUE\s+(?:KEY|INDEX)|KEY|INDEX)\s+`?(\w+)`?\s*\(([^)]*)\))", kIcase);
  static const std::string auto_pk_suffix = " INTEGER PRIMARY KEY AUTOINCREMENT";
  std::vector<std::string> columns;
  std::vector<std::string> indexes;
  std::string primary_key;
  bool has_auto_pk = false;
  for (const std::string& part : split_body(stmt.substr(open + 1, close - open - 1))) {
    const std::string up = upper_copy(part);
    std::smatch key;
    if (starts_with_clause(up, "PRIMARY KEY")) {
      if (!has_auto_pk) primary_key = without_backquotes(part);
    } else if (std::regex_search(part, key, key_re)) {
      const bool unique = starts_with_clause(up, "UNIQUE");
      // SQLite index names are global to the file: plain keys get the table
      // name in front; unique keys keep theirs (the script keeps them apart).
      std::string name = unique ? key[2].str() : table + "_" + key[2].str();
      indexes.push_back(std::string(unique ? "CREATE UNIQUE INDEX" : "CREATE INDEX") + " IF NOT EXISTS " + name +
                        " ON `" + table + "` (" + column_list(key[3].str()) + ");\n");
    } else if (starts_with_clause(up, "CONSTRAINT") || starts_with_clause(up, "FOREIGN KEY")) {
      continue;
    } else {
      std::string col = convert_column(part);
      if (col.empty()) continue;
      if (col.size() > auto_pk_suffix.size() &&
          col.compare(col.size() - auto_pk_suffix.size(), auto_pk_suffix.size(), auto_pk_suffix) == 0) {
        has_auto_pk = true;
      }
      columns.push_back(std::move(col));
    }
  }
  // A PRIMARY KEY clause before the AUTO_INCREMENT column would make two keys.
  if (has_auto_pk) primary_key.clear();
  if (!primary_key.empty()) columns.push_back(primary_key);

  std::string out = "CREATE TABLE IF NOT EXISTS `" + table + "` (\n";
  for (size_t i = 0; i < columns.size(); ++i) out += "  " + columns[i] + (i + 1 < columns.size() ? ",\n" : "\n");
  out += ");\n";
  for (const std::string& index : indexes) out += index;
  return out;
}


fs::path default_data_dir() { return platform::data_dir(); }

std::string default_db_path() {
  if (const char* p = std::getenv("HELIN_SQLITE_PATH")) {
    std::string t = trim_copy(p);
    if (!t.empty()) return t;
  }
  return (default_data_dir() / "helin.db").string();
}


}  // namespace helin
