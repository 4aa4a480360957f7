// The reply of every route that hands out a workbook.
#pragma once

#include <string>

#include "api/http/app.h"
#include "common/workbook.h"

namespace helin {

inline constexpr const char* kXlsxContentType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// `book` answered as a download named `filename` (UTF-8): the header
// carries it as RFC 6266's `filename*` beside a plain ASCII `filename`, in
// which each other character becomes "_" and control characters are
// dropped, so CR and LF never reach the header. The book is kept in the
// reply (Reply::book) and written (workbook::write) once it has passed the
// request's reply filter; the route's request then fails with what
// workbook::write throws.
Reply xlsx_response(workbook::WorkbookOut book, const std::string& filename);

}  // namespace helin
