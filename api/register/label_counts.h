// Counts of rows by a text column, as the statistics show them: one entry
// per label, null and empty text read as "未知" and summed with a stored
// "未知", labels in code-point order. Stored values are told apart byte for
// byte on both stores (MySQL's collation alone would merge "男 " into "男"
// where SQLite keeps them apart).
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "api/store/store.h"

namespace helin {

// Label -> count; std::string order is the code-point order of UTF-8 text.
using LabelCounts = std::map<std::string, std::int64_t>;

// `column` and `from_where` (" FROM ... WHERE ...") are fixed texts of the
// code; `args` bind the marks of `from_where`.
LabelCounts label_counts(Cursor& cur, const std::string& column, const std::string& from_where,
                         const Args& args = {});

}  // namespace helin
