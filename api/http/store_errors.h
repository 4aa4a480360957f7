// Failures as replies. A value that a column refuses (DataError) is the
// caller's bad input, answered 422 like a body rule, never 500. Every reply
// of a failure is JSON with a `detail` in the system's own words: the
// failure's own text (a store's message, a path) goes to the log only.
#pragma once

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace helin {

// The details of the failures no handler refuses by name.
inline constexpr const char* kStoreBusyDetail = "数据正被他人修改，请稍后重试";
inline constexpr const char* kDiskFullDetail = "磁盘空间不足，数据未保存";
inline constexpr const char* kBackupDiskFullDetail = "磁盘空间不足，备份未完成";
inline constexpr const char* kInternalErrorDetail = "服务器内部错误";

// A failure that escaped a handler, as the reply it gets.
struct FailureReply {
  int status = 500;
  nlohmann::json detail;
};

// Receives the status and the cause (the failure's own text, at most 1000
// bytes) of a failure the server did not expect or could not help.
using FailureLog = std::function<void(int status, const std::string& cause)>;

// The reply of `failure` (an exception_ptr that is not null): an HttpError
// as it says; a DataError 422 (refused_value_detail); a BusyError, the
// store's deadlock or lock wait after its attempts, 503 kStoreBusyDetail; a
// full disk (is_disk_full) 507 kDiskFullDetail; anything else 500
// kInternalErrorDetail. The last three, and an HttpError of 500 or above
// (with the cause nested in it, std::throw_with_nested), are told to `log`.
FailureReply failure_reply(std::exception_ptr failure, const FailureLog& log);

// True when `e` says a write failed for want of space: a DiskFullError of
// the store, or a system error (a file written) of ENOSPC or EDQUOT, also
// when it is nested inside another exception.
bool is_disk_full(const std::exception& e);

// The 422 detail for a store's refusal of a value: one field error whose
// `loc` names the column when the store's message names one ("Data too long
// for column 'name'", "... for column `db`.`table`.`name` ..."), else the body.
nlohmann::json refused_value_detail(std::string_view store_message);

}  // namespace helin
