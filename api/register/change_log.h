// Rows of the change history (`change_logs`): one recorded fact about a
// resident or household. The change-history module publishes its writers on
// the App (change_hooks) while it registers; the modules registered before
// and after it reach them there, per request. The household-operation
// modules keep a writer of their own with shorter values, built on
// insert_change() below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "api/http/app.h"
#include "api/store/sql_text.h"
#include "api/store/store.h"

namespace helin {

// One change_logs row.
struct ChangeRow {
  std::optional<std::int64_t> user_id;
  std::string entity_type;
  std::int64_t entity_id = 0;
  std::string action;
  std::string field_name;
  std::string old_value;
  std::string new_value;
  std::string detail;
};

// The change-history writers. Both run on the caller's cursor, inside the
// caller's transaction. Empty until the change-history module registers;
// without it the saves write no history and otherwise behave the same, so
// callers test a writer before calling it.
struct ChangeHooks {
  // One change_logs row.
  std::function<void(Cursor&, const ChangeRow&)> write_change;
  // One change_logs row per listed field whose text form changed.
  std::function<void(Cursor&, std::optional<std::int64_t> user_id, const std::string& entity_type,
                     std::int64_t entity_id, const Json& old_rec, const Json& new_rec,
                     const std::vector<std::string>& fields, const std::string& action)>
      diff_and_log;
};

// The App's one set of change writers.
inline ChangeHooks& change_hooks(App& app) { return app.state<ChangeHooks>(); }

// Longest old/new value kept by the change-history writer, and by the writer of the
// household operations (head change, split, flags, batch moves), in characters.
inline constexpr size_t kChangeValueChars = 500;
inline constexpr size_t kHouseholdOpValueChars = 200;
// Longest `detail`, in characters, for every writer.
inline constexpr size_t kChangeDetailChars = 500;

// The Chinese label of a field name; a field without one is labelled with
// its own name, and an empty name with empty text.
std::string field_label(const std::string& field);

// Inserts one change_logs row on the caller's cursor, inside the caller's
// transaction: old and new values cut to `value_chars` characters, detail to
// kChangeDetailChars. `created_at` is filled by the table. Neither commits
// nor catches: a store error fails the caller's request.
void insert_change(Cursor& cur, const ChangeRow& row, size_t value_chars);

// The latest `limit` change_logs rows of household `hid` and of every
// resident that is or was its member (soft-deleted ones included), newest
// first, each with the acting user's display_name and username.
std::vector<Json> household_history(Cursor& cur, std::int64_t hid, std::int64_t limit);

// The change-history list's filters; an empty text or a zero id filters nothing.
struct ChangeLogFilter {
  std::string entity_type;
  std::int64_t entity_id = 0;
  std::string action;
  // Found in the detail, the old or new value or the acting user's name.
  // The old and new values of ID and phone fields are searched only when
  // `plain` (the caller sees them unmasked).
  std::string q;
  bool plain = false;
};

// One page of the change_logs rows the filter keeps, newest first, with
// their total. Each row: every column of change_logs, and the acting
// user's username and display_name (null when the account is gone).
CountedPage change_log_page(Cursor& cur, const ChangeLogFilter& f, const Paging& pg);

}  // namespace helin
