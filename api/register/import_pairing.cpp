#include "api/register/import_pairing.h"

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace helin::replace_import {

namespace {

// The rows of one key: stored rows in stored order, file rows in file order.
struct KeyRows {
  std::vector<std::size_t> stored, file;
};

// The row's compared fields, as the preview compares them, in one text.
std::string compared_values(const ImportKind& kind, const TextRow& row) {
  std::string out;
  for (const std::string& field : kind.compare_fields) {
    out += row.get(kind.fields.at(field));
    out += '\x1f';
  }
  return out;
}

}  // namespace

bool one_row_a_key(const ImportKind& kind, std::string_view key) {
  const std::string& k = kind.kind;
  if (k == "households") return true;
  if (k == "residents") return !key.starts_with("name:") && !key.starts_with("h:");
  if (k == "head_onecards") return !key.starts_with("h:");
  return k == "veterans" || k == "party_members" || k == "disabled_persons";
}

RowPairing rows_kept_in_place(const ImportKind& kind, const std::vector<TextRow>& stored,
                              const std::vector<TextRow>& file) {
  RowPairing out;
  out.stored_of.resize(file.size());
  out.given_way_to.resize(file.size());
  out.kept.assign(stored.size(), false);
  const std::size_t id_slot = kind.fields.at("id");

  // Keys in the order they are first met; a stored row's id -> its index.
  std::unordered_map<std::string, KeyRows> by_key;
  std::vector<const std::string*> key_order;
  std::unordered_map<std::string, std::size_t> stored_by_id, keyless_by_id;
  // Each stored row's key, as the map holds it (its nodes stay where they are).
  std::vector<const std::string*> stored_key(stored.size(), nullptr);
  auto rows_of = [&](std::string key) -> std::pair<const std::string, KeyRows>& {
    auto [it, fresh] = by_key.try_emplace(std::move(key));
    if (fresh) key_order.push_back(&it->first);
    return *it;
  };
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const std::string id(stored[i].get(id_slot));
    if (!id.empty()) stored_by_id.try_emplace(id, i);
    if (auto key = row_key(kind, stored[i])) {
      auto& entry = rows_of(std::move(*key));
      entry.second.stored.push_back(i);
      stored_key[i] = &entry.first;
    } else if (!id.empty()) {
      keyless_by_id.try_emplace(id, i);
    }
  }
  for (const auto& [key, rows] : by_key)
    if (rows.stored.size() > 1) ++out.shared_keys;

  for (std::size_t i = 0; i < file.size(); ++i) {
    if (!file[i].refusal().empty()) continue;
    auto key = row_key(kind, file[i]);
    if (!key) {
      // Without a key only the row's own 编号 can name the stored row.
      auto it = keyless_by_id.find(std::string(file[i].get(id_slot)));
      if (it != keyless_by_id.end() && !out.kept[it->second]) {
        out.kept[it->second] = true;
        out.stored_of[i] = it->second;
      }
      continue;
    }
    KeyRows& rows = rows_of(std::move(*key)).second;
    if (rows.file.size() == 1) ++out.duplicate_keys;
    rows.file.push_back(i);
  }

  for (const std::string* key : key_order) {
    KeyRows& rows = by_key.at(*key);
    if (rows.file.empty()) continue;
    std::vector<std::size_t> taking;  // the file rows that are written
    if (rows.file.size() > 1 && one_row_a_key(kind, *key)) {
      // The later row stands for the same row of the register: every
      // earlier one gives way to the last.
      for (std::size_t j = 0; j + 1 < rows.file.size(); ++j) out.given_way_to[rows.file[j]] = rows.file.back();
      taking.push_back(rows.file.back());
    } else {
      taking = rows.file;
    }
    if (rows.stored.empty()) continue;
    // First the rows whose 编号 names a stored row of this key.
    std::vector<std::size_t> in_order;
    for (std::size_t f : taking) {
      const std::string id(file[f].get(id_slot));
      auto named = id.empty() ? stored_by_id.end() : stored_by_id.find(id);
      if (named == stored_by_id.end()) {
        in_order.push_back(f);  // no 编号, or one of no stored row: paired in order
        continue;
      }
      const std::size_t s = named->second;
      // A 编号 of a stored row of another key, or of one taken already,
      // pairs with nothing: the row it names is not this one's to take.
      if (stored_key[s] == key && !out.kept[s]) {
        out.kept[s] = true;
        out.stored_of[f] = s;
      }
    }
    // Then a row whose compared values are a stored row's of the key takes
    // that row, whatever the order of either, so that an unchanged row never
    // changes; the others, in file order, take the key's stored rows left,
    // in order.
    if (rows.stored.size() > 1 && !in_order.empty()) {
      std::unordered_map<std::string, std::vector<std::size_t>> stored_like;
      for (auto it = rows.stored.rbegin(); it != rows.stored.rend(); ++it)
        if (!out.kept[*it]) stored_like[compared_values(kind, stored[*it])].push_back(*it);
      std::vector<std::size_t> left;
      for (std::size_t f : in_order) {
        auto like = stored_like.find(compared_values(kind, file[f]));
        if (like == stored_like.end() || like->second.empty()) {
          left.push_back(f);
          continue;
        }
        out.kept[like->second.back()] = true;
        out.stored_of[f] = like->second.back();
        like->second.pop_back();
      }
      in_order = std::move(left);
    }
    std::size_t next = 0;
    for (std::size_t f : in_order) {
      while (next < rows.stored.size() && out.kept[rows.stored[next]]) ++next;
      if (next == rows.stored.size()) break;
      out.kept[rows.stored[next]] = true;
      out.stored_of[f] = rows.stored[next];
    }
  }
  return out;
}

}  // namespace helin::replace_import
