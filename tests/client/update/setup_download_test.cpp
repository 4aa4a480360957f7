// The setup download without windows: the saved name, the progress texts,
// the digest and signature check, and downloads from a package server on
// loopback that leave nothing unchecked behind.
#include "client/update/setup_download.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "common/platform/temp_files.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/update_signer.h"
#include "tests/support/test_env.h"

namespace helin::client::setup_download {
namespace {

using namespace std::chrono_literals;

// Gives the text of the std::exception that `fn` throws, or an empty string when it returns
// normally. A test that expects a message therefore also fails when the call wrongly succeeds.
// Anything thrown that is not a std::exception passes through to the test runner.
std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Names in the private temporary folder that a download may have left.
std::vector<std::string> part_files() {
  std::vector<std::string> out;
  // Looks at the extension alone, so a finished .exe in the same folder is not counted. The
  // iterator throws when the folder cannot be opened, which fails the test instead of giving an
  // empty list.
  for (const auto& e : std::filesystem::directory_iterator(platform::private_temp_dir()))
    if (e.path().extension() == ".part") out.push_back(e.path().filename().string());
  return out;
}

// The result becomes a file name inside the private temporary folder, so no case may yield a path
// or a hidden file. The last slash counts even inside a query: get?file=a/b.exe gives b.exe, while
// ?x=1 after a name is dropped. Backslashes, percent escapes, non-ASCII letters, a leading dot or
// another extension lead to the fixed name helin-setup.exe.
TEST(SetupDownload, SavedNameKeepsOnlyPlainSetupNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/files/download?id=7", "helin-setup.exe"},
      {"https://h/files/Setup_1.5.56.EXE?x=1", "Setup_1.5.56.EXE"},
      {"https://h/helin-1.5.56_win7.exe", "helin-1.5.56_win7.exe"},
      {"https://h/files/helin.zip", "helin-setup.exe"},
      {"https://h/files/", "helin-setup.exe"},
      {"https://h/..", "helin-setup.exe"},
      {"https://h/..exe", "helin-setup.exe"},
      {"https://h/.hidden.exe", "helin-setup.exe"},
      {"https://h/../../x/evil.exe", "evil.exe"},
      {"https://h/a\\..\\evil.exe", "helin-setup.exe"},
      {"https://h/setup%20v2.exe", "helin-setup.exe"},
      {"https://h/安装包.exe", "helin-setup.exe"},
      {"https://h/get?file=a/b.exe", "b.exe"},
  };
  for (const auto& [url, name] : cases) EXPECT_EQ(setup_file_name(url), name) << url;
}

// Both figures round down: 1048575 of 1048576 bytes is 99.9999 percent and 1023.999 KB, shown as
// 99% and 1023 KB, so 100% appears only when all bytes are there. A total of 0 stands for an
// unknown length and leaves the percentage out.
TEST(SetupDownload, ProgressTextsWithAndWithoutATotal) {
  EXPECT_EQ(progress_text(262144, 1048576), "正在下载… 25%（256 KB）");
  EXPECT_EQ(progress_text(1048575, 1048576), "正在下载… 99%（1023 KB）");
  EXPECT_EQ(progress_text(1048576, 1048576), "正在下载… 100%（1024 KB）");
  EXPECT_EQ(progress_text(524288, 0), "正在下载… 512 KB");
}

// Missing padding is accepted. A space, the "-" of the URL-safe alphabet and a lone character,
// whose 6 bits cannot fill a byte, are refused.
TEST(SetupDownload, Base64IsStrict) {
  EXPECT_EQ(decode_base64("aGVsaW4="), "helin");
  EXPECT_EQ(decode_base64("aGVsaW4"), "helin");
  EXPECT_EQ(decode_base64(""), "");
  EXPECT_FALSE(decode_base64("aGVs aW4="));
  EXPECT_FALSE(decode_base64("aGVsaW4-"));
  EXPECT_FALSE(decode_base64("a"));
}

TEST(SetupDownload, VerificationNeedsTheDigestAndThePublishersSignature) {
  test::TempDir dir;
  const auto file = dir.path() / "setup.exe";
  const std::string bytes = test::fake_setup(5000);
  platform::replace_file(file, bytes);
  // The stranger signs the very same bytes, so in `strangers` the digest is right and only the key
  // differs.
  test::UpdateSigner publisher, stranger;
  const Record good = publisher.package("setup", "https://h/setup.exe", bytes);
  EXPECT_NO_THROW(verify_setup(file, good, publisher.public_key()));
  Record upper = good;
  std::string digest = text_at(good, "sha256");
  // The cast to unsigned char is needed because std::toupper is undefined for negative values. An
  // upper-case hex digest must pass like a lower-case one.
  for (auto& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  upper["sha256"] = digest;
  EXPECT_NO_THROW(verify_setup(file, upper, publisher.public_key()));

  // Digest and signature belong together here, but describe content one byte longer than the file
  // on disk.
  Record other_file = publisher.package("setup", "https://h/setup.exe", bytes + "x");
  Record swapped = good;  // another file's digest, this file's signature
  swapped["sha256"] = other_file["sha256"];
  Record strangers = stranger.package("setup", "https://h/setup.exe", bytes);
  // A field that is absent or unreadable has to be refused with the same message as a wrong one,
  // never skipped as if there were nothing to check.
  Record no_sig = good;
  no_sig.erase("sig");
  Record no_digest = good;
  no_digest.erase("sha256");
  Record bad_base64 = good;
  bad_base64["sig"] = "not base64!";
  for (const Record* p : {&other_file, &swapped, &strangers, &no_sig, &no_digest, &bad_base64})
    EXPECT_EQ(error_of([&] { verify_setup(file, *p, publisher.public_key()); }), VERIFY_FAILED) << p->dump();
  // The built-in key is not the test's.
  EXPECT_EQ(error_of([&] { verify_setup(file, good); }), VERIFY_FAILED);
}

// The publisher's tool signs what the client accepts, with a key of its own
// made by the openssl command.
TEST(SetupDownload, SigningScriptMakesFieldsTheClientAccepts) {
  // The script is looked up beside the test program, so it has to be placed there before this test
  // runs.
  const QString script = QCoreApplication::applicationDirPath() + "/sign-update-package.sh";
  test::TempDir dir;
  // Returns the standard output, or nullopt when the program does not start, outlasts the
  // deadline, crashes or exits with a code other than 0.
  const auto run = [](const QString& program, const QStringList& args) -> std::optional<QString> {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(test::deadline_ms()) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(p.readAllStandardOutput());
  };
  const QString key = QString::fromStdString(dir.file("key.pem"));
  ASSERT_TRUE(run("openssl", {"genpkey", "-algorithm", "ed25519", "-out", key}));
  // The DER form of an Ed25519 public key ends in the 32 raw key bytes, so tail drops the header
  // and base64 gives the form verify_setup takes.
  const auto der = run("sh", {"-c", "openssl pkey -in '" + key + "' -pubout -outform DER | tail -c 32 | base64"});
  ASSERT_TRUE(der);
  const std::string bytes = test::fake_setup(70000);
  platform::replace_file(dir.path() / "setup.exe", bytes);
  const auto fields = run("bash", {script, key, QString::fromStdString(dir.file("setup.exe"))});
  ASSERT_TRUE(fields);
  // The script prints the members of a JSON object without its braces, which are added here to
  // parse them.
  const Record package = Record::parse("{" + fields->toStdString() + "}");
  EXPECT_EQ(package["sha256"], test::sha256_hex(bytes));
  EXPECT_NO_THROW(verify_setup(dir.path() / "setup.exe", package, der->trimmed().toStdString()));
}

// Serves signed packages and downloads them with the matching key. package() has to come before
// download(), because the handler looks the body up by name.
class PackageServer : public ::testing::Test {
 protected:
  void SetUp() override {
    site_.http.Get("/files/(.*)", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string name = req.matches[1];
      if (name == "missing.exe") {
        res.status = 404;
        return;
      }
      // A copy, because the chunk provider below runs after this handler has returned. at() throws
      // for a name that package() has not registered.
      const std::string body = bodies_.at(name);
      if (name.rfind("chunked", 0) == 0) {
        // Called again with a growing offset: 300000 bytes go out as three blocks of 100000, then
        // done() ends the reply. No Content-Length is sent this way.
        res.set_chunked_content_provider("application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
          if (offset < body.size()) sink.write(body.data() + offset, std::min<size_t>(100000, body.size() - offset));
          else sink.done();
          return true;
        });
      } else {
        res.set_content(body, "application/octet-stream");
      }
    });
    site_.start();
  }
  // Signs the bytes as given here; a test that changes bodies_ afterwards serves content that no
  // longer fits the record.
  Record package(const std::string& name, const std::string& bytes) {
    bodies_[name] = bytes;
    return publisher_.package("setup", site_.url() + "/files/" + name, bytes);
  }
  std::filesystem::path download(const Record& p, std::vector<std::string>* texts = nullptr) {
    return download_setup(p, [texts](const std::string& t) { if (texts) texts->push_back(t); }, nullptr,
                          publisher_.public_key());
  }

  test::UserFolders folders_;  // a temp folder of this test's own
  test::StubServer site_;
  std::map<std::string, std::string> bodies_;
  test::UpdateSigner publisher_;
};

TEST_F(PackageServer, CheckedDownloadIsSavedUnderItsNameOwnerOnly) {
  const std::string bytes = test::fake_setup(600000);
  const std::filesystem::path target = platform::private_temp_dir() / "Setup_1.5.56.exe";
  // The name is already taken, so the download must replace the older file.
  platform::replace_file(target, "an older download");
  std::vector<std::string> texts;
  const auto saved = download(package("Setup_1.5.56.exe", bytes), &texts);
  EXPECT_EQ(saved, target);
  EXPECT_EQ(platform::read_file(saved), bytes);
  struct stat st {};
  ASSERT_EQ(stat(saved.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // One text per 256 KB and one at the end: 262144 of 600000 is 43.7%, 524288 is 87.4%, and 600000
  // / 1024 is 585.9, all rounded down.
  EXPECT_EQ(texts, (std::vector<std::string>{"正在下载… 43%（256 KB）", "正在下载… 87%（512 KB）",
                                             "正在下载… 100%（585 KB）"}));
  EXPECT_TRUE(part_files().empty());
}

TEST_F(PackageServer, WithoutALengthProgressCountsKilobytes) {
  std::vector<std::string> texts;
  const auto saved = download(package("chunked.exe", test::fake_setup(300000)), &texts);
  EXPECT_EQ(saved.filename(), "chunked.exe");
  // 300000 / 1024 is 292.97, shown as 292.
  EXPECT_EQ(texts, (std::vector<std::string>{"正在下载… 256 KB", "正在下载… 292 KB"}));
}

TEST_F(PackageServer, FailuresLeaveNothingBehind) {
  const std::string bytes = test::fake_setup(4000);
  Record tampered = package("tampered.exe", bytes);
  // One bit changes after signing. The length and the start of the file stay as they were, so only
  // the digest can tell, and VERIFY_FAILED is expected instead of INVALID_FILE.
  bodies_["tampered.exe"][100] ^= 1;
  Record missing = package("missing.exe", bytes);
  Record ftp = package("ftp.exe", bytes);
  ftp["url"] = "ftp://127.0.0.1/files/ftp.exe";
  Record script = package("script.exe", bytes);
  script["url"] = "javascript:alert(1)";
  Record unreachable = package("unreachable.exe", bytes);
  unreachable["url"] = "http://127.0.0.1:" + std::to_string(test::free_port()) + "/files/unreachable.exe";
  // The first two packages carry a correct digest and signature, yet are refused as INVALID_FILE:
  // a valid signature does not make an error page or an empty body a setup.
  const std::pair<Record, std::string> cases[] = {
      {package("error-page.exe", std::string(500, 'x')), INVALID_FILE},
      {package("empty.exe", ""), INVALID_FILE},
      {tampered, VERIFY_FAILED},
      {missing, "服务器回复 HTTP 404"},
      {ftp, "下载地址无效（仅支持 http / https）：ftp://127.0.0.1/files/ftp.exe"},
      {script, "下载地址无效（仅支持 http / https）：javascript:alert(1)"},
      {unreachable, "下载中断，请检查网络后重试"},
  };
  for (const auto& failing_case : cases) {
    const Record& p = failing_case.first;  // named: the lambda captures it (clang 14 cannot capture a binding)
    const std::string& message = failing_case.second;
    EXPECT_EQ(error_of([&] { download(p); }), message) << p.dump();
    // Checks the final name; the unfinished .part files are checked once after the loop.
    EXPECT_FALSE(std::filesystem::exists(platform::private_temp_dir() / setup_file_name(text_at(p, "url"))))
        << p.dump();
  }
  EXPECT_TRUE(part_files().empty());
}

TEST_F(PackageServer, CancelEndsADownloadThatStalls) {
  // Shared ownership, since the handler stays registered in the fixture's server after this test's
  // local variables are gone.
  auto started = std::make_shared<std::atomic<bool>>(false);
  // A first block, then nothing for as long as the reader stays (polled
  // every 20 ms, a length no check depends on).
  site_.http.Get("/stall.exe", [started](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [started](size_t offset, httplib::DataSink& sink) {
      if (offset == 0) {
        sink.write(std::string(2000, 'x').data(), 2000);
        *started = true;
      }
      std::this_thread::sleep_for(20ms);
      // Turns false once the client has hung up, which ends the reply and frees the server's
      // thread.
      return sink.is_writable();
    });
  });
  Record p = publisher_.package("setup", site_.url() + "/stall.exe", "x");
  check_update::Transfer transfer;
  // Cancelled once the download is under way and stalled.
  std::thread canceller([&] {
    // The wait is bounded, so cancel() is called even if the first block never goes out, and the
    // test cannot hang here.
    const auto deadline = std::chrono::steady_clock::now() + test::deadline();
    while (!*started && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    transfer.cancel();
  });
  // download_setup blocks this thread until it ends, which is why the cancel comes from another
  // one.
  EXPECT_EQ(error_of([&] { download_setup(p, nullptr, &transfer, publisher_.public_key()); }), "已取消");
  canceller.join();
  EXPECT_TRUE(part_files().empty());
}

}  // namespace
}  // namespace helin::client::setup_download
