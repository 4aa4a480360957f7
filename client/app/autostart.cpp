#include "client/app/autostart.h"

#include <system_error>

#include "common/platform/folders.h"
#include "common/platform/temp_files.h"

namespace helin::client::autostart {

namespace {

// A value of type string: backslashes and the control characters that have
// an escape of their own are escaped; everything else stays as it is.
std::string string_value(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}

// One argument of Exec, quoted: inside the quotes '"', '`', '$' and '\' take
// a backslash, and '%' is doubled so no field code is read into it. The
// result is then a string value, whose own escaping comes on top.
std::string quoted_exec_argument(const std::string& arg) {
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

bool entry_exists(const std::filesystem::path& p) {
  std::error_code ec;
  return std::filesystem::exists(std::filesystem::symlink_status(p, ec));
}

}  // namespace

std::filesystem::path entry_path() { return platform::autostart_dir() / ENTRY_NAME; }

bool is_enabled() { return entry_exists(entry_path()); }

std::string desktop_entry(const Program& program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=禾邻系统\n"
         "Comment=禾邻系统（开机启动本机服务）\n"
         "Exec=" + string_value(quoted_exec_argument(program.exe.string())) + "\n"
         "Path=" + string_value(program.workdir.string()) + "\n";
}

Outcome enable() {
  try {
    std::filesystem::create_directories(platform::autostart_dir());
    platform::replace_file(entry_path(), desktop_entry(exe_and_workdir()));
  } catch (const std::exception&) {
    // An older entry may still be there; it is not this program's, so
    // the switch shows what is on disk and the user hears of the failure.
    return {false, "写入启动项失败，请检查权限"};
  }
  if (is_enabled()) return {true, "已设为开机自动启动禾邻系统"};
  return {false, "写入启动项失败，请检查权限"};
}

Outcome disable() {
  std::error_code ec;
  std::filesystem::remove(entry_path(), ec);
  if (ec || is_enabled()) return {false, "删除启动项失败"};
  return {true, "已取消开机自动启动"};
}

Outcome set_enabled(bool on) { return on ? enable() : disable(); }

Program exe_and_workdir() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::canonical("/proc/self/exe", ec);
  if (ec) exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return {exe, exe.parent_path()};
}

}  // namespace helin::client::autostart
