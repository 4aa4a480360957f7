#include "api/register/text_index.h"

#include <algorithm>
#include <iterator>
#include <optional>

#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/table_upkeep.h"
#include "common/text.h"

namespace helin::text_index {

namespace {

// The FTS5 query of `text` as one phrase (any character allowed inside
// double quotes, a quote doubled) in `columns`.
std::string phrase_in(const std::vector<std::string>& columns, const std::string& text) {
  std::string out = "{";
  for (size_t i = 0; i < columns.size(); ++i) out += (i ? " " : "") + columns[i];
  out += "} : \"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The characters of valid UTF-8 text (as both stores count them), or
// nullopt for anything else.
std::optional<std::vector<std::string>> utf8_characters(const std::string& text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || (n == 2 && lead < 0xC2) || i + n > text.size()) return std::nullopt;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return std::nullopt;
    out.push_back(text.substr(i, n));
    i += n;
  }
  return out;
}

// Of the grams a search could look up, the first, the last and one
// between: enough to narrow the candidates, few enough to look up.
template <typename T>
std::vector<T> first_middle_last(const std::vector<T>& all) {
  if (all.size() <= 3) return all;
  return {all.front(), all[all.size() / 2], all.back()};
}

// The gram index of every searched text, built at the server's start on a
// register without it (its own block: the SQLite build is one transaction
// of its own). A build the store refuses leaves the searches to scan; one
// that met another writer is tried again.
void upkeep_gram_index(Cursor& cur) {
  std::vector<search_grams::GramKind> kinds;
  for (const search_grams::GramSource& s : search_grams::gram_sources()) kinds.push_back(s.kind);
  try {
    upkeep::search_grams_index(cur, kinds);
  } catch (const StoreError&) {
    // Without it the text search scans, never wrong.
  }
}

SchemaOnce gram_index_step{upkeep_gram_index};

// `c` (one UTF-8 character) is a CJK unified ideograph, of the basic block
// (U+4E00 to U+9FFF) or extension A (U+3400 to U+4DBF).
bool is_cjk_ideograph(const std::string& c) {
  if (c.size() != 3) return false;
  const auto b = [&c](size_t i) { return static_cast<unsigned>(static_cast<unsigned char>(c[i])); };
  const unsigned code = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  return (code >= 0x4E00 && code <= 0x9FFF) || (code >= 0x3400 && code <= 0x4DBF);
}

}  // namespace

bool indexable(const std::string& text) {
  int chars = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80 && ++chars >= 3) return true;
  return false;
}

void ensure_resident_text(Cursor& cur) { upkeep::residents_text_index(cur); }

bool resident_text_ready(Cursor& cur) { return upkeep::residents_text_index_ready(cur); }

std::string resident_candidates(const std::string& alias, const std::string& q, const std::vector<std::string>& columns,
                                Args& args) {
  if (columns.empty()) return "";
  for (const std::string& c : columns)
    if (std::find(std::begin(upkeep::kResidentsTextColumns), std::end(upkeep::kResidentsTextColumns), c) ==
        std::end(upkeep::kResidentsTextColumns))
      return "";
  const std::string sql = alias + ".id IN (SELECT rowid FROM residents_text WHERE residents_text MATCH %s)";
  if (indexable(q)) {
    args.push_back(phrase_in(columns, q));
    return sql;
  }
  // One or two characters: the token of their short gram (or of a text the
  // grams do not cover) in the columns of the short grams.
  auto chars = utf8_characters(q);
  if (!chars || chars->empty() || q.find('\0') != std::string::npos) return "";
  const bool digits_alone = std::all_of(chars->begin(), chars->end(), [](const std::string& c) {
    return c.size() == 1 && c[0] >= '0' && c[0] <= '9';
  });
  if (digits_alone) return "";
  std::vector<std::string> gram_columns;
  for (const std::string& c : columns) {
    const std::string g = c == "name" ? upkeep::kResidentsTextNameGrams : upkeep::kResidentsTextNumberGrams;
    if (std::find(gram_columns.begin(), gram_columns.end(), g) == gram_columns.end()) gram_columns.push_back(g);
  }
  const std::string token = q + std::string(3 - chars->size(), '\x01');
  args.push_back("(" + phrase_in(gram_columns, token) + ") OR (" + phrase_in(gram_columns, "\x02\x02\x02") + ")");
  return sql;
}

GramSearch::GramSearch(Cursor& cur, const std::string& q) : store_(cur.kind()) {
  if (q.empty()) return;
  // A NUL, which SQLite's text functions stop at, leaves q to the scan.
  if (q.find('\0') != std::string::npos) return;
  auto chars = utf8_characters(q);
  // Longer than any indexed text: the positions tell nothing of it.
  if (!chars || chars->size() > static_cast<size_t>(search_grams::kGramPositions)) return;
  whole_ = upkeep::search_grams_whole(cur);
  if (whole_.empty()) return;
  chars_ = std::move(*chars);
  digit_.assign(chars_.size(), false);
  if (store_ == StoreKind::sqlite) {
    for (size_t i = 0; i < chars_.size(); ++i) digit_[i] = chars_[i].size() == 1 && chars_[i][0] >= '0' && chars_[i][0] <= '9';
    return;
  }
  // Chinese characters are no digit in any collation: a search of them
  // alone (the usual name) needs no statement to say so.
  if (std::all_of(chars_.begin(), chars_.end(), is_cjk_ideograph)) return;
  // The collation's digits: the digits table compares in the columns' own.
  for (const Json& row : cur.execute("SELECT p.n FROM search_gram_positions p JOIN search_gram_digits d "
                                     "ON d.c = SUBSTRING(%s, p.n, 1) WHERE p.n <= CHAR_LENGTH(%s)",
                                     {q, q})
                             .fetchall()) {
    const std::int64_t n = as_int(row["n"]);
    if (n >= 1 && n <= static_cast<std::int64_t>(chars_.size())) digit_[static_cast<size_t>(n - 1)] = true;
  }
}

std::vector<GramSearch::Piece> GramSearch::lookups(search_grams::GramKind kind) const {
  if (chars_.empty() || !whole_.count(kind)) return {};
  const size_t n = chars_.size();
  const bool some_other = std::find(digit_.begin(), digit_.end(), false) != digit_.end();
  // Kept: bigrams holding a character other than a digit, and the last
  // character; one character is looked up as the grams it begins.
  if (n <= 2) return some_other ? std::vector<Piece>{{0, n}} : std::vector<Piece>{};
  std::vector<Piece> all;
  if (some_other) {
    for (size_t i = 0; i + 1 < n; ++i)
      if (!digit_[i] || !digit_[i + 1]) all.push_back({i, 2});
  } else if (search_grams::gram_source(kind).digit_trigrams(store_)) {
    for (size_t i = 0; i + 2 < n; ++i) all.push_back({i, 3});
  }
  return first_middle_last(all);
}

bool GramSearch::answers(search_grams::GramKind kind) const { return !lookups(kind).empty(); }

std::string GramSearch::candidates(search_grams::GramKind kind, Args& args) const {
  const std::string sql = candidate_rows(kind, args);
  return sql.empty() ? sql : one_select(store_, sql);
}

std::string GramSearch::candidates_of(const std::vector<search_grams::GramKind>& kinds, Args& args) const {
  std::string sql;
  for (search_grams::GramKind kind : kinds) {
    const std::string one = candidate_rows(kind, args);
    if (one.empty()) return "";
    sql += (sql.empty() ? "" : " UNION ") + one;
  }
  return sql.empty() ? sql : one_select(store_, sql);
}

std::string GramSearch::candidate_rows(search_grams::GramKind kind, Args& args) const {
  const std::vector<Piece> pieces = lookups(kind);
  if (pieces.empty()) return "";
  auto text_of = [this](const Piece& p) {
    std::string out;
    for (size_t i = p.from; i < p.from + p.size; ++i) out += chars_[i];
    return out;
  };
  const std::string k = std::to_string(static_cast<int>(kind));
  // SQLite folds the gram as the triggers did; MySQL compares it in the
  // gram column's collation.
  const std::string gram = store_ == StoreKind::sqlite ? "lower(%s)" : "%s";
  std::string sql = "SELECT g0.ref FROM search_grams g0";
  std::string where = " WHERE g0.kind = " + k + " AND g0.gram = " + gram;
  if (pieces.size() == 1 && pieces[0].size == 1) {
    // The grams that begin with the character: on SQLite those between it
    // and it followed by the last code point (BINARY order is code point
    // order); on MySQL a prefix LIKE in the gram column's collation.
    const std::string c = text_of(pieces[0]);
    if (store_ == StoreKind::sqlite) {
      where = " WHERE g0.kind = " + k + " AND g0.gram BETWEEN lower(%s) AND lower(%s) || char(1114111)";
      args.push_back(c);
      args.push_back(c);
    } else {
      where = " WHERE g0.kind = " + k + " AND g0.gram LIKE %s ESCAPE '!'";
      args.push_back((c == "%" || c == "_" || c == "!" ? "!" + c : c) + "%");
    }
    return sql + where + " UNION ALL SELECT ref FROM search_grams WHERE kind = -" + k;
  }
  for (size_t i = 1; i < pieces.size(); ++i) {
    const std::string g = "g" + std::to_string(i);
    sql += " JOIN search_grams " + g + " ON " + g + ".kind = " + k + " AND " + g + ".gram = " + gram + " AND " + g +
           ".ref = g0.ref";
  }
  for (size_t i = 1; i < pieces.size(); ++i) args.push_back(text_of(pieces[i]));
  args.push_back(text_of(pieces[0]));
  // Rows whose text the positions do not cover whole are candidates always.
  return sql + where + " UNION ALL SELECT ref FROM search_grams WHERE kind = -" + k;
}

std::string one_select(StoreKind store, const std::string& sql) {
  if (store == StoreKind::sqlite) return sql;
  return "SELECT ref FROM (" + sql + ") candidates";
}

std::string row_candidates(Cursor& cur, const std::string& table, const std::vector<std::string>& columns,
                           const std::string& q, const std::string& id_column, Args& args) {
  const std::string text = trim_copy(q);
  if (text.empty()) return "";
  const std::vector<search_grams::GramKind> kinds = search_grams::kinds_of_columns(table, columns);
  if (kinds.empty()) return "";
  const GramSearch grams(cur, text);
  for (search_grams::GramKind kind : kinds)
    if (!grams.answers(kind)) return "";
  return id_column + " IN (" + grams.candidates_of(kinds, args) + ")";
}

}  // namespace helin::text_index
