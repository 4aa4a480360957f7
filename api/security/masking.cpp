#include "api/security/masking.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "api/security/request_user.h"
#include "common/workbook.h"

namespace helin {

bool can_see_plain(const RequestUser& user, bool online) { return user.role != "viewer" && online; }

namespace {

// Splits UTF-8 text into its characters.
std::vector<std::string> chars_of(const std::string& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    size_t n = 1;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

std::string join_range(const std::vector<std::string>& cs, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) out += cs[i];
  return out;
}

}  // namespace

std::string mask_id_card(const std::string& value, bool plain) {
  if (plain || value.empty()) return value;
  auto cs = chars_of(value);
  if (cs.size() < 8) return value;
  return join_range(cs, 0, 4) + std::string(cs.size() - 8, '*') + join_range(cs, cs.size() - 4, cs.size());
}

std::string mask_phone(const std::string& value, bool plain) {
  if (plain || value.empty()) return value;
  auto cs = chars_of(value);
  if (cs.size() < 7) return value;
  return join_range(cs, 0, 3) + "****" + join_range(cs, cs.size() - 4, cs.size());
}

namespace {

// One character of a typed number: where its bytes begin and how many.
struct TypedChar {
  std::uint32_t at;
  std::uint8_t bytes;
};

// A run of digits of a typed number (chars [first, first + digits)),
// whether the check character X follows it (one more char), and whether an
// asterisk stands right before or after it: then it is what a mask left of
// a number, and no group of one typed in groups.
struct DigitRun {
  std::uint32_t first;
  std::uint32_t digits;
  bool check_x;
  bool by_star;
};

// The bytes of a digit at `i` (ASCII, or full-width U+FF10..U+FF19), else 0.
std::size_t typed_digit_at(std::string_view t, std::size_t i) {
  if (i >= t.size()) return 0;
  const auto c = static_cast<unsigned char>(t[i]);
  if (static_cast<unsigned>(c - '0') < 10u) return 1;
  if (c == 0xEF && i + 2 < t.size() && static_cast<unsigned char>(t[i + 1]) == 0xBC &&
      static_cast<unsigned char>(t[i + 2]) - 0x90u < 10u)
    return 3;
  return 0;
}

// The bytes of an ID number's check character X at `i` (X, x, Ｘ, ｘ), else 0.
std::size_t typed_check_x_at(std::string_view t, std::size_t i) {
  if (i >= t.size()) return 0;
  if (t[i] == 'X' || t[i] == 'x') return 1;
  if (t.substr(i, 3) == "\xEF\xBC\xB8" || t.substr(i, 3) == "\xEF\xBD\x98") return 3;
  return 0;
}

// The bytes of one separator people type between a number's groups at `i`:
// a blank, a hyphen, the ideographic blank or the full-width hyphen; else 0.
std::size_t typed_separator_at(std::string_view t, std::size_t i) {
  if (i >= t.size()) return 0;
  if (t[i] == ' ' || t[i] == '-') return 1;
  if (t.substr(i, 3) == "\xE3\x80\x80" || t.substr(i, 3) == "\xEF\xBC\x8D") return 3;
  return 0;
}

// Whether a plus sign ("+" or "＋") ends right before byte `i`.
bool typed_plus_before(std::string_view t, std::size_t i) {
  if (i >= 1 && t[i - 1] == '+') return true;
  return i >= 3 && t.substr(i - 3, 3) == "\xEF\xBC\x8B";
}

char typed_digit_value(std::string_view t, const TypedChar& c) {
  return c.bytes == 1 ? t[c.at] : static_cast<char>('0' + (static_cast<unsigned char>(t[c.at + 2]) - 0x90));
}

// Finds the numbers of one text and the characters of them to hide. Its
// buffers are kept between calls on a thread, so a reply's thousands of
// texts cost no allocation each.
class TypedNumbers {
 public:
  // The characters to hide in `t`, in the text's order.
  const std::vector<TypedChar>& hidden_in(std::string_view t) {
    hidden_.clear();
    std::size_t i = 0;
    while (i < t.size()) {
      if (!typed_digit_at(t, i)) {
        ++i;
        continue;
      }
      const bool plus = typed_plus_before(t, i);
      i = read_chain(t, i);
      hide_in_chain(t, plus);
    }
    return hidden_;
  }

 private:
  // The runs of digits from `i` joined by single separators, up to the
  // first run that ends otherwise (a check X ends it too); returns the byte
  // after the chain.
  std::size_t read_chain(std::string_view t, std::size_t i) {
    chars_.clear();
    runs_.clear();
    for (;;) {
      DigitRun run{static_cast<std::uint32_t>(chars_.size()), 0, false, i > 0 && t[i - 1] == '*'};
      while (std::size_t n = typed_digit_at(t, i)) {
        chars_.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(n)});
        i += n;
        ++run.digits;
      }
      if (std::size_t x = typed_check_x_at(t, i)) {
        chars_.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(x)});
        i += x;
        run.check_x = true;
      }
      if (i < t.size() && t[i] == '*') run.by_star = true;
      runs_.push_back(run);
      if (run.check_x) return i;
      const std::size_t sep = typed_separator_at(t, i);
      if (!sep || !typed_digit_at(t, i + sep)) return i;
      i += sep;
    }
  }

  void hide(std::uint32_t from, std::uint32_t count) {
    for (std::uint32_t k = from; k < from + count; ++k) hidden_.push_back(chars_[k]);
  }

  std::uint32_t digits_of(std::size_t k) const { return runs_[k].digits; }

  // Whether runs k, k + 1 and k + 2 can be the groups of one number: the
  // first two end at a separator, and none is what a mask left.
  bool three_groups_at(std::size_t k) const {
    return k + 2 < runs_.size() && !runs_[k].check_x && !runs_[k + 1].check_x && !runs_[k].by_star &&
           !runs_[k + 2].by_star;
  }

  // Each number of the chain, left to right: a whole run that reads as a
  // phone or an ID number, else three runs typed as one.
  void hide_in_chain(std::string_view t, bool plus) {
    for (std::size_t k = 0; k < runs_.size();) {
      const DigitRun& r = runs_[k];
      const bool id18 = r.digits == 18 || (r.digits == 17 && r.check_x);
      if (r.digits == 11) {
        hide(r.first + 3, 4);  // 138****5678
      } else if (r.digits == 15) {
        hide(r.first + 4, 7);
      } else if (id18) {
        hide(r.first + 4, 10);
      } else if (r.digits == 13 && k == 0 && plus && typed_digit_value(t, chars_[r.first]) == '8' &&
                 typed_digit_value(t, chars_[r.first + 1]) == '6') {
        hide(r.first + 5, 4);  // +86 and the phone's 138****5678
      } else if (three_groups_at(k) && r.digits == 3 && digits_of(k + 1) == 4 && digits_of(k + 2) == 4 &&
                 !runs_[k + 2].check_x) {
        hide(runs_[k + 1].first, 4);  // 138 **** 5678
        k += 3;
        continue;
      } else if (three_groups_at(k) && r.digits == 6 && digits_of(k + 1) == 8 &&
                 (digits_of(k + 2) == 4 || (digits_of(k + 2) == 3 && runs_[k + 2].check_x))) {
        hide(r.first + 4, 2);  // 4301** ******** 3456
        hide(runs_[k + 1].first, 8);
        k += 3;
        continue;
      }
      ++k;
    }
  }

  std::vector<TypedChar> chars_;  // every digit (and check X) of the chain
  std::vector<DigitRun> runs_;
  std::vector<TypedChar> hidden_;
};

// Whether `t` may hold the eleven digits that the shortest number to mask
// has, between two ASCII characters that no number holds (a number holds
// only digits, separators, an X and a plus sign, its full-width forms all
// beginning with the byte 0xEF): each byte that can begin a digit counts.
// Most texts (names, dates and times, household numbers, values masked
// already) are let go at this one pass.
bool may_hold_a_number(std::string_view t) {
  if (t.size() < 11) return false;
  unsigned digits = 0;
  for (char ch : t) {
    const auto c = static_cast<unsigned char>(ch);
    if (static_cast<unsigned>(c - '0') < 10u || c == 0xEF) {
      if (++digits == 11) return true;
    } else if (c < 0x80 && c != ' ' && c != '-' && c != '+' && c != 'X' && c != 'x') {
      digits = 0;
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> masked_numbers(std::string_view text) {
  if (!may_hold_a_number(text)) return std::nullopt;
  thread_local TypedNumbers numbers;
  const std::vector<TypedChar>& hidden = numbers.hidden_in(text);
  if (hidden.empty()) return std::nullopt;
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  for (const TypedChar& c : hidden) {
    out.append(text.substr(from, c.at - from));
    out += '*';
    from = c.at + c.bytes;
  }
  out.append(text.substr(from));
  return out;
}

std::string mask_numbers_in_text(std::string text, bool plain) {
  if (plain) return text;
  if (auto masked = masked_numbers(text)) return std::move(*masked);
  return text;
}

namespace {

// The texts of a viewer's JSON reply, at any depth.
void mask_reply_texts(Json& value) {
  switch (value.type()) {
    case Json::value_t::string: {
      auto& text = value.get_ref<std::string&>();
      if (auto masked = masked_numbers(text)) text = std::move(*masked);
      return;
    }
    case Json::value_t::array:
      for (Json& item : value) mask_reply_texts(item);
      return;
    case Json::value_t::object:
      for (auto it = value.begin(); it != value.end(); ++it) {
        Json& item = it.value();
        if (item.is_primitive() && !item.is_string()) continue;
        // The caller's own credentials: no text a person reads.
        const std::string& key = it.key();
        if ((key.size() == 5 && key == "token") || (key.size() == 12 && key == "unlock_token")) continue;
        mask_reply_texts(item);
      }
      return;
    default:
      return;
  }
}

void mask_book_texts(workbook::WorkbookOut& book) {
  for (workbook::SheetOut& sheet : book.sheets)
    for (std::vector<workbook::Cell>& row : sheet.rows)
      for (workbook::Cell& cell : row)
        if (cell.type() == workbook::Cell::Type::text)
          if (auto masked = masked_numbers(cell.text_value())) cell = workbook::Cell::text(*masked);
}

}  // namespace

void mask_viewer_reply(Reply& reply) {
  if (reply.book) {
    mask_book_texts(*reply.book);
  } else if (!reply.raw) {
    mask_reply_texts(reply.body);
  }
}

bool is_free_text_column(std::string_view key) {
  auto ends_with = [&](std::string_view tail) {
    return key.size() >= tail.size() && key.substr(key.size() - tail.size()) == tail;
  };
  return ends_with("remark") || ends_with("_info") || key == "content" || key == "result" || key == "reason" ||
         key == "death_cause" || key == "duty_desc";
}

void mask_free_text(Json& row, bool plain) {
  if (plain || !row.is_object()) return;
  for (auto& [key, value] : row.items())
    if (value.is_string() && is_free_text_column(key)) value = mask_numbers_in_text(value.get<std::string>(), false);
}

void mask_change_values(Json& change, bool plain) {
  if (plain || !change.is_object()) return;
  const std::string field = change.value("field_name", Json()).is_string() ? change["field_name"].get<std::string>() : "";
  for (const char* key : {"old_value", "new_value"}) {
    if (!change.contains(key) || !change[key].is_string()) continue;
    const std::string v = change[key].get<std::string>();
    if (field == "id_card") change[key] = mask_id_card(v, false);
    else if (field == "phone") change[key] = mask_phone(v, false);
    else if (is_free_text_column(field)) change[key] = mask_numbers_in_text(v, false);
  }
  // The detail is the clerk's own words (a move's reason) or a name.
  if (change.contains("detail") && change["detail"].is_string())
    change["detail"] = mask_numbers_in_text(change["detail"].get<std::string>(), false);
}

}  // namespace helin
