/*
 * Turns record values into trimmed text and whole-number ids, and appends headings and wrapped
 * lines to a window's body. The add functions place their label through stack_layout(parent), so
 * the order of calls is the order on screen.
 */
#include "client/widgets/window_parts.h"

#include <QLabel>
#include <QVBoxLayout>

#include "client/app/style.h"
#include "client/shell/widget_kit.h"
#include "common/text.h"

namespace helin::client {

std::string record_text(const Record& r, const char* key) { return trim_line_blanks(text_at(r, key)); }

std::string or_dash(const std::string& s, const char* dash) { return s.empty() ? dash : s; }

std::int64_t record_id(const Record& r, const char* key) {
  if (!r.is_object()) return 0;
  const auto it = r.find(key);
  if (it == r.end()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) return static_cast<std::int64_t>(it->get<double>());
  if (!it->is_string()) return 0;
  const std::string s = trim_line_blanks(it->get<std::string>());
  // Eighteen digits always fit in 64 bits, so stoll cannot throw; nineteen might not. A sign or a
  // decimal point also gives 0, so the text "-5" is no id.
  if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos) return 0;
  return std::stoll(s);
}

std::string join_text(const std::vector<std::string>& parts, const char* sep) {
  std::string out;
  // The separator precedes every part but the first: "a", "" and "b" with "/" give "a//b".
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? sep : "") + parts[i];
  return out;
}

void add_section(QWidget* parent, const QString& text) {
  auto* label = plain_label(parent, text, _font(14, "bold"), "accent");
  label->setContentsMargins(10, 12, 10, 4);
  stack_layout(parent)->addWidget(label);
}

QLabel* add_line(QWidget* parent, const std::string& text, int wrap) {
  auto* label = plain_label(parent, QString::fromStdString(text), _font(12), "ink");
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  label->setContentsMargins(10, 2, 10, 2);
  wrap_label_to_layout(label, wrap);
  stack_layout(parent)->addWidget(label);
  return label;
}

}  // namespace helin::client
