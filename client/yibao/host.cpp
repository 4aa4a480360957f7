#include "client/yibao/host.h"

#include <charconv>
#include <cstdio>
#include <optional>

namespace helin::client::yibao {

namespace {

std::optional<long long> whole_number(const std::string& text) {
  long long value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

// The value after `name`, or in `name=value` form.
std::optional<std::string> option(const std::vector<std::string>& args, const std::string& name) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == name) return i + 1 < args.size() ? std::optional(args[i + 1]) : std::optional(std::string());
    if (args[i].rfind(name + "=", 0) == 0) return args[i].substr(name.size() + 1);
  }
  return std::nullopt;
}

}  // namespace

bool is_host_start(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (a == HOST_SWITCH) return true;
  return false;
}

int run_host(const std::vector<std::string>& args) {
  const auto port_text = option(args, "--port");
  const auto port = port_text ? whole_number(*port_text) : std::nullopt;
  if (!port || *port < 1 || *port > 65535) {
    std::fputs("浏览器宿主：缺少或无效的 --port\n", stderr);
    return EXIT_ARGUMENT_ERROR;
  }
  std::fputs("浏览器宿主：本版本尚未提供湘医保核对的浏览器\n", stderr);
  return 2;
}

}  // namespace helin::client::yibao
