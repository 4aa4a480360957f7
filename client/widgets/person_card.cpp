#include "client/widgets/person_card.h"

#include <QApplication>
#include <QClipboard>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "client/net/worker.h"
#include "client/shell/message_box.h"
#include "client/app/style.h"
#include "client/shell/widget_kit.h"

namespace helin::client {

namespace {

const char* const FW_SPACE = "\u3000";  // the full-width space that joins a line's items

std::string trimmed_text(std::string s) {
  const auto b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::string field(const Record& r, const char* key) { return trimmed_text(text_at(r, key)); }

std::string join_nonempty(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& s : items) {
    if (s.empty()) continue;
    if (!out.empty()) out += FW_SPACE;
    out += s;
  }
  return out;
}

// A number in shortest form ("2.50" -> "2.5", "3.0" -> "3"); nullopt when no number.
std::optional<std::string> shortest_number(const Record& value) {
  double v = 0;
  if (value.is_number()) {
    v = value.get<double>();
  } else if (value.is_string()) {
    const std::string s = trimmed_text(value.get<std::string>());
    if (s.empty()) return std::nullopt;
    size_t used = 0;
    try {
      v = std::stod(s, &used);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    if (used != s.size()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!std::isfinite(v)) return std::nullopt;
  std::ostringstream out;
  out.precision(12);
  out << v;
  return out.str();
}

bool zero_or_empty(const Record& value) {
  if (value.is_null()) return true;
  const auto n = shortest_number(value);
  if (n) return *n == "0";
  return trimmed_text(text_of(value)).empty();
}

const Record& member(const Record& r, const char* key) {
  static const Record none;
  if (!r.is_object()) return none;
  const auto it = r.find(key);
  return it == r.end() ? none : *it;
}

bool present(const Record& r) { return r.is_object() && !r.empty(); }

// The current benefit of `type` (no end date), or null.
const Record* current_benefit(const Record& benefits, const std::string& type) {
  if (!benefits.is_array()) return nullptr;
  for (const Record& b : benefits)
    if (field(b, "benefit_type") == type && field(b, "end_date").empty()) return &b;
  return nullptr;
}

std::string amount_text(const Record& amount, const std::string& unit) {
  const auto n = shortest_number(amount);
  return (n ? *n : trimmed_text(text_of(amount))) + unit;
}

// "低保：" / "特困：" line: the first non-empty of `keys` on the current
// benefit, else on the dossier's row; the amount from the same source.
std::string allowance_line(const char* head, const Record* benefit, const Record& row,
                           const std::vector<const char*>& keys) {
  const Record& source = benefit ? *benefit : row;
  std::string what;
  for (const char* key : keys)
    if (what.empty()) what = field(source, key);
  if (what.empty()) what = "是";
  const Record& amount = member(source, benefit ? "amount" : "monthly_amount");
  const std::string unit = benefit && !field(*benefit, "unit").empty() ? field(*benefit, "unit") : "元/月";
  std::string line = std::string(head) + what;
  if (!zero_or_empty(amount)) line += FW_SPACE + amount_text(amount, unit);
  return line;
}

bool grade_12(const std::string& level) {
  for (const char* mark : {"一", "二", "1", "2", "Ⅰ", "Ⅱ"})
    if (level.find(mark) != std::string::npos) return true;
  return false;
}

// The digits an ID number has: the width a chip of an ID or phone number keeps.
constexpr int kNumberChipDigits = 18;

// The value of a number chip: never narrower than 18 digits at its own font
// (read when asked, so it follows the style's polish), nor than its text.
class NumberValueLabel : public QLabel {
 public:
  using QLabel::QLabel;
  QSize minimumSizeHint() const override {
    QSize s = QLabel::minimumSizeHint();
    const QMargins m = contentsMargins();
    s.setWidth(std::max(s.width(), fontMetrics().horizontalAdvance(QString(kNumberChipDigits, '0')) + m.left() +
                                       m.right() + 2 * margin()));
    return s;
  }
  QSize sizeHint() const override { return QLabel::sizeHint().expandedTo(minimumSizeHint()); }
};

// The chips of one of the card's rows: left to right, as many to a line as
// fit at their minimum widths, the rest on further lines; each line's
// spare width is shared out equally. A card of any width thus shows every
// chip's value whole, where one fixed row would squeeze an ID number to a
// dozen digits.
class ChipRowLayout : public QLayout {
 public:
  explicit ChipRowLayout(int spacing) {
    setSpacing(spacing);
    setContentsMargins(0, 0, 0, 0);
  }
  ~ChipRowLayout() override {
    while (QLayoutItem* item = ChipRowLayout::takeAt(0)) delete item;
  }
  void addItem(QLayoutItem* item) override { items_.push_back(item); }
  int count() const override { return static_cast<int>(items_.size()); }
  QLayoutItem* itemAt(int i) const override { return i >= 0 && i < count() ? items_[i] : nullptr; }
  QLayoutItem* takeAt(int i) override {
    if (i < 0 || i >= count()) return nullptr;
    QLayoutItem* item = items_[i];
    items_.erase(items_.begin() + i);
    return item;
  }
  Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
  QSize minimumSize() const override {
    int w = 0, h = 0;
    for (QLayoutItem* item : items_) {
      w = std::max(w, item->minimumSize().width());
      h = std::max(h, item->sizeHint().height());
    }
    // A card of fixed width wraps its rows at that width: each row asks
    // for every line it wraps to, or the card's column layout, which
    // hands out at least the minimum, lays the next row over the
    // wrapped chips.
    if (const int room = fixed_room(); room > 0) h = std::max(h, heightForWidth(room));
    return {w, h};
  }
  QSize sizeHint() const override {
    int w = 0, h = 0;
    for (QLayoutItem* item : items_) {
      w += item->minimumSize().width() + (w ? spacing() : 0);
      h = std::max(h, item->sizeHint().height());
    }
    // The card's preferred height is counted at its preferred width. Were
    // this row wider than the card of fixed width, that height would hold
    // fewer lines than the row wraps to; a card given it (a column aligned
    // to the top gives it) squeezes its tallest row, and the next row lies
    // over the wrapped chips.
    if (const int room = fixed_room(); room > 0) w = std::min(w, room);
    return {w, h};
  }
  void setGeometry(const QRect& rect) override {
    QLayout::setGeometry(rect);
    arrange(rect, true);
  }

 private:
  // The width the row has in a card of fixed width; 0 in any other.
  int fixed_room() const {
    const QWidget* card = parentWidget();
    if (!card || card->minimumWidth() != card->maximumWidth() || !card->layout()) return 0;
    const QMargins m = card->layout()->contentsMargins();
    return std::max(0, card->maximumWidth() - m.left() - m.right());
  }
  // Places the items in `rect` (when `apply`); answers the height taken.
  int arrange(const QRect& rect, bool apply) const {
    const int gap = spacing();
    int y = rect.y();
    std::size_t first = 0;
    while (first < items_.size()) {
      std::size_t end = first;
      int used = 0, line_h = 0;
      while (end < items_.size()) {
        const int w = items_[end]->minimumSize().width();
        if (end > first && used + gap + w > rect.width()) break;
        used += (end > first ? gap : 0) + w;
        line_h = std::max(line_h, items_[end]->sizeHint().height());
        ++end;
      }
      if (apply) {
        const int n = static_cast<int>(end - first);
        const int spare = std::max(0, rect.width() - used);
        int x = rect.x();
        for (std::size_t i = first; i < end; ++i) {
          const int k = static_cast<int>(i - first);
          const int w = items_[i]->minimumSize().width() + spare / n + (k < spare % n ? 1 : 0);
          items_[i]->setGeometry(QRect(x, y, std::min(w, rect.width()), line_h));
          x += w + gap;
        }
      }
      y += line_h + gap;
      first = end;
    }
    return items_.empty() ? 0 : y - gap - rect.y();
  }

  std::vector<QLayoutItem*> items_;
};

// A person card. One of fixed width asks, as its least height, for the
// height its rows take at that width: a window lower than the card gives it
// its least height (a window keeps to its content's minimum, not to its
// height for a width), which counted a wrapped line as one, and the card's
// layout then squeezed the first chip row, laying the relation row over the
// phone chip that row wraps onto a line of its own.
class PersonCardFrame : public QFrame {
 public:
  using QFrame::QFrame;
  QSize minimumSizeHint() const override {
    QSize s = QFrame::minimumSizeHint();
    if (minimumWidth() == maximumWidth() && layout() && layout()->hasHeightForWidth())
      s.setHeight(std::max(s.height(), heightForWidth(maximumWidth())));
    return s;
  }
};

// A chip that copies on a left click anywhere on it.
class CopyChip : public QFrame {
 public:
  CopyChip(QWidget* parent, QString value, QString label, QWidget* win)
      : QFrame(parent), value_(std::move(value)), label_(std::move(label)), win_(win) {}

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && !value_.isEmpty()) _copy_to_clipboard(value_, label_, win_);
    QFrame::mousePressEvent(e);
  }

 private:
  QString value_, label_;
  QPointer<QWidget> win_;
};

}  // namespace

// --- pure builders ---

QString copy_notice_text(const QString& text, const QString& field_name) {
  const QString shown = text.size() > 36 ? text.left(36) + "…" : text;
  return "已复制" + field_name + "：" + shown;
}

std::string _age_text(const std::string& birth_date, const std::string& id_card, const id_card_util::Date& today) {
  const std::string birth = trimmed_text(birth_date);
  if (!birth.empty()) {
    if (const auto d = id_card_util::parse_iso_date(birth.substr(0, 10))) {
      const int age = id_card_util::whole_years(*d, today);
      return age < 0 ? "" : std::to_string(age) + "岁";
    }
  }
  if (const auto age = id_card_util::age_from_id_card(id_card, today)) return std::to_string(*age) + "岁";
  return "";
}

std::string gender_text(const Record& m) {
  const std::string g = field(m, "gender");
  if (g == "男" || g == "女") return g;
  const std::string derived = id_card_util::gender_from_id_card(field(m, "id_card"));
  return derived.empty() ? "-" : derived;
}

std::string land_text(const Record& value) {
  if (zero_or_empty(value)) return "0 亩";
  const auto n = shortest_number(value);
  return n ? *n + " 亩" : trimmed_text(text_of(value));
}

std::vector<std::string> identity_lines(const Record& m, const Record& extras) {
  std::vector<std::string> lines;
  const Record& specials = member(extras, "specials");
  const Record& benefits = member(extras, "benefits");
  if (const Record& v = member(specials, "veteran"); present(v)) {
    std::string status = field(v, "service_status");
    lines.push_back("军人：" + join_nonempty({status.empty() ? "退役军人" : status, field(v, "military_type"),
                                               field(v, "rank_title")}));
  }
  if (const Record& p = member(specials, "party_member"); present(p))
    lines.push_back("党员：" + join_nonempty({field(p, "party_status"), field(p, "party_branch"), field(p, "duty")}));
  const Record* dibao = current_benefit(benefits, "dibao");
  if (dibao || present(member(extras, "dibao")))
    lines.push_back(allowance_line("低保：", dibao, member(extras, "dibao"), {"category", "benefit_label"}));
  const Record* tekun = current_benefit(benefits, "tekun");
  if (tekun || present(member(extras, "tekun")))
    lines.push_back(allowance_line("特困：", tekun, member(extras, "tekun"), {"support_type", "category", "benefit_label"}));
  const Record& disabled = member(specials, "disabled");
  if (present(disabled) || field(m, "special_tags").find("残疾") != std::string::npos) {
    const std::string kind = field(disabled, "disability_type"), level = field(disabled, "disability_level");
    std::string line = "残疾：" + (kind.empty() && level.empty() ? std::string("残疾") : join_nonempty({kind, level}));
    if (!field(disabled, "certificate_no").empty()) line += FW_SPACE + std::string("证号 ") + field(disabled, "certificate_no");
    lines.push_back(line);
    if (grade_12(level)) {
      std::vector<std::string> subsidies;
      auto subsidy = [&](const char* title, const char* type, const char* row_key) {
        const Record* b = current_benefit(benefits, type);
        const Record amount = b ? member(*b, "amount") : member(disabled, row_key);
        if (!b && zero_or_empty(amount)) return;
        const auto n = shortest_number(amount);
        subsidies.push_back(std::string(title) + (n ? *n : std::string("0")) + " 元/月");
      };
      subsidy("护理补贴 ", "disabled_nursing", "nursing_amount");
      subsidy("生活补贴 ", "disabled_living", "living_amount");
      if (!subsidies.empty()) lines.push_back(join_nonempty(subsidies));
    }
  }
  int others = 0;
  if (benefits.is_array()) {
    for (const Record& b : benefits) {
      const std::string type = field(b, "benefit_type");
      if (!field(b, "end_date").empty() || type == "dibao" || type == "tekun" || type == "disabled_nursing" ||
          type == "disabled_living")
        continue;
      if (others++ == 8) break;
      std::string line = field(b, "benefit_label").empty() ? type : field(b, "benefit_label");
      if (!field(b, "category").empty()) line += " / " + field(b, "category");
      if (!zero_or_empty(member(b, "amount")) || !field(b, "amount").empty())
        line += " / " + amount_text(member(b, "amount"), field(b, "unit"));
      lines.push_back(line);
    }
  }
  return lines;
}

std::vector<std::string> status_lines(const Record& m, bool deceased) {
  std::vector<std::string> lines;
  std::string birth = field(m, "birth_date");
  if (birth.empty()) {
    if (const auto d = id_card_util::birth_date_from_id_card(field(m, "id_card"))) birth = id_card_util::format_date(*d);
  }
  const std::string life = field(m, "life_status");
  lines.push_back("出生 " + (birth.empty() ? std::string("-") : birth) + FW_SPACE + FW_SPACE + "状态 " +
                  (life.empty() ? std::string("在世") : life));
  const std::string tags = field(m, "special_tags");
  if (!tags.empty() && tags != "无") lines.push_back("专项 " + tags);
  if (deceased) {
    const std::string date = field(m, "death_date"), cause = field(m, "death_cause");
    lines.push_back("去世日 " + (date.empty() ? std::string("-") : date) + FW_SPACE + "原因 " +
                    (cause.empty() ? std::string("-") : cause));
  }
  if (!field(m, "remark").empty()) lines.push_back("备注 " + field(m, "remark"));
  return lines;
}

// --- widgets ---

void _copy_to_clipboard(const QString& text, const QString& field_name, QWidget* host) {
  if (text.isEmpty() || text == "-" || text == "无") return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) {
    show_error(host, "复制失败", "无法访问剪贴板");
    return;
  }
  clipboard->setText(text);
  QWidget* where = host ? host->window() : QApplication::activeWindow();
  if (!where) return;
  auto* notice = plain_label(where, copy_notice_text(text, field_name), _font(12), "white");
  notice->setObjectName("CopyNotice");
  notice->adjustSize();
  notice->move((where->width() - notice->width()) / 2, std::max(0, where->height() - notice->height() - 48));
  notice->show();
  notice->raise();
  defer_guarded(notice, 1400, [notice] { notice->deleteLater(); });
}

namespace {

// A copy chip; one of a `number` (an ID or phone number) keeps the width of
// 18 digits for its value.
QFrame* copy_chip(QWidget* parent, const QString& label, const QString& value, QWidget* win, bool number) {
  const QString shown = value.trimmed();
  auto* chip = new CopyChip(parent, shown, label, win);
  chip->setObjectName("CopyChip");
  auto* box = new QVBoxLayout(chip);
  box->setContentsMargins(8, 4, 8, 4);
  box->setSpacing(1);
  box->addWidget(plain_label(chip, label, _font(11), "muted"));
  QLabel* v = number ? new NumberValueLabel(chip) : new QLabel(chip);
  v->setTextFormat(Qt::PlainText);
  v->setFont(_font(12, "bold"));
  v->setText(shown.isEmpty() ? "-" : shown);
  v->setProperty("tone", shown.isEmpty() ? "muted" : "accent");
  if (!shown.isEmpty()) {
    v->setObjectName("CopyValue");
    chip->setCursor(Qt::PointingHandCursor);
  }
  box->addWidget(v);
  return chip;
}

}  // namespace

QFrame* _copyable_field(QWidget* parent, const QString& label, const QString& value, QWidget* win) {
  return copy_chip(parent, label, value, win, false);
}

namespace {

// What the steps of one person card share.
struct PersonCardParts {
  const PersonCardArgs& a;
  QFrame* card;
  QVBoxLayout* box;
  bool deceased;
  bool head;
};

// The title ("【当前】人员信息", "已故") and the head's badge.
void person_card_header(const PersonCardParts& p) {
  auto* header = new QHBoxLayout();
  QString title = QString(p.a.focus ? "【当前】" : "") + "人员信息";
  if (p.deceased) title += QString::fromUtf8(FW_SPACE) + "已故";
  header->addWidget(plain_label(p.card, title, _font(12, "bold"), p.deceased ? "danger" : "ink2"));
  header->addStretch(1);
  if (p.head && !p.deceased) {
    auto* badge = new QLabel("户主", p.card);
    badge->setTextFormat(Qt::PlainText);
    badge->setFont(_font(11, "bold"));
    badge->setObjectName("HeadBadge");
    badge->setAlignment(Qt::AlignCenter);
    badge->setFixedSize(40, 20);
    header->addWidget(badge);
  }
  p.box->addLayout(header);
}

// The rows of copy chips: name, ID and phone; relation, gender, age (and the
// head's land); account and number; ethnicity, education, identity; work.
void person_card_chips(const PersonCardParts& p) {
  const Record& m = p.a.m;
  auto chip_row = [&](const std::vector<std::pair<QString, std::string>>& chips) {
    auto* row = new ChipRowLayout(6);
    for (const auto& [label, value] : chips)
      row->addWidget(copy_chip(p.card, label, QString::fromStdString(value), p.a.win, label == "身份证" || label == "电话"));
    p.box->addLayout(row);
  };
  chip_row({{"姓名", field(m, "name")}, {"身份证", field(m, "id_card")}, {"电话", field(m, "phone")}});
  const std::string age = _age_text(field(m, "birth_date"), field(m, "id_card"));
  std::vector<std::pair<QString, std::string>> second = {
      {"户主关系", field(m, "relation").empty() ? "-" : field(m, "relation")},
      {"性别", gender_text(m)},
      {"年龄", age.empty() ? "-" : age}};
  if (p.head) {
    const Record& land =
        member(p.a.extras, "land_area").is_null() ? member(m, "land_area") : member(p.a.extras, "land_area");
    second.emplace_back("户主耕地", land_text(land));
  }
  chip_row(second);
  const std::string account = p.a.card_no.empty() ? field(m, "card_no") : p.a.card_no;
  std::vector<std::pair<QString, std::string>> third;
  if (!account.empty()) third.emplace_back("银行账号", account);
  third.emplace_back("编号", field(m, "id"));
  chip_row(third);
  chip_row({{"民族", field(m, "ethnicity")}, {"学历", field(m, "education")}, {"身份", field(m, "identity_info")}});
  if (!field(m, "work_info").empty()) chip_row({{"务工信息", field(m, "work_info")}});
}

// "身份与待遇" and its lines (the focus card, or one with extras), then the
// status lines, each wrapped to the card.
void person_card_lines(const PersonCardParts& p) {
  const int wrap = std::max(160, (p.a.width > 0 ? p.a.width : 300) - 36);
  auto add_line = [&](const std::string& line, const char* tone) {
    auto* l = plain_label(p.card, QString::fromStdString(line), _font(12), tone);
    wrap_label_to_layout(l, wrap);
    p.box->addWidget(l);
  };
  if (p.a.focus || present(p.a.extras)) {
    const auto lines = identity_lines(p.a.m, p.a.extras);
    if (!lines.empty()) {
      p.box->addWidget(plain_label(p.card, "身份与待遇", _font(12, "bold"), "ink2"));
      for (const std::string& line : lines) add_line(line, "ink");
    }
  }
  for (const std::string& line : status_lines(p.a.m, p.deceased)) add_line(line, "ink2");
}

// The buttons whose action is set: "查看卡片" and "医保结果" at the left;
// for writers "撤销去世" (deceased), else "党支部" (the focus card of a
// party member) and "编辑" at the right.
void person_card_buttons(const PersonCardParts& p, const CardActions& actions) {
  const Record& m = p.a.m;
  QFrame* card = p.card;
  const std::int64_t rid = m.value("id", Record()).is_number_integer() ? m["id"].get<std::int64_t>() : 0;
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(6);
  QPointer<QWidget> win_ptr = p.a.win;
  if (!p.a.focus && actions.open_card) {
    auto* b = bar_button(card, "查看卡片", BarSize(80, 28).text(11), "accent");
    QObject::connect(b, &QPushButton::clicked, card, [open = actions.open_card, rid, win_ptr] { open(rid, win_ptr); });
    buttons->addWidget(b);
  }
  if (actions.yibao_enabled && actions.yibao_detail && !field(m, "id_card").empty()) {
    auto* b = bar_button(card, "医保结果", BarSize(80, 28).text(11), "light");
    QObject::connect(b, &QPushButton::clicked, card,
                     [f = actions.yibao_detail, id = field(m, "id_card"), name = field(m, "name")] { f(id, name); });
    buttons->addWidget(b);
  }
  buttons->addStretch(1);
  if (actions.can_write) {
    const std::int64_t hid = p.a.hid;
    if (p.deceased) {
      if (actions.revive) {
        auto* b = bar_button(card, "撤销去世", BarSize(80, 28).text(11), "light");
        QObject::connect(b, &QPushButton::clicked, card, [f = actions.revive, rid, hid, b] { f(rid, hid, b); });
        buttons->addWidget(b);
      }
    } else {
      const std::string party_status = field(member(member(p.a.extras, "specials"), "party_member"), "party_status");
      const bool party = party_status == "正式党员" || party_status == "预备党员" || party_status == "正式" ||
                         party_status == "预备";
      if (p.a.focus && party && actions.bind_party) {
        auto* b = bar_button(card, "党支部", BarSize(72, 28).text(11), "ink");
        QObject::connect(b, &QPushButton::clicked, card,
                         [f = actions.bind_party, rid, m, extras = p.a.extras, win_ptr] { f(rid, m, extras, win_ptr); });
        buttons->addWidget(b);
      }
      if (actions.edit) {
        auto* b = bar_button(card, "编辑", BarSize(56, 28).text(11), "light");
        QObject::connect(b, &QPushButton::clicked, card, [f = actions.edit, rid, hid, win_ptr] { f(rid, hid, win_ptr); });
        buttons->addWidget(b);
      }
    }
  }
  p.box->addLayout(buttons);
}

}  // namespace

QFrame* _make_person_card(QWidget* parent, const PersonCardArgs& a, const CardActions& actions) {
  const Record& m = a.m;
  const bool deceased = a.deceased || field(m, "life_status") == "去世";
  const bool head = field(m, "relation") == "户主";
  // The card's look, first match (the sheet holds the colours of each).
  const char* look = deceased ? "deceased" : a.focus && head ? "focus_head" : a.focus ? "focus" : head ? "head" : "member";

  auto* card = new PersonCardFrame(parent);
  card->setObjectName("PersonCard");
  card->setProperty("look", look);
  if (a.width > 0) card->setFixedWidth(a.width);
  auto* box = new QVBoxLayout(card);
  box->setContentsMargins(12, 10, 12, 10);
  box->setSpacing(6);

  const PersonCardParts parts{a, card, box, deceased, head};
  person_card_header(parts);
  person_card_chips(parts);
  person_card_lines(parts);
  person_card_buttons(parts, actions);

  if (a.pack && parent) {
    if (auto* host_box = qobject_cast<QBoxLayout*>(parent->layout())) {
      host_box->setContentsMargins(4, 4, 4, 4);
      host_box->addWidget(card, 0, Qt::AlignLeft | Qt::AlignTop);
    }
  }
  return card;
}

// --- card grid ---

PersonCardGrid::PersonCardGrid(QWidget* parent, std::vector<Record> people, std::int64_t hid, QWidget* win,
                               std::int64_t focus_rid, bool deceased, const CardActions& actions, int card_w,
                               int max_cols, int min_card_w, int max_card_w)
    : QWidget(parent),
      people_(std::move(people)),
      hid_(hid),
      focus_rid_(focus_rid),
      win_(win),
      deceased_(deceased),
      actions_(actions),
      card_w_(card_w),
      max_cols_(max_cols),
      min_card_w_(min_card_w),
      max_card_w_(max_card_w) {
  setObjectName("PersonCardGrid");
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(4);
  grid->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  arrange_timer_.setSingleShot(true);
  arrange_timer_.setInterval(120);
  connect(&arrange_timer_, &QTimer::timeout, this, &PersonCardGrid::arrange);
  defer_guarded(this, 1, [this] { make_next_cards(); });
}

void PersonCardGrid::make_next_cards() {
  for (int n = 0; n < 5 && cards_.size() < people_.size(); ++n) {
    const Record& p = people_[cards_.size()];
    PersonCardArgs args;
    args.m = p;
    args.hid = hid_;
    args.focus = p.value("id", Record()).is_number_integer() && p["id"].get<std::int64_t>() == focus_rid_;
    args.deceased = deceased_;
    args.win = win_;
    args.pack = false;
    args.width = card_w_;
    QFrame* card = _make_person_card(this, args, actions_);
    card->hide();
    cards_.push_back(card);
  }
  if (cards_.size() < people_.size()) {
    defer_guarded(this, 1, [this] { make_next_cards(); });
    return;
  }
  arrange();
  emit completed();
}

void PersonCardGrid::arrange() {
  if (arranging_ || cards_.empty()) return;
  int w = width();
  if (w < 60) {
    const QWidget* top = window();
    w = top ? std::max(top->width() - 80, min_card_w_) : 900;
  }
  if (w < 60) return;
  arranging_ = true;
  const GridShape shape = person_grid_shape(w, min_card_w_, max_card_w_, max_cols_);
  if (shape.columns == columns_ && std::abs(shape.card_width - card_width_) <= 8) {
    arranging_ = false;
    return;
  }
  columns_ = shape.columns;
  card_width_ = shape.card_width;
  auto* grid = static_cast<QGridLayout*>(layout());
  for (QFrame* c : cards_) grid->removeWidget(c);
  for (int i = 0; i < static_cast<int>(cards_.size()); ++i) {
    cards_[i]->setFixedWidth(card_width_);
    grid->addWidget(cards_[i], i / columns_, i % columns_, Qt::AlignLeft | Qt::AlignTop);
    cards_[i]->show();
  }
  for (int c = 0; c < columns_; ++c) grid->setColumnStretch(c, 1);
  arranging_ = false;
}

void PersonCardGrid::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  arrange_timer_.start();  // restarting cancels the pending arrangement
}

PersonCardGrid* _render_person_card_grid(QWidget* parent, std::vector<Record> people, std::int64_t hid,
                                         QWidget* win, std::int64_t focus_rid, bool deceased,
                                         const CardActions& actions, int card_w, int max_cols, int min_card_w,
                                         int max_card_w) {
  if (people.empty()) return nullptr;
  return new PersonCardGrid(parent, std::move(people), hid, win, focus_rid, deceased, actions, card_w, max_cols,
                            min_card_w, max_card_w);
}

}  // namespace helin::client
