// The soft delete of the register's two tables that have one, `residents`
// and `households`: a row is live while its `deleted_at` is NULL, and in
// the recycle bin once the stamp is set. Every read of live or binned rows
// names its condition here instead of writing it by hand.
#pragma once

#include <string>

namespace helin {

// "<alias>.deleted_at IS NULL", or "deleted_at IS NULL" for the bare
// columns (alias ""): the row is live.
std::string live_condition(const std::string& alias);

// "<alias>.deleted_at IS NOT NULL" (alias "": the bare column): the row is
// in the recycle bin.
std::string binned_condition(const std::string& alias);

}  // namespace helin
