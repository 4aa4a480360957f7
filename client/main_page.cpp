/*
 * Derives the signed-in user's flags from the login record and lays out an empty page stack that
 * fills the widget without margins. The flags are constant, so a change of rights needs a new
 * page.
 */
#include "client/main_page.h"

#include <QStackedWidget>
#include <QVBoxLayout>

namespace helin::client {

namespace {

std::string role_of(const Record& user) {
  const std::string role = text_at(user, "role");
  return role.empty() ? "staff" : role;
}

// The number 1, true and "1" count as set; "0" does not, nor does "", on which stod throws.
bool number_not_zero(const Record& value) {
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) {
    try {
      return std::stod(value.get<std::string>()) != 0;
    } catch (const std::exception&) {
      return false;
    }
  }
  return false;
}

}  // namespace

// Members initialise in declaration order, so user must stay declared before role, and role before
// can_write and is_admin.
MainPage::MainPage(QWidget* parent, Record user_record)
    : QWidget(parent),
      user(std::move(user_record)),
      role(role_of(user)),
      can_write(role != "viewer"),
      is_admin(role == "admin"),
      can_portal_finance(number_not_zero(user.value("is_reimburse_clerk", Record()))),
      has_portal_pin(truthy(user.value("has_portal_pin", Record()))),
      org(user.contains("_org") && user["_org"].is_object() ? user["_org"] : Record::object()) {
  setObjectName("MainPage");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  content_ = new QStackedWidget(this);
  content_->setObjectName("content");
  layout->addWidget(content_);
}

}  // namespace helin::client
