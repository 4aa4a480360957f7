// The system's own words for a failure: an exception whose what() is
// written for the clerk, in Chinese ("请填写姓名", "无法连接服务器，请检查网络和
// 服务地址", the server's refusal), and shown as it stands. Any other
// exception's what() is a library's text ("cannot write …: No space left on
// device", SQLite's, the JSON reader's): for a log, never for a box.
#pragma once

#include <stdexcept>

namespace helin {

class ShownError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace helin
