// The MySQL-to-SQLite statement rewrite. The steps are kept in the order the
// handlers' SQL relies on: the column listing is final, the upsert must see
// the %s marks untouched, FIELD() must be gone before GROUP_CONCAT counts parens.
#include "api/store/sqlite_dialect.h"
#include "common/text.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <regex>
#include <vector>

namespace helin {
namespace {

const auto kIgnoreCase = std::regex::ECMAScript | std::regex::icase;

bool icontains(std::string_view hay, std::string_view needle) {
  auto it = std::search(hay.begin(), hay.end(), needle.begin(), needle.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return it != hay.end();
}

// Position of `needle` in `hay` from `from`, ignoring ASCII case; npos if absent.
size_t ifind(std::string_view hay, std::string_view needle, size_t from = 0) {
  if (from > hay.size()) return std::string::npos;
  auto it = std::search(hay.begin() + from, hay.end(), needle.begin(), needle.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
  return it == hay.end() ? std::string::npos : static_cast<size_t>(it - hay.begin());
}

// Step 1: SHOW COLUMNS FROM t [LIKE 'c'] becomes a table_info query with one
// column `Field`. The quoted name is compared exactly, not as a pattern.
std::optional<std::string> column_listing(const std::string& sql) {
  if (!icontains(sql, "show")) return std::nullopt;
  static const std::regex re(
      R"(^\s*SHOW\s+COLUMNS\s+FROM\s+`?([A-Za-z0-9_]+)`?(?:\s+LIKE\s+'([^']*)')?\s*$)", kIgnoreCase);
  std::smatch m;
  if (!std::regex_match(sql, m, re)) return std::nullopt;
  std::string out = "SELECT name AS Field FROM pragma_table_info('" + m[1].str() + "')";
  if (m[2].matched) out += " WHERE name = '" + m[2].str() + "'";
  return out;
}

// Step 2: INSERT ... ON DUPLICATE KEY UPDATE becomes ON CONFLICT(first column).
std::string upsert(const std::string& sql) {
  if (!icontains(sql, "duplicate")) return sql;
  static const std::regex re(
      R"(^\s*INSERT\s+INTO\s+(\S+)\s*\(([^()]*)\)\s*VALUES\s*\(([^()]*)\)\s*ON\s+DUPLICATE\s+KEY\s+UPDATE\s+([\s\S]*)$)",
      kIgnoreCase);
  std::smatch m;
  if (!std::regex_match(sql, m, re)) return sql;
  std::vector<std::string> cols;
  std::string list = m[2].str();
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string col = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    col.erase(std::remove(col.begin(), col.end(), '`'), col.end());
    cols.push_back(trim_copy(col));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::string assigns = trim_copy(m[4].str());
  if (!assigns.empty() && assigns.back() == ';') assigns = trim_copy(assigns.substr(0, assigns.size() - 1));
  static const std::regex values_re(R"(`?(\w+)`?\s*=\s*VALUES\s*\(\s*`?(\w+)`?\s*\))", kIgnoreCase);
  assigns = std::regex_replace(assigns, values_re, "$1=excluded.$2");
  std::string joined;
  for (size_t i = 0; i < cols.size(); ++i) joined += (i ? ", " : "") + cols[i];
  return "INSERT INTO " + m[1].str() + " (" + joined + ") VALUES (" + m[3].str() + ") ON CONFLICT(" + cols[0] +
         ") DO UPDATE SET " + assigns;
}

// Splits at commas that stand outside single- or double-quoted text.
std::vector<std::string> split_args(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  char quote = 0;
  for (char c : s) {
    if (quote) {
      if (c == quote) quote = 0;
      cur += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      cur += c;
    } else if (c == ',') {
      out.push_back(trim_copy(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(trim_copy(cur));
  return out;
}

// Step 3: FIELD(x, a, b, ...) without inner parentheses becomes a CASE that
// yields MySQL's positions (0 when nothing matches). Repeats until stable.
std::string field_calls(std::string sql) {
  if (!icontains(sql, "field(")) return sql;
  for (bool changed = true; changed;) {
    changed = false;
    size_t pos = 0;
    while ((pos = ifind(sql, "field(", pos)) != std::string::npos) {
      size_t open = pos + 5;
      size_t close = sql.find(')', open + 1);
      if (close == std::string::npos) break;
      std::string_view inner(sql.data() + open + 1, close - open - 1);
      if (inner.find('(') != std::string_view::npos) {
        pos = open + 1;
        continue;
      }
      auto args = split_args(inner);
      if (args.size() < 2) {
        pos = open + 1;
        continue;
      }
      std::string expr = "(CASE";
      for (size_t i = 1; i < args.size(); ++i)
        expr += " WHEN " + args[0] + " = " + args[i] + " THEN " + std::to_string(i);
      expr += " ELSE 0 END)";
      sql.replace(pos, close + 1 - pos, expr);
      pos += expr.size();
      changed = true;
    }
  }
  return sql;
}

// Step 7: GROUP_CONCAT(... [ORDER BY ...] [SEPARATOR 's']) into SQLite's form.
// DISTINCT with a separator other than a comma goes to our own aggregate so
// that SQLite keeps the duplicates out as MySQL does.
std::string group_concat(std::string sql) {
  bool wanted = icontains(sql, "separator");
  if (!wanted) {
    for (size_t p = ifind(sql, "group_concat("); p != std::string::npos; p = ifind(sql, "group_concat(", p + 1)) {
      size_t close = sql.find(')', p);
      if (close != std::string::npos && icontains(std::string_view(sql).substr(p, close - p), "order by")) {
        wanted = true;
        break;
      }
    }
  }
  if (!wanted) return sql;
  static const std::regex sep_re(R"(\s*SEPARATOR\s+'((?:\\'|[^'])*)'\s*$)", kIgnoreCase);
  static const std::regex order_re(R"(\bORDER\s+BY\b)", kIgnoreCase);
  static const std::regex distinct_re(R"(^DISTINCT\b\s*)", kIgnoreCase);
  size_t pos = 0;
  while ((pos = ifind(sql, "group_concat(", pos)) != std::string::npos) {
    size_t open = pos + std::string_view("group_concat").size();
    int depth = 0;
    size_t close = std::string::npos;
    for (size_t i = open; i < sql.size(); ++i) {
      if (sql[i] == '(') ++depth;
      if (sql[i] == ')' && --depth == 0) {
        close = i;
        break;
      }
    }
    if (close == std::string::npos) break;
    std::string inner = sql.substr(open + 1, close - open - 1);
    std::string sep = ",";
    std::smatch m;
    if (std::regex_search(inner, m, sep_re)) {
      sep = m[1].str();
      inner = inner.substr(0, m.position(0));
    }
    if (std::regex_search(inner, m, order_re)) inner = inner.substr(0, m.position(0));
    inner = trim_copy(inner);
    // MySQL writes a quote inside the separator as \' ; SQLite doubles it.
    std::string lit;
    for (size_t i = 0; i < sep.size(); ++i) {
      if (sep[i] == '\\' && i + 1 < sep.size() && sep[i + 1] == '\'') {
        lit += "''";
        ++i;
      } else {
        lit += sep[i];
      }
    }
    std::string repl;
    bool distinct = std::regex_search(inner, m, distinct_re);
    if (distinct && sep == ",") {
      repl = "GROUP_CONCAT(" + inner + ")";
    } else if (distinct) {
      repl = "helin_group_concat_distinct(" + trim_copy(inner.substr(m.length(0))) + ", '" + lit + "')";
    } else {
      repl = "GROUP_CONCAT(" + inner + ", '" + lit + "')";
    }
    sql.replace(pos, close + 1 - pos, repl);
    pos += repl.size();
  }
  return sql;
}

}  // namespace

std::string adapt_sql(std::string_view text) {
  std::string sql(text);
  if (auto listing = column_listing(sql)) return *listing;
  sql = upsert(sql);
  sql = field_calls(std::move(sql));
  if (icontains(sql, "ignore")) {
    static const std::regex re(R"(\bINSERT\s+IGNORE\b)", kIgnoreCase);
    sql = std::regex_replace(sql, re, "INSERT OR IGNORE");
  }
  if (icontains(sql, "char_length")) {
    static const std::regex re(R"(\bCHAR_LENGTH\()", kIgnoreCase);
    sql = std::regex_replace(sql, re, "length(");
  }
  if (icontains(sql, "unsigned")) {
    static const std::regex re(R"(CAST\s*\(([^()]*?)\s+AS\s+UNSIGNED\s*\))", kIgnoreCase);
    sql = std::regex_replace(sql, re, "CAST($1 AS INTEGER)");
  }
  if (icontains(sql, "group_concat")) sql = group_concat(std::move(sql));
  for (size_t p = sql.find("%s"); p != std::string::npos; p = sql.find("%s", p + 1)) sql.replace(p, 2, "?");
  return sql;
}

}  // namespace helin
