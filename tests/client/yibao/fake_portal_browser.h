// A PortalBrowser for the check page's tests: it records what the page asks
// of it and, when told to, answers each query with a capture bundle at once
// (through the page's message handler, as the real browsers do), showing
// the number it was asked for.
#pragma once

#include <QString>
#include <QWidget>

#include <exception>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/yibao/portal_browser.h"

namespace helin::test {

struct FakePortalState {
  bool fail_start = false;       // start() throws
  // Thrown, when set, by start(), load_url() and query_and_capture(): a
  // failure beneath the browser, in a library's words.
  std::exception_ptr start_fault, load_fault, query_fault;
  bool answer_at_once = true;    // a query posts its bundle at once
  std::string answer = "ok";     // the page script's answer to a query ("busy", "no_input", ...)
  int unloaded_queries = 0;      // so many queries first find no page (PortalNotLoaded), as a frame before its first load
  int loading_queries = 0;       // then so many answer "no_input", as a page still being built
  nlohmann::json pages = nlohmann::json::object();  // the pages of each bundle
  bool started = false, alive = false, visible = false, shut_down = false;
  QWidget* anchor = nullptr;
  std::vector<std::string> queries, urls;
  client::yibao::PageMessageHandler handler;

  // Posts a message as the page script would.
  void post(const nlohmann::json& message) {
    if (handler) handler(message);
  }
  // A bundle whose result page showed `id_card` ("": none).
  void post_bundle(const nlohmann::json& pages_of_bundle, const std::string& id_card) {
    post({{"type", "yibao_capture_bundle"}, {"reason", "query"}, {"pages", pages_of_bundle}, {"id_card", id_card}});
  }
};

class FakePortalBrowser : public client::yibao::PortalBrowser {
 public:
  explicit FakePortalBrowser(std::shared_ptr<FakePortalState> state) : s_(std::move(state)) {}
  void start(QWidget* anchor, unsigned long long) override {
    if (s_->fail_start) throw client::yibao::PortalError("内嵌宿主未运行");
    if (s_->start_fault) std::rethrow_exception(s_->start_fault);
    s_->started = s_->alive = s_->visible = true;
    s_->anchor = anchor;
  }
  bool alive() const override { return s_->alive; }
  void sync_bounds() override {}
  void set_visible(bool visible) override { s_->visible = visible; }
  void load_url(const QString& address) override {
    if (s_->load_fault) std::rethrow_exception(s_->load_fault);
    s_->urls.push_back(address.toStdString());
  }
  void enable_auto_capture(bool) override {}
  void set_web_message_handler(client::yibao::PageMessageHandler handler) override { s_->handler = std::move(handler); }
  nlohmann::json query_and_capture(const QString& id_card) override {
    s_->queries.push_back(id_card.toStdString());
    if (s_->query_fault) std::rethrow_exception(s_->query_fault);
    if (s_->unloaded_queries > 0) {
      --s_->unloaded_queries;
      throw client::yibao::PortalNotLoaded("页面尚未加载完成，请稍候再试");
    }
    if (s_->loading_queries > 0) {
      --s_->loading_queries;
      return {{"ok", true}, {"result", "no_input"}};
    }
    if (s_->answer_at_once && s_->answer == "ok") {
      s_->post({{"type", "yibao_auto_status"}, {"phase", "waiting"}, {"reason", "query"}});
      s_->post_bundle(s_->pages, id_card.toStdString());
      s_->post({{"type", "yibao_auto_status"}, {"phase", "done"}, {"tabs", 1}});
    }
    return {{"ok", true}, {"result", s_->answer}};
  }
  void shutdown() override {
    s_->alive = false;
    s_->shut_down = true;
  }

 private:
  std::shared_ptr<FakePortalState> s_;
};

}  // namespace helin::test
