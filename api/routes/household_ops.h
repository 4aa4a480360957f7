// Operations on a household as a whole: its vacant and separated flags;
// head change and household split: a household's relations to its head
// worked out again from the family links among its living members, with
// read-only previews for the client's wizards, and the simple head change
// that reads no links.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/security/services.h"

namespace helin::household_ops {

// (from, to) -> link word (trimmed): "to is word of from".
using LinkMap = std::map<std::pair<std::int64_t, std::int64_t>, std::string>;

// A member's relation to a head, and what it rests on: `source` is "self",
// "direct", "reverse", "sibling" or "none"; `linked` when a link supports it.
struct HeadRelation {
  std::string word;
  std::string source;
  bool linked = false;
};

// The relation of `member` to `head` (records with `id` and `gender`) by the
// links of `links`.
HeadRelation compute_relation_to_head(const Json& head, const Json& member, const LinkMap& links);

// The new head, his spouses and his children by `links`, ascending.
std::vector<std::int64_t> default_take_along(std::int64_t head_id, const LinkMap& links);

// The RelationPlan of making `new_head_id` the head of household `hid`
// (400 "本户无在世成员" / "新户主必须是本户在世成员"); `old_head_relation`
// is the word an unlinked former head gets ("家属" when blank).
Json build_relation_plan(Cursor& cur, std::int64_t hid, std::int64_t new_head_id,
                         const std::string& old_head_relation = "家属");

// Writes each item's trimmed `relation` (else its `suggested_relation`)
// where it differs from its `current_relation`, with a change row each;
// returns the changes [{id, name, old, new}].
Json apply_relation_updates(Cursor& cur, std::optional<std::int64_t> user_id, const Json& items,
                            const std::string& detail = "按亲属绑定重算");

void register_routes(App& app, Services& services);

}  // namespace helin::household_ops
