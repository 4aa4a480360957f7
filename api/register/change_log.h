// Rows of the change history (`change_logs`): one recorded fact about a
// resident or household. The change-history module's writers reach other
// modules through the application state (AppState::write_change and
// diff_and_log); the household-operation modules keep a writer of
// their own with shorter values, built on insert_change() below.
#pragma once

#include <cstddef>
#include <string>

#include "api/http/app.h"
#include "api/store/store.h"

namespace helin {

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

}  // namespace helin
