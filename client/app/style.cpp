#include "client/app/style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QStyleFactory>
#include <QStyledItemDelegate>
#include <QTreeView>

namespace helin::client {

Palette C;

QColor color(const char* role) {
  const auto it = C.find(role);
  return it == C.end() ? QColor(Qt::black) : QColor(QString::fromStdString(it->second));
}

QString css(const char* role) { return color(role).name(QColor::HexRgb).toUpper(); }

QFont _font(int size, const char* weight) {
  QFont f(FONT_UI);
  f.setPointSize(size);
  f.setBold(QString(weight) == "bold");
  return f;
}

QFont _display(int size, const char* weight) {
  QFont f = _font(size, weight);
  if (QFontDatabase::hasFamily(FONT_DISPLAY)) f.setFamily(FONT_DISPLAY);
  return f;
}

void install_font_fallbacks() {
  const QStringList cjk = {"Noto Sans CJK SC", "Source Han Sans SC", "WenQuanYi Micro Hei", "Noto Sans"};
  QFont::insertSubstitutions(FONT_UI, cjk);
  QFont::insertSubstitutions(FONT_DISPLAY, cjk);
}

QString app_style_sheet() {
  // Property selectors keep each rule to the widgets that ask for it, so a
  // page's own widgets are never restyled by accident.
  return QString(R"(
QWidget#HelinWindow, QWidget#HelinContainer { background: %1; }
QLabel { color: %2; }
QLineEdit { background: #FFFFFF; color: %2; border: 1px solid %3; border-radius: 12px; padding: 0 12px; }
QLineEdit:read-only { background: %9; }
QLineEdit:focus { border: 1px solid %4; }
QPushButton[helinKind="primary"] { background: %4; color: #FFFFFF; border: none; border-radius: 12px; }
QPushButton[helinKind="primary"]:hover { background: %5; }
QPushButton[helinKind="primary"]:disabled { background: %6; color: #FFFFFF; }
QPushButton[helinKind="light"] { background: %7; color: %2; border: none; border-radius: 8px; }
QPushButton[helinKind="light"]:hover { background: #C9E2DB; }
QTreeView[helinTable="true"] { background: %8; color: %2; border: none; }
QTreeView[helinTable="true"]::item:selected { background: %4; color: #FFFFFF; }
QTreeView[helinTable="true"] QHeaderView::section {
  background: %10; color: %11; border: none; padding: 12px 10px; font-weight: bold; }
QTreeView[helinTable="true"] QHeaderView::section:hover { background: %7; }
)")
      .arg(css("bg"), css("ink"), css("line"), css("accent"), css("accent_hover"), css("muted"),
           css("accent_soft"), css("panel"), css("stat"), css("topbar"), css("ink2"));
}

void style_treeview(QApplication& app) {
  if (QStyle* fusion = QStyleFactory::create("Fusion")) app.setStyle(fusion);
  QPalette p;
  p.setColor(QPalette::Window, color("bg"));
  p.setColor(QPalette::WindowText, color("ink"));
  p.setColor(QPalette::Base, color("panel"));
  p.setColor(QPalette::AlternateBase, color("stat"));
  p.setColor(QPalette::Text, color("ink"));
  p.setColor(QPalette::PlaceholderText, color("muted"));
  p.setColor(QPalette::Button, color("panel"));
  p.setColor(QPalette::ButtonText, color("ink"));
  p.setColor(QPalette::Highlight, color("accent"));
  p.setColor(QPalette::HighlightedText, QColor("#FFFFFF"));
  p.setColor(QPalette::ToolTipBase, color("panel"));
  p.setColor(QPalette::ToolTipText, color("ink"));
  p.setColor(QPalette::Link, color("accent"));
  app.setPalette(p);
  app.setFont(_font());
  app.setStyleSheet(app_style_sheet());
}

namespace {

// Fixes the row height: style-sheet heights are not honoured by every item
// view, a delegate's size hint is.
class RowHeightDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QSize s = QStyledItemDelegate::sizeHint(option, index);
    s.setHeight(36);
    return s;
  }
};

}  // namespace

void use_table_style(QTreeView* view) {
  view->setProperty("helinTable", true);
  view->setObjectName(view->objectName().isEmpty() ? "Helin.Treeview" : view->objectName());
  view->setFont(_font(10));
  view->setUniformRowHeights(true);
  view->setRootIsDecorated(false);
  view->setAlternatingRowColors(false);
  view->setFrameShape(QFrame::NoFrame);
  view->setItemDelegate(new RowHeightDelegate(view));
  view->header()->setFont(_font(10, "bold"));
  view->header()->setHighlightSections(false);
  // Re-polish so the property selector applies to a view made before the call.
  view->style()->unpolish(view);
  view->style()->polish(view);
}

QLabel* plain_label(QWidget* parent, const QString& text, const QFont& font, const QString& color_css) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setFont(font);
  label->setStyleSheet(QString("color: %1; background: transparent; border: none;").arg(color_css));
  return label;
}

}  // namespace helin::client
