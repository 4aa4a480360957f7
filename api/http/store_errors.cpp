#include "api/http/store_errors.h"

#include <cctype>
#include <cerrno>
#include <string>
#include <system_error>

#include "api/http/app.h"
#include "api/store/store.h"

namespace helin {

namespace {

// The column a MySQL message names after "for column ", quoted with '…' or
// as `db`.`table`.`column`; empty when there is none.
std::string named_column(std::string_view msg) {
  constexpr std::string_view kMarker = "for column ";
  size_t at = msg.find(kMarker);
  if (at == std::string_view::npos) return "";
  std::string_view rest = msg.substr(at + kMarker.size());
  if (rest.empty() || (rest[0] != '\'' && rest[0] != '`')) return "";
  std::string last;
  // Walk the quoted parts joined by dots; the last one is the column.
  while (!rest.empty() && (rest[0] == '\'' || rest[0] == '`')) {
    char quote = rest[0];
    size_t end = rest.find(quote, 1);
    if (end == std::string_view::npos) return "";
    last = std::string(rest.substr(1, end - 1));
    rest.remove_prefix(end + 1);
    if (rest.empty() || rest[0] != '.') break;
    rest.remove_prefix(1);
  }
  for (char c : last)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return "";
  return last;
}

}  // namespace

nlohmann::json refused_value_detail(std::string_view store_message) {
  std::string column = named_column(store_message);
  nlohmann::json loc = column.empty() ? nlohmann::json::array({"body"}) : nlohmann::json::array({"body", column});
  return nlohmann::json::array(
      {{{"loc", std::move(loc)}, {"msg", "值超出该项允许的长度或范围"}, {"type", "value_error.store"}}});
}

bool is_disk_full(const std::exception& e) {
  if (dynamic_cast<const DiskFullError*>(&e)) return true;
  if (const auto* sys = dynamic_cast<const std::system_error*>(&e)) {
    const std::error_code& code = sys->code();
    if (code == std::errc::no_space_on_device || code == std::error_code(EDQUOT, std::generic_category()) ||
        code == std::error_code(EDQUOT, std::system_category()))
      return true;
  }
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    return is_disk_full(inner);
  } catch (...) {
  }
  return false;
}

namespace {

// The log carries at most this much of a failure's text.
constexpr std::size_t kFailureTextMax = 1000;

std::string cut_failure_text(const char* what) {
  std::string text = what ? what : "";
  if (text.size() > kFailureTextMax) text.resize(kFailureTextMax);
  return text;
}

// The text of the innermost failure nested in `e` (std::throw_with_nested),
// else e's own.
std::string nested_cause(const std::exception& e) {
  try {
    std::rethrow_if_nested(e);
  } catch (const std::exception& inner) {
    return nested_cause(inner);
  } catch (...) {
  }
  return e.what();
}

FailureReply logged_failure(int status, const char* detail, const std::string& cause, const FailureLog& log) {
  if (log) log(status, cause);
  return {status, detail};
}

}  // namespace

FailureReply failure_reply(std::exception_ptr failure, const FailureLog& log) {
  try {
    std::rethrow_exception(failure);
  } catch (const HttpError& e) {
    // A handler's own word for a failure of the server: the cause it
    // carries (nested) goes to the log.
    if (e.status >= 500 && log) log(e.status, cut_failure_text(nested_cause(e).c_str()));
    return {e.status, e.detail};
  } catch (const DataError& e) {
    // A value that the bodies' bounds let through and a column refused:
    // the caller's bad input, not the server's failure.
    return {422, refused_value_detail(e.what())};
  } catch (const BusyError& e) {
    return logged_failure(503, kStoreBusyDetail, cut_failure_text(e.what()), log);
  } catch (const std::exception& e) {
    if (is_disk_full(e)) return logged_failure(507, kDiskFullDetail, cut_failure_text(e.what()), log);
    return logged_failure(500, kInternalErrorDetail, cut_failure_text(e.what()), log);
  } catch (...) {
    return logged_failure(500, kInternalErrorDetail, "(unknown error)", log);
  }
}

}  // namespace helin
