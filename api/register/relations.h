// The two vocabularies of family relations and the pure functions on them.
//
// Every resident carries a free word for his relation to the household head
// (`residents.relation`), typed by staff in many written forms; between two
// residents the register may also hold a family link (`resident_links`) with
// a short link word. A link (A, B, R) reads: B is R of A.
//
// Nothing here touches the database. The family-link routes and the head
// change and split use these words and functions.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace helin::relations {

using Json = nlohmann::json;

// The link words the family view offers, in this order.
inline constexpr std::array<std::string_view, 10> DIRECT_RELATIONS = {
    "配偶", "夫", "妻", "子", "女", "父", "母", "兄弟", "姐妹", "其他"};

inline constexpr std::array<std::string_view, 2> CHILD_RELS = {"子", "女"};
inline constexpr std::array<std::string_view, 2> PARENT_RELS = {"父", "母"};
inline constexpr std::array<std::string_view, 3> SPOUSE_RELS = {"夫", "妻", "配偶"};

bool is_child_rel(std::string_view word);
bool is_parent_rel(std::string_view word);
bool is_spouse_rel(std::string_view word);

// The display groups of the family view, in display order.
inline constexpr std::array<std::string_view, 6> FAMILY_GROUPS = {"配偶", "父母", "子女", "孙子女", "兄弟姐妹", "其他"};

// The canonical relation-to-head word of a written form ("本人" -> "户主",
// "妻子" -> "配偶", "长子" -> "子", ...), or empty text when it cannot tell.
std::string _norm_head_rel(const std::string& relation);

// By gender ("女", "男", anything else; trimmed first).
std::string _child_label(const std::string& gender);
std::string _parent_label(const std::string& gender);
std::string _sibling_label(const std::string& gender);

// The link word R such that `other` is R of `me`, from their relations to
// the head; empty when none follows. Both records carry `id`, `relation`
// and `gender`; a null record infers nothing.
std::string infer_relation_by_head(const Json& me, const Json& other);

// Given that the related person is `relation` of self, the word for what
// self is to the related person. Never empty.
std::string _inverse_relation(const std::string& relation, const std::string& self_gender,
                              const std::string& related_gender);

// The display group of a link word: "配偶", "子女", "父母", "兄弟姐妹",
// "孙子女" or "其他".
std::string _group_key(const std::string& relation);

}  // namespace helin::relations
