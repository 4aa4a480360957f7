// The reply of every route that hands out a workbook.
#pragma once

#include <string>

#include "api/http/app.h"
#include "common/workbook.h"

namespace helin {

inline constexpr const char* kXlsxContentType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// `book` written in memory (workbook::write) and answered as a download
// named `filename` (UTF-8): the header carries it as RFC 6266's `filename*`
// beside a plain ASCII `filename`, in which each other character becomes "_" and
// control characters are dropped, so CR and LF never reach the header.
// Throws what workbook::write throws.
Reply xlsx_response(const workbook::WorkbookOut& book, const std::string& filename);

}  // namespace helin
