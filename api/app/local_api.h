// The in-process server: the desktop client runs the API on a background
// thread, on the SQLite register in the user's data folder, reachable at
// 127.0.0.1 by the client and at the PC's LAN address by other devices.
//
// start_local_api() prepares the environment, unlocks an encrypted register,
// creates the schema on the first run, builds the server with the schema
// upkeep of its start (api/app/start_upkeep.h), serves on its own thread
// and waits for the health route. The end is explicit: stop_local_api() stops the
// server, joins its thread and seals the register; SIGTERM and SIGINT can be
// routed to it (stop_local_api_on_exit_signals), and a normal process exit
// calls it as a last resort. Every start event is appended to local_api.log
// in the data folder.
#pragma once

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace helin {

// The words of the start's slow stage: the schema upkeep, which builds the
// indexes (and adds the columns and tables) a register made by an earlier
// version lacks, a few seconds on a large register.
inline constexpr const char* kUpkeepStage = "正在整理数据库索引…";

// Hears what a start is doing, on the starting thread: the words to show
// (kUpkeepStage), or "" once nothing is worth showing.
using StartStage = std::function<void(const std::string& words)>;

// What start_local_api throws for a failure it tells: what() is in the
// start's own words, Chinese for the clerk (or "DB_LOCKED"). The text of a
// library that failed beneath the start is written to local_api.log only.
class StartFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Starts the server once and returns local_api_url(); a call after a
// successful start returns it at once. HELIN_BIND_HOST (default 0.0.0.0) and
// HELIN_LOCAL_PORT (default 18765) are read when a start begins. The schema
// upkeep runs before the server serves and is not counted in `wait_seconds`;
// `on_stage` hears it begin and end (a start-up window shows its words when
// it takes longer than a moment).
// Throws StartFailure whose what() is:
//   "DB_LOCKED": the register is encrypted and no remembered password opens
//     it; the caller unlocks it (db_crypto::unlock_database) and calls again;
//   "初始化数据库失败：…": the first-run set-up failed;
//   "本地服务启动失败：…": the server could not be built, or its thread
//     failed (a port in use is told within a moment, without waiting),
//     another instance of the program holds the data folder, or
//     HELIN_LOCAL_PORT is not a whole number;
//   "本地服务启动超时：…": no health answer within `wait_seconds`.
// A failure before the server thread starts leaves the module not started,
// so the caller may call again.
std::string start_local_api(double wait_seconds = 20.0, const StartStage& on_stage = {});

// Stops the server, joins its thread, then seals the register (or, when it
// is not encrypted, folds the write-ahead log into helin.db), and releases
// the data folder. Safe to call at any time and more than once; a later
// start_local_api() starts anew.
void stop_local_api();

// SIGTERM and SIGINT end the program the way closing it does:
// stop_local_api(), then exit with status 128 + the signal number.
void stop_local_api_on_exit_signals();

// The data folder, created when missing.
std::filesystem::path data_dir();

// The port of the current start (before one: HELIN_LOCAL_PORT or 18765).
int local_port();
// "http://127.0.0.1:" and local_port().
std::string local_api_url();

// "http://<ip>:<port>" for each LAN address (getifaddrs order; no loopback
// or link-local addresses).
std::vector<std::string> lan_api_urls();
// The first LAN URL, else local_api_url(); the answer is kept for 30 s.
std::string primary_lan_api();
// Replaces where LAN addresses come from (tests); nullptr restores the
// machine's interfaces. Clears the kept answer of primary_lan_api().
void set_lan_address_source(std::function<std::vector<std::string>()> source);

// Empty when the firewall lets the port in or needs no rule, else a hint.
std::string firewall_note();

}  // namespace helin
