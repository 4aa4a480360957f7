// Child runs of the real client: this test program started again with
// --child, so client_main runs as the program would, driven by the robot
// (support/robot.cpp) in the user folders of the parent test.
#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

namespace helin::test {

struct ChildResult {
  int exit_code = -1;  // -1 when the child crashed or did not end
  QStringList lines;   // what the robot reported, one event a line
  bool has(const QString& prefix) const {
    for (const auto& l : lines)
      if (l.startsWith(prefix)) return true;
    return false;
  }
  QString text() const { return lines.join("\n"); }
};

// Sets up `p` to run the client on loopback port `port` with the robot's
// `steps` (comma-separated), the unlock window's passwords (";"-separated)
// and any further variables in `extra`.
void prepare_child(QProcess& p, int port, const QString& steps, const QString& db_passwords = "",
                   const QProcessEnvironment& extra = {});
// Waits for `p` to end (twice the one deadline: a start and a shutdown) and
// collects what it reported.
ChildResult finish_child(QProcess& p);

}  // namespace helin::test
