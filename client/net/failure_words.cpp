#include "client/net/failure_words.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <string>
#include <system_error>
#include <typeinfo>

#include "client/net/client_log.h"
#include "common/shown_error.h"

namespace helin::client {

QString failure_words(const std::exception& e) {
  if (dynamic_cast<const ShownError*>(&e)) return QString::fromUtf8(e.what());
  // A library's text, the common helpers' among them ("cannot write …",
  // "temporary folder … is not private"): the log keeps it, the box says
  // what it means.
  client_log(std::string("未预期的错误（") + typeid(e).name() + "）：" + e.what());
  if (const auto* system = dynamic_cast<const std::system_error*>(&e)) {
    const std::error_code code = system->code();
    if (code == std::errc::no_space_on_device || code.value() == EDQUOT) return QStringLiteral("磁盘空间不足");
    if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted ||
        code == std::errc::read_only_file_system)
      return QStringLiteral("没有权限");
  }
  if (dynamic_cast<const nlohmann::json::exception*>(&e)) return QStringLiteral("服务器回复的内容不合预期");
  return QStringLiteral("操作未能完成（详情已记入日志）");
}

}  // namespace helin::client
