// What the clerk reads of a local file that could not be opened, read or
// written (an export, a template, a download saved to disk): the system's
// own words for the kind of failure, never the library's text, which goes
// to the client's log instead.
#pragma once

#include <QString>

class QFileDevice;

namespace helin::client {

// The words for `file`'s last error ("磁盘空间不足", "没有写入权限", ...);
// logs the file's name and the library's text with client_log. Any thread.
QString file_error_words(const QFileDevice& file);

}  // namespace helin::client
