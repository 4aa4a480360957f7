// Scanning a batch of rows or string items without a tree: a pull scanner
// over the markup of one batch: start tags with their
// attributes, end tags, and character data with entities and line ends
// resolved as pugixml resolves them. It checks what it passes over as
// strictly as a parser must for the reader never to misread: every end tag
// closes the element open, every start tag and attribute is complete,
// nothing is left open at the end, and no declaration gets through. Inline:
// every character of a sheet's rows passes through it.
#pragma once

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/utf8_text.h"
#include "common/workbook_internal.h"

namespace helin::workbook {

class RowScan {
 public:
  enum class Token { start, end, text, done };

  explicit RowScan(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {
    attributes_.reserve(8);
    open_.reserve(8);
  }

  // The next token; done at the end of the batch.
  Token next() {
    for (;;) {
      if (closing_self_) {
        // "<x/>" reads as a start and its end.
        closing_self_ = false;
        name_ = open_.back();
        open_.pop_back();
        return Token::end;
      }
      if (p_ >= end_) {
        if (!open_.empty()) bad("an element is not closed");
        return Token::done;
      }
      if (*p_ != '<') return char_data();
      const char c = p_ + 1 < end_ ? p_[1] : '\0';
      if (c == '/') return end_tag();
      if (c == '?') {
        p_ = after("?>", p_ + 2);
      } else if (c == '!') {
        if (starts("<!--")) {
          p_ = after("-->", p_ + 4);
        } else if (starts("<![CDATA[")) {
          const char* from = p_ + 9;
          p_ = after("]]>", from);
          return set_text(std::string_view(from, static_cast<size_t>(p_ - 3 - from)), true);
        } else {
          fail("a part declares a DOCTYPE or entity");
        }
      } else {
        start_tag();
        return Token::start;
      }
    }
  }

  // Whether the start or end tag just read has this local name.
  bool is_named(std::string_view local) const { return has_local_name(name_, local); }
  // Of the start tag just read: the value of the attribute with this local
  // name, entities resolved (into `scratch` when it holds any, else a view
  // of the batch); nothing when it has none.
  std::optional<std::string_view> attribute(std::string_view local, std::string& scratch) const {
    // The last of a repeated name counts, as with pugixml's attribute walk before.
    for (auto it = attributes_.rbegin(); it != attributes_.rend(); ++it)
      if (has_local_name(it->first, local)) return resolved(it->second, scratch, kAttributeEscape);
    return std::nullopt;
  }
  // Appends the text just read, entities and line ends resolved.
  void append_text(std::string& out) const {
    if (cdata_) {
      append_eol(text_, out);
    } else {
      resolve(text_, out, false);
    }
  }

  // Passes over the rest of the element whose start was just read.
  void skip_element() {
    for (size_t depth = open_.size(); open_.size() >= depth;)
      if (next() == Token::done) bad("an element is not closed");
  }
  // Appends the character data directly inside the element whose start was
  // just read and passes over the rest of it.
  void element_text(std::string& out) {
    for (size_t depth = open_.size();;) {
      Token t = next();
      if (t == Token::end && open_.size() < depth) return;
      if (t == Token::text) append_text(out);
      if (t == Token::start) skip_element();
    }
  }
  // The character data directly inside the element whose start was just
  // read, resolved, and passes over the rest of it. "<v>12</v>" is read in
  // one step as a view of the batch; anything else through `scratch`.
  std::string_view element_value(std::string& scratch) {
    if (!closing_self_) {
      const char* q = p_;
      while (q < end_ && *q != '<' && !is(*q, kTextEscape)) ++q;
      const std::string_view open = open_.back();
      const size_t left = static_cast<size_t>(end_ - q);
      if (left > open.size() + 2 && q[1] == '/' && same(q + 2, open) && q[2 + open.size()] == '>') {
        std::string_view text(p_, static_cast<size_t>(q - p_));
        name_ = open;
        open_.pop_back();
        p_ = q + 3 + open.size();
        return text;
      }
    }
    scratch.clear();
    element_text(scratch);
    return scratch;
  }
  // The depth of open elements.
  size_t depth() const { return open_.size(); }

 private:
  // Character classes, looked up once per character: a batch is megabytes
  // of markup, and each character meets these tests.
  enum : std::uint8_t { kSpace = 1, kNameEnd = 2, kTextEscape = 4, kAttributeEscape = 8 };
  static constexpr std::array<std::uint8_t, 256> kClasses = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned char c : {' ', '\t', '\n', '\r'}) t[c] |= kSpace | kNameEnd | kAttributeEscape;
    for (unsigned char c : {'/', '>', '=', '<'}) t[c] |= kNameEnd;
    for (unsigned char c : {'&', '\r'}) t[c] |= kTextEscape | kAttributeEscape;
    return t;
  }();
  static bool is(char c, std::uint8_t cls) { return kClasses[static_cast<unsigned char>(c)] & cls; }
  // "t" or "x:t" for the local name "t", tested from the end.
  static bool has_local_name(std::string_view name, std::string_view local) {
    if (name.size() < local.size() || !same(name.data() + name.size() - local.size(), local)) return false;
    if (name.size() == local.size()) return true;
    return name[name.size() - local.size() - 1] == ':' && name.find(':') == name.size() - local.size() - 1;
  }
  // memcmp for the few characters of a tag name, without the call.
  static bool same(const char* at, std::string_view name) {
    for (size_t k = 0; k < name.size(); ++k)
      if (at[k] != name[k]) return false;
    return true;
  }

  [[noreturn]] static void bad(const char* why) { fail(std::string("a part is not well-formed XML: ") + why); }

  bool starts(std::string_view what) const {
    return static_cast<size_t>(end_ - p_) >= what.size() && std::memcmp(p_, what.data(), what.size()) == 0;
  }
  const char* after(std::string_view what, const char* from) const {
    std::string_view rest(from, static_cast<size_t>(end_ - from));
    size_t at = rest.find(what);
    if (at == std::string_view::npos) bad("a comment, CDATA section or instruction is not closed");
    return from + at + what.size();
  }
  const char* name_end(const char* q) const {
    while (q < end_ && !is(*q, kNameEnd)) ++q;
    return q;
  }
  const char* skip_space(const char* q) const {
    while (q < end_ && is(*q, kSpace)) ++q;
    return q;
  }

  // Cell values are a few characters: a plain loop beats a library search.
  Token char_data() {
    const char* q = p_;
    while (q < end_ && *q != '<') ++q;
    std::string_view text(p_, static_cast<size_t>(q - p_));
    p_ = q;
    return set_text(text, false);
  }
  Token set_text(std::string_view text, bool cdata) {
    text_ = text;
    cdata_ = cdata;
    return Token::text;
  }

  Token end_tag() {
    if (open_.empty()) bad("an end tag does not match its start");
    const std::string_view open = open_.back();
    const char* from = p_ + 2;
    const char* q = from;
    if (static_cast<size_t>(end_ - from) > open.size() && same(from, open) && from[open.size()] == '>') {
      q = from + open.size();  // "</c>", as nearly every end tag reads
    } else {
      while (q < end_ && *q != '>') ++q;
      if (q >= end_) bad("an end tag is not closed");
      const char* name_stop = q;
      while (name_stop > from && is(name_stop[-1], kSpace)) --name_stop;
      if (std::string_view(from, static_cast<size_t>(name_stop - from)) != open)
        bad("an end tag does not match its start");
    }
    name_ = open;
    open_.pop_back();
    p_ = q + 1;
    return Token::end;
  }

  void start_tag() {
    const char* j = p_ + 1;
    const char* e = name_end(j);
    if (e == j) bad("a tag has no name");
    name_ = std::string_view(j, static_cast<size_t>(e - j));
    attributes_.clear();
    for (j = e;;) {
      j = skip_space(j);
      if (j >= end_) bad("a start tag is not closed");
      if (*j == '>') {
        ++j;
        break;
      }
      if (*j == '/') {
        if (j + 1 >= end_ || j[1] != '>') bad("a start tag is not closed");
        j += 2;
        closing_self_ = true;
        break;
      }
      const char* ae = name_end(j);
      if (ae == j) bad("an attribute has no name");
      std::string_view attr_name(j, static_cast<size_t>(ae - j));
      j = skip_space(ae);
      if (j >= end_ || *j != '=') bad("an attribute has no value");
      j = skip_space(j + 1);
      if (j >= end_ || (*j != '"' && *j != '\'')) bad("an attribute value is not quoted");
      const char quote = *j;
      const char* close = j + 1;
      while (close < end_ && *close != quote) {
        if (*close == '<') bad("an attribute value holds '<'");
        ++close;
      }
      if (close >= end_) bad("an attribute value is not closed");
      attributes_.emplace_back(attr_name, std::string_view(j + 1, static_cast<size_t>(close - j - 1)));
      j = close + 1;
      if (j < end_ && !is(*j, kSpace) && *j != '>' && *j != '/') bad("attributes are not separated");
    }
    p_ = j;
    open_.push_back(name_);
  }

  // Line ends as XML reads them: CR LF and a lone CR become LF.
  static void append_eol(std::string_view v, std::string& out) {
    if (v.find('\r') == std::string_view::npos) {
      out += v;
      return;
    }
    for (size_t k = 0; k < v.size(); ++k) {
      if (v[k] != '\r') {
        out += v[k];
      } else {
        out += '\n';
        if (k + 1 < v.size() && v[k + 1] == '\n') ++k;
      }
    }
  }

  // Character references and the five predefined entities; anything else
  // after '&' stays as it is, as pugixml leaves it. In an attribute value,
  // tabs and line ends become spaces.
  static std::string_view resolved(std::string_view v, std::string& scratch, std::uint8_t escapes) {
    size_t plain = 0;
    while (plain < v.size() && !is(v[plain], escapes)) ++plain;
    if (plain == v.size()) return v;
    scratch.clear();
    resolve(v, scratch, escapes == kAttributeEscape);
    return scratch;
  }
  static void resolve(std::string_view v, std::string& out, bool attribute) {
    const std::uint8_t escapes = attribute ? kAttributeEscape : kTextEscape;
    size_t plain = 0;
    while (plain < v.size() && !is(v[plain], escapes)) ++plain;
    out.append(v.data(), plain);
    for (size_t k = plain; k < v.size(); ++k) {
      char c = v[k];
      if (c == '\r') {
        out += attribute ? ' ' : '\n';
        if (k + 1 < v.size() && v[k + 1] == '\n') ++k;
        continue;
      }
      if (attribute && (c == '\n' || c == '\t')) {
        out += ' ';
        continue;
      }
      if (c != '&') {
        out += c;
        continue;
      }
      size_t semi = v.find(';', k + 1);
      std::string_view ent = semi == std::string_view::npos ? std::string_view() : v.substr(k + 1, semi - k - 1);
      std::uint32_t cp = 0;
      bool ok = true;
      if (ent == "lt") cp = '<';
      else if (ent == "gt") cp = '>';
      else if (ent == "amp") cp = '&';
      else if (ent == "quot") cp = '"';
      else if (ent == "apos") cp = '\'';
      else if (ent.size() >= 2 && ent[0] == '#') {
        bool hex = ent[1] == 'x';
        std::string_view digits = ent.substr(hex ? 2 : 1);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
        ok = !digits.empty() && ec == std::errc() && end == digits.data() + digits.size() && cp <= 0x10FFFF;
      } else {
        ok = false;
      }
      if (!ok) {
        out += c;
        continue;
      }
      append_utf8(out, cp);
      k = semi;
    }
  }

  const char* p_;
  const char* end_;
  std::string_view name_, text_;
  bool cdata_ = false, closing_self_ = false;
  std::vector<std::pair<std::string_view, std::string_view>> attributes_;
  std::vector<std::string_view> open_;
};

// The elements of a batch at its top level: `on_item` for each whose local
// name is `local` (its start just read), the others passed over.
template <typename OnItem>
void each_item(std::string_view batch, std::string_view local, OnItem&& on_item) {
  RowScan scan(batch);
  for (;;) {
    RowScan::Token t = scan.next();
    if (t == RowScan::Token::done) return;
    if (t != RowScan::Token::start) continue;
    if (scan.is_named(local)) {
      on_item(scan);
    } else {
      scan.skip_element();
    }
  }
}

}  // namespace helin::workbook
