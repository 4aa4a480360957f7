/*
 * Starts this same test program again as a client process and gathers its outcome. prepare_child
 * only fills in the QProcess; the caller starts it and then hands it to finish_child, which blocks
 * until it ends and turns its standard output into lines.
 */
#include "tests/client/support/child_run.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "tests/client/support/client_env.h"

namespace helin::test {

void prepare_child(QProcess& p, int port, const QString& steps, const QString& db_passwords,
                   const QProcessEnvironment& extra) {
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert("HELIN_LOCAL_PORT", QString::number(port));
  env.insert("HELIN_BIND_HOST", "127.0.0.1");
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("HELIN_TEST_ROBOT", steps);
  env.insert("HELIN_TEST_DB_PASSWORD", db_passwords);
  // Copied last, so a variable in `extra` replaces one of the same name set above.
  for (const QString& key : extra.keys()) env.insert(key, extra.value(key));
  p.setProcessEnvironment(env);
  p.setProgram(QCoreApplication::applicationFilePath());
  p.setArguments({"--child"});
  // Keeps error output out of the reported lines; finish_child reads it only to explain a crash.
  p.setProcessChannelMode(QProcess::SeparateChannels);
}

ChildResult finish_child(QProcess& p) {
  EXPECT_TRUE(p.waitForFinished(2 * deadline_ms())) << "the client did not end";
  ChildResult r;
  r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.lines = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
  if (p.exitStatus() != QProcess::NormalExit) ADD_FAILURE() << "child crashed: " << p.readAllStandardError().toStdString();
  return r;
}

}  // namespace helin::test
