// What a failure tells the clerk: the system's own words (a ShownError: a
// server's refusal, a form's check, the client's word for a file it could
// not write) as they stand; for any other exception, a library's, words of
// the system for its kind, with the library's text in the client's log.
#pragma once

#include <QString>

#include <exception>

namespace helin::client {

// The words for `e`: what() of a ShownError; else "磁盘空间不足" or
// "没有权限" for a file system's refusal of that kind (a std::system_error
// of ENOSPC, EDQUOT, EACCES, EPERM or EROFS), "服务器回复的内容不合预期" for a
// reply of a shape its reader did not expect (the JSON library's), and
// "操作未能完成（详情已记入日志）" for anything else, each logging the
// exception's type and text with client_log. Any thread.
QString failure_words(const std::exception& e);

}  // namespace helin::client
