/*
 * Turns a QFileDevice's error state into fixed words for the user; kinds without a case of their
 * own share the general phrase, and only the log line tells them apart.
 */
#include "client/net/file_error_words.h"

#include <QFileDevice>

#include "client/net/client_log.h"

namespace helin::client {

QString file_error_words(const QFileDevice& file) {
  client_log("文件操作失败 " + file.fileName().toStdString() + "：" + file.errorString().toStdString());
  switch (file.error()) {
    case QFileDevice::ResourceError:
      return "磁盘空间不足";
    case QFileDevice::PermissionsError:
      return "没有权限";
    case QFileDevice::OpenError:
      return "文件无法打开，可能正被其他程序占用或没有权限";
    case QFileDevice::ReadError:
      return "读取出错";
    case QFileDevice::WriteError:
      return "写入出错，磁盘可能已满";
    default:
      return "文件操作失败";
  }
}

}  // namespace helin::client
