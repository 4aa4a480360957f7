#include "api/register/import_pairing.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace helin::replace_import {

namespace {

// Row indexes, the first held inline: most keys have one row a side, and a
// register of a hundred thousand keys then makes no list per key.
class RowList {
 public:
  void push_back(std::size_t i) {
    if (size_ == 0)
      first_ = i;
    else
      more_.push_back(i);
    ++size_;
  }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::size_t operator[](std::size_t j) const { return j == 0 ? first_ : more_[j - 1]; }
  std::size_t back() const { return (*this)[size_ - 1]; }

 private:
  std::size_t first_ = 0, size_ = 0;
  std::vector<std::size_t> more_;
};

// The rows of one key: stored rows in stored order, file rows in file order.
struct KeyRows {
  RowList stored, file;
};

// The row's values of `slots` in one text.
std::string values_of_slots(const std::vector<std::size_t>& slots, const TextRow& row) {
  std::string out;
  for (std::size_t slot : slots) {
    out += row.get(slot);
    out += '\x1f';
  }
  return out;
}

// The fields a file row and a stored row of one key are alike in: the
// compared fields, as the preview compares them, and the kind's optional
// columns that the file writes (a house's map mark: two houses of one
// building, unit, room, address and remark are told apart by it).
std::vector<std::size_t> alike_slots(const ImportKind& kind, const std::vector<TextRow>& file) {
  std::vector<std::size_t> out;
  for (const std::string& field : kind.compare_fields) out.push_back(kind.fields.at(field));
  for (const std::string& field : kind.optional_columns) {
    const std::size_t slot = kind.fields.at(field);
    if (std::any_of(file.begin(), file.end(), [&](const TextRow& r) { return r.has(slot); })) out.push_back(slot);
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
  out.file_keyed.assign(file.size(), false);
  out.kept.assign(stored.size(), false);
  out.stored_keyed.assign(stored.size(), false);
  out.held.assign(stored.size(), false);
  const std::size_t id_slot = kind.fields.at("id");
  // Only a file that gives 编号 pairs by it (a list export's); a template's
  // rows have none, and the stored ids are then never looked up.
  const bool numbered = std::any_of(file.begin(), file.end(), [&](const TextRow& r) { return !r.get(id_slot).empty(); });

  // Keys in the order they are first met; a stored row's id -> its index.
  std::unordered_map<std::string, KeyRows> by_key;
  by_key.reserve(stored.size() + file.size() / 4);
  std::vector<const std::string*> key_order;
  std::unordered_map<std::string_view, std::size_t> stored_by_id, keyless_by_id;
  // Each stored row's key, as the map holds it (its nodes stay where they are).
  std::vector<const std::string*> stored_key(stored.size(), nullptr);
  auto rows_of = [&](std::string key) -> std::pair<const std::string, KeyRows>& {
    auto [it, fresh] = by_key.try_emplace(std::move(key));
    if (fresh) key_order.push_back(&it->first);
    return *it;
  };
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const std::string_view id = stored[i].get(id_slot);
    if (numbered && !id.empty()) stored_by_id.try_emplace(id, i);
    if (auto key = row_key(kind, stored[i])) {
      auto& entry = rows_of(std::move(*key));
      entry.second.stored.push_back(i);
      stored_key[i] = &entry.first;
      out.stored_keyed[i] = true;
    } else if (numbered && !id.empty()) {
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
      auto it = numbered ? keyless_by_id.find(file[i].get(id_slot)) : keyless_by_id.end();
      if (it != keyless_by_id.end() && !out.kept[it->second]) {
        out.kept[it->second] = true;
        out.stored_of[i] = it->second;
      }
      continue;
    }
    out.file_keyed[i] = true;
    KeyRows& rows = rows_of(std::move(*key)).second;
    if (rows.file.size() == 1) ++out.duplicate_keys;
    rows.file.push_back(i);
  }

  std::vector<std::size_t> taking, in_order, left;  // reused from key to key
  std::vector<std::size_t> alike;  // found on the first key that needs them
  for (const std::string* key : key_order) {
    KeyRows& rows = by_key.at(*key);
    if (rows.file.empty()) continue;
    taking.clear();  // the file rows that are written
    if (rows.file.size() > 1 && one_row_a_key(kind, *key)) {
      // The later row stands for the same row of the register: every
      // earlier one gives way to the last.
      for (std::size_t j = 0; j + 1 < rows.file.size(); ++j) out.given_way_to[rows.file[j]] = rows.file.back();
      taking.push_back(rows.file.back());
    } else {
      for (std::size_t j = 0; j < rows.file.size(); ++j) taking.push_back(rows.file[j]);
    }
    if (rows.stored.empty()) continue;
    if (rows.stored.size() == 1 && taking.size() == 1 && !numbered) {
      // The common case: one row a side.
      out.kept[rows.stored[0]] = true;
      out.stored_of[taking[0]] = rows.stored[0];
      continue;
    }
    // First the rows whose 编号 names a stored row of this key.
    in_order.clear();
    for (std::size_t f : taking) {
      const std::string_view id = file[f].get(id_slot);
      auto named = id.empty() ? stored_by_id.end() : stored_by_id.find(id);
      if (named == stored_by_id.end()) {
        in_order.push_back(f);  // no 编号, or one of no stored row: paired by value or in order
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
      if (alike.empty()) alike = alike_slots(kind, file);
      std::unordered_map<std::string, std::vector<std::size_t>> stored_like;
      for (std::size_t j = rows.stored.size(); j-- > 0;)
        if (!out.kept[rows.stored[j]])
          stored_like[values_of_slots(alike, stored[rows.stored[j]])].push_back(rows.stored[j]);
      left.clear();
      for (std::size_t f : in_order) {
        auto like = stored_like.find(values_of_slots(alike, file[f]));
        if (like == stored_like.end() || like->second.empty()) {
          left.push_back(f);
          continue;
        }
        out.kept[like->second.back()] = true;
        out.stored_of[f] = like->second.back();
        like->second.pop_back();
      }
      std::swap(in_order, left);
    }
    std::size_t next = 0;
    for (std::size_t f : in_order) {
      while (next < rows.stored.size() && out.kept[rows.stored[next]]) ++next;
      if (next == rows.stored.size()) break;
      out.kept[rows.stored[next]] = true;
      out.stored_of[f] = rows.stored[next];
    }
  }

  // Last, a refused row holds the stored row of its 编号 that no row took.
  if (numbered)
    for (const TextRow& row : file) {
      if (row.refusal().empty()) continue;
      const std::string_view id = row.get(id_slot);
      auto named = id.empty() ? stored_by_id.end() : stored_by_id.find(id);
      if (named == stored_by_id.end() || out.kept[named->second]) continue;
      out.kept[named->second] = true;
      out.held[named->second] = true;
    }
  return out;
}

void refuse_filtered_list_export(const std::optional<ListExportInfo>& info, const std::vector<TextRow>& stored,
                                 const RowPairing& pairing) {
  if (!info || !info->filtered()) return;
  // The list's count as the filter gave it, against the kind's rows now:
  // edits of the file (rows dropped, rows added) change neither.
  if (info->listed && static_cast<std::uint64_t>(*info->listed) >= stored.size()) return;
  if (std::all_of(pairing.kept.begin(), pairing.kept.end(), [](bool kept) { return kept; })) return;
  throw ImportRefused("该文件是按条件筛选的列表导出（" + *info->filter +
                      "），不含全部记录，不能用于替换导入；请导出全部记录或用对比导入模板");
}

}  // namespace helin::replace_import
