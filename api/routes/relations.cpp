// The relation vocabularies as data, and the four functions on them.
#include "api/routes/relations.h"

#include <algorithm>
#include <initializer_list>
#include <utility>
#include <vector>

#include "common/text.h"

namespace helin::relations {

namespace {

// The exact written forms of a relation to the head and
// the canonical word each stands for.
struct HeadAlias {
  // The word `_norm_head_rel` returns when one of the forms matches; each canonical word is also
  // among its own forms, so a word already normalised maps to itself.
  std::string_view canonical;
  std::vector<std::string_view> forms;
};
// Matched whole and before the substring rules of `_norm_head_rel`, because some words would
// mislead those rules: 伯父 holds 父 and 外甥女 holds 女, yet they must give 其他 and 外甥女. 公公 and 婆婆 hold
// no character the rules look for, so they are known only through this table.
const HeadAlias HEAD_REL_ALIAS[] = {
    {"户主", {"户主", "本人"}},
    {"配偶", {"配偶", "妻", "妻子", "夫", "丈夫"}},
    {"子", {"子", "儿子", "长子", "次子", "三子", "养子", "继子"}},
    {"女", {"女", "女儿", "长女", "次女", "三女", "养女", "继女"}},
    {"父", {"父", "父亲", "继父", "公公", "岳父"}},
    {"母", {"母", "母亲", "继母", "婆婆", "岳母"}},
    {"兄弟", {"兄弟", "兄", "弟"}},
    {"姐妹", {"姐妹", "姐", "妹"}},
    {"孙子", {"孙子"}},
    {"孙女", {"孙女"}},
    {"外孙", {"外孙"}},
    {"外孙女", {"外孙女"}},
    {"孙媳", {"孙媳"}},
    {"孙女婿", {"孙女婿"}},
    {"儿媳", {"儿媳"}},
    {"女婿", {"女婿"}},
    {"侄", {"侄"}},
    {"侄女", {"侄女"}},
    {"外甥", {"外甥"}},
    {"外甥女", {"外甥女"}},
    {"其他", {"伯父", "叔父", "姑母", "舅父", "姨母", "家属", "非亲属", "其他"}},
};

// The display groups of link words; any other word is "其他".
struct LinkWordGroup {
  std::string_view group;
  std::vector<std::string_view> words;
};
const LinkWordGroup LINK_WORD_GROUPS[] = {
    {"配偶", {"夫", "妻", "配偶"}},
    {"子女", {"子", "女"}},
    {"父母", {"父", "母"}},
    {"兄弟姐妹", {"兄弟", "姐妹"}},
    {"孙子女", {"孙子", "孙女", "外孙", "外孙女", "孙", "孙媳", "孙女婿"}},
};

template <std::size_t N>
bool word_among(const std::array<std::string_view, N>& words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}
// Takes the bare brace lists in `infer_relation_by_head`. Such a list cannot deduce the array
// overload's N, and the language prefers this overload to building a vector.
bool word_among(std::initializer_list<std::string_view> words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}
bool word_among(const std::vector<std::string_view>& words, std::string_view w) {
  return std::find(words.begin(), words.end(), w) != words.end();
}

// A byte search, which is enough for UTF-8: the bytes of whole characters never match starting in
// the middle of another character.
bool word_has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

// Gives "" for a missing key, a null or a non-object record. Other non-strings are dumped as JSON,
// so an id held as the number 7 and one held as the text "7" compare equal.
std::string relation_field(const Json& record, const char* key) {
  if (!record.is_object()) return "";
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

}  // namespace

// These three tests compare the word exactly as given, so a caller has to trim it first, as
// `_inverse_relation` does.
bool is_child_rel(std::string_view word) { return word_among(CHILD_RELS, word); }
bool is_parent_rel(std::string_view word) { return word_among(PARENT_RELS, word); }
bool is_spouse_rel(std::string_view word) { return word_among(SPOUSE_RELS, word); }

// Tries the whole word in the alias table first, then the substring rules from the most specific
// to the most general. An empty result means the word is blank or not recognised.
std::string _norm_head_rel(const std::string& relation) {
  const std::string w = trim_copy(relation);
  if (w.empty()) return "";
  for (const HeadAlias& a : HEAD_REL_ALIAS)
    if (word_among(a.forms, w)) return std::string(a.canonical);
  // Rules in this order: a word holding 户主 is the head; a spouse word
  // wins over the sibling words (妹夫 -> 配偶) but not over the grandchildren.
  if (word_has(w, "户主")) return "户主";
  if ((word_has(w, "妻") || word_has(w, "夫") || word_has(w, "配偶")) && !word_has(w, "孙")) return "配偶";
  // Must come before the 孙 test, since 外孙 holds 孙 as well: 小外孙女 gives 外孙女 here but would give 孙女
  // below.
  if (word_has(w, "外孙")) return word_has(w, "女") ? "外孙女" : "外孙";
  if (word_has(w, "孙")) {
    if (word_has(w, "媳")) return "孙媳";
    if (word_has(w, "婿")) return "孙女婿";
    return word_has(w, "女") ? "孙女" : "孙子";
  }
  // The in-law words go before the single characters; otherwise 二女婿 would stop at 女 and be taken
  // for a daughter.
  if (word_has(w, "儿媳")) return "儿媳";
  if (word_has(w, "女婿")) return "女婿";
  if (word_has(w, "父")) return "父";
  if (word_has(w, "母")) return "母";
  if (word_has(w, "女")) return "女";
  if (word_has(w, "子")) return "子";
  if (word_has(w, "兄") || word_has(w, "弟")) return "兄弟";
  if (word_has(w, "姐") || word_has(w, "妹")) return "姐妹";
  return "";
}

// In these three labels any gender but 女, a blank one included, gives the male word.
std::string _child_label(const std::string& gender) { return trim_copy(gender) == "女" ? "女" : "子"; }
std::string _parent_label(const std::string& gender) { return trim_copy(gender) == "女" ? "母" : "父"; }
std::string _sibling_label(const std::string& gender) { return trim_copy(gender) == "女" ? "姐妹" : "兄弟"; }

// Works out what `other` is to `me` from the relation each has to the head. With `me` 长子 and
// `other` 次女 of gender 女, the words become 子 and 女, and the answer is 姐妹. An empty string means
// nothing can be inferred.
std::string infer_relation_by_head(const Json& me, const Json& other) {
  if (!me.is_object() || !other.is_object()) return "";
  // Nobody is related to themselves; two records that both lack an id also stop here, as "" equals
  // "".
  if (relation_field(me, "id") == relation_field(other, "id")) return "";
  const std::string mine = _norm_head_rel(relation_field(me, "relation"));
  const std::string theirs = _norm_head_rel(relation_field(other, "relation"));
  if (mine.empty() || theirs.empty()) return "";
  const std::string gender = trim_copy(relation_field(other, "gender"));
  auto spouse_word = [&] { return gender == "男" ? std::string("夫") : gender == "女" ? std::string("妻") : std::string("配偶"); };

  // Has to precede the two branches below, which have no case for this pair and would answer "".
  if ((mine == "户主" && theirs == "配偶") || (mine == "配偶" && theirs == "户主")) return spouse_word();
  if (mine == "户主") {
    // Seen from the head, the other's normalised word is already the answer.
    if (word_among({"子", "女", "父", "母", "兄弟", "姐妹", "孙子", "孙女", "外孙", "外孙女"}, theirs)) return theirs;
    if (word_among({"儿媳", "女婿", "孙媳", "孙女婿", "侄", "侄女", "外甥", "外甥女"}, theirs)) return "其他";
    return "";
  }
  if (mine == "配偶") return word_among({"子", "女", "父", "母"}, theirs) ? theirs : "";
  if (mine == "子" || mine == "女") {
    if (theirs == "户主" || theirs == "配偶") return _parent_label(gender);
    if (theirs == "子" || theirs == "女") return _sibling_label(gender);
    return "";
  }
  if (mine == "父" || mine == "母") {
    // To a parent, the head is a child, named by the head's own gender; father and mother of the
    // head are each other's spouse.
    if (theirs == "户主") return _child_label(gender);
    if (theirs == (mine == "父" ? "母" : "父")) return "配偶";
    return "";
  }
  if (mine == "兄弟" || mine == "姐妹") {
    if (theirs == "户主" || theirs == "兄弟" || theirs == "姐妹") return _sibling_label(gender);
  }
  return "";
}

// `relation` says what the related person is to self; the result says what self is to that person.
// For 子 and a self of gender 女 it is 母.
std::string _inverse_relation(const std::string& relation, const std::string& self_gender,
                              const std::string& related_gender) {
  const std::string w = trim_copy(relation);
  const std::string self = trim_copy(self_gender);
  const std::string other = trim_copy(related_gender);
  const bool man = self == "男", woman = self == "女";
  if (is_spouse_rel(w)) {
    // The gendered word is used unless both have the same recorded gender, which gives the neutral
    // 配偶.
    if (man) return other == "男" ? "配偶" : "夫";
    if (woman) return other == "女" ? "配偶" : "妻";
    return "配偶";
  }
  if (is_child_rel(w)) return woman ? "母" : "父";
  if (w == "父") return woman ? "女" : "子";
  if (w == "母") return man ? "子" : "女";
  if (w == "兄弟" || w == "姐妹") return woman ? "姐妹" : "兄弟";
  return "其他";
}

// Compares whole words without the alias table, so 子 falls under 子女 while 长子 falls under 其他.
std::string _group_key(const std::string& relation) {
  const std::string w = trim_copy(relation);
  for (const auto& [group, words] : LINK_WORD_GROUPS)
    if (word_among(words, w)) return std::string(group);
  return "其他";
}

}  // namespace helin::relations
