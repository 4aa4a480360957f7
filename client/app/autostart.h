// autostart: whether the client starts when the current user signs in, so
// that a PC that serves the others brings its register and interface up
// without anyone opening the program. On this platform that is one XDG
// autostart entry, "禾邻系统.desktop" in platform::autostart_dir(): present
// means on. No user interface here; everything runs on the calling thread.
#pragma once

#include <filesystem>
#include <string>

namespace helin::client::autostart {

inline constexpr const char* ENTRY_NAME = "禾邻系统.desktop";

// What enable() and disable() answer: whether it worked and the message to show.
struct Outcome {
  bool ok = false;
  std::string message;
};

struct Program {
  std::filesystem::path exe;      // the running program, links resolved
  std::filesystem::path workdir;  // its folder
};

// <autostart folder>/禾邻系统.desktop.
std::filesystem::path entry_path();
// True when the entry exists.
bool is_enabled();
// Writes the entry for exe_and_workdir() (the folder made when missing; a
// temporary file renamed into place, so a failure leaves no part of one):
// {true, "已设为开机自动启动禾邻系统"} or {false, "写入启动项失败，请检查权限"}.
Outcome enable();
// Deletes the entry when it exists: {true, "已取消开机自动启动"} or
// {false, "删除启动项失败"}.
Outcome disable();
// enable() when `on`, else disable().
Outcome set_enabled(bool on);
// The running program and its folder.
Program exe_and_workdir();

// The entry's text for `program`: Type, Name, Comment, Exec (the program
// path quoted and escaped by the Desktop Entry rules, so blanks, quotes,
// "$", "`", "\" and "%" reach the launcher as written) and Path.
std::string desktop_entry(const Program& program);

}  // namespace helin::client::autostart
