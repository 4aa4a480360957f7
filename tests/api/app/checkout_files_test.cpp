// What the checkout's own files promise a newcomer: every setting of
// config/helin-server.conf has its row in the README's configuration table,
// and scripts/run.sh (the README's command to run the system) builds only
// the programs it runs before it starts the client.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/test_env.h"

namespace helin {
namespace {

namespace fs = std::filesystem;

const fs::path kCheckout = HELIN_SOURCE_DIR;

std::string checkout_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> checkout_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The names in backticks in the first cell of each row of the README's
// "## Configuration" table.
std::set<std::string> readme_setting_names() {
  std::set<std::string> names;
  bool in_section = false;
  const std::regex name(R"(`(HELIN_[A-Z0-9_]+)`)");
  for (const std::string& line : checkout_lines(checkout_text(kCheckout / "README.md"))) {
    if (line.rfind("## ", 0) == 0) in_section = line == "## Configuration";
    if (!in_section || line.rfind("| `", 0) != 0) continue;
    const std::string first_cell = line.substr(1, line.find('|', 1) - 1);
    for (auto it = std::sregex_iterator(first_cell.begin(), first_cell.end(), name); it != std::sregex_iterator(); ++it)
      names.insert((*it)[1]);
  }
  return names;
}

TEST(CheckoutFiles, EverySettingOfTheConfigurationFileHasItsReadmeRow) {
  const std::set<std::string> documented = readme_setting_names();
  ASSERT_FALSE(documented.empty()) << "no configuration table in README.md";
  const std::regex setting(R"(^\s*(HELIN_[A-Z0-9_]+)\s*=)");
  int settings = 0;
  for (const std::string& line : checkout_lines(checkout_text(kCheckout / "config" / "helin-server.conf"))) {
    std::smatch m;
    if (!std::regex_search(line, m, setting)) continue;
    ++settings;
    EXPECT_TRUE(documented.count(m[1])) << m[1] << " is read from helin-server.conf but has no row in README.md";
  }
  EXPECT_GT(settings, 5);
}

// run.sh in a copy of the checkout's layout, with cmake, the set-up script
// and the built programs replaced by recorders: what it asks cmake to build
// and which program it starts.
TEST(CheckoutFiles, RunScriptBuildsOnlyTheProgramsItRuns) {
  test::TempDir dir;
  const fs::path root = dir.path() / "checkout", tools = dir.path() / "tools", build = dir.path() / "build";
  fs::create_directories(root / "scripts");
  fs::create_directories(tools);
  fs::create_directories(build / "bin");
  fs::copy_file(kCheckout / "scripts" / "run.sh", root / "scripts" / "run.sh");
  const fs::path log = dir.path() / "log";
  auto script = [](const fs::path& file, const std::string& body) {
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    ::chmod(file.c_str(), 0700);
  };
  script(root / "scripts" / "setup.sh", "echo setup >> '" + log.string() + "'");
  script(tools / "cmake", "echo \"cmake $*\" >> '" + log.string() + "'");
  script(build / "bin" / "helin", "echo \"helin $*\" >> '" + log.string() + "'");
  script(build / "bin" / "helin-server", "echo \"helin-server $*\" >> '" + log.string() + "'");
  const std::string command = "PATH='" + tools.string() + "':\"$PATH\" HELIN_BUILD_DIR='" + build.string() +
                              "' bash '" + (root / "scripts" / "run.sh").string() + "' --from-test";
  ASSERT_EQ(std::system(command.c_str()), 0);

  std::vector<std::string> builds, runs;
  for (const std::string& line : checkout_lines(checkout_text(log))) {
    if (line.find("cmake --build") == 0) builds.push_back(line);
    if (line.find("helin") == 0) runs.push_back(line);
  }
  EXPECT_EQ(builds, (std::vector<std::string>{"cmake --build " + build.string() + " --target helin helin-server"}));
  EXPECT_EQ(runs, (std::vector<std::string>{"helin --from-test"}));

  // CI's build of the first command: the same build, nothing started.
  fs::remove(log);
  ASSERT_EQ(std::system(("HELIN_RUN_BUILD_ONLY=1 " + command).c_str()), 0);
  builds.clear();
  runs.clear();
  for (const std::string& line : checkout_lines(checkout_text(log))) {
    if (line.find("cmake --build") == 0) builds.push_back(line);
    if (line.find("helin") == 0) runs.push_back(line);
  }
  EXPECT_EQ(builds, (std::vector<std::string>{"cmake --build " + build.string() + " --target helin helin-server"}));
  EXPECT_TRUE(runs.empty());
}

}  // namespace
}  // namespace helin
