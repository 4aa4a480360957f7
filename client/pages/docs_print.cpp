#include "client/pages/docs_print.h"

#include <QByteArray>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QImage>
#include <QMarginsF>
#include <QPageSize>
#include <QPainter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryFile>
#include <QUrl>
#include <QVBoxLayout>

#ifdef HELIN_HAVE_WEBENGINE
#include <QWebEnginePage>
#include <QWebEngineView>
#endif
#ifdef HELIN_HAVE_QTPDF
#include <QPdfDocument>
#endif

#include <algorithm>
#include <cmath>
#include <optional>

#include "client/shell/message_box.h"
#include "common/platform/temp_files.h"

namespace helin::client {

namespace {

// A style value as a number: nullopt for one that cannot be converted;
// 0 for absent, null, empty text or 0 (the caller's "take the default").
std::optional<double> style_number(const Record& style, const char* key) {
  if (!style.is_object() || !style.contains(key)) return 0.0;
  const Record& v = style[key];
  if (v.is_null()) return 0.0;
  if (v.is_number()) {
    const double d = v.get<double>();
    return std::isfinite(d) ? std::optional<double>(d) : std::nullopt;
  }
  if (!v.is_string()) return std::nullopt;
  const QString text = QString::fromStdString(v.get<std::string>()).trimmed();
  if (text.isEmpty()) return 0.0;
  bool ok = false;
  const double d = text.toDouble(&ok);
  if (!ok || !std::isfinite(d)) return std::nullopt;
  return d;
}

QString text_value(const Record& r, const char* key) { return QString::fromStdString(text_at(r, key)).trimmed(); }

// The escaped text with each line feed a line break.
QString html_lines(const QString& text) {
  QString t = text;
  t.replace("\r\n", "\n");
  return html_escape(t).replace("\n", "<br>");
}

QString page_head(const QString& title, const PrintStyle& st) {
  return QString(
             "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"UTF-8\"><title>%1</title>\n<style>\n"
             "@page { size: A4; margin: %2mm; }\n"
             "body { font-family: \"Songti SC\", \"SimSun\", \"Noto Serif SC\", serif; color: #1a2e24;"
             " margin: 0; padding: 24px; }\n"
             ".toolbar { text-align: center; margin: 12px; }\n"
             "@media print { .toolbar { display: none; } body { padding: 0; } }\n"
             ".village { text-align: center; font-size: 18px; font-weight: 700; margin-bottom: 8px; }\n"
             ".docno { text-align: center; color: #617068; margin-bottom: 18px; }\n"
             ".meta { text-align: center; color: #617068; margin-bottom: 18px; }\n"
             ".title { text-align: center; font-size: %3px; letter-spacing: 0.12em; margin-bottom: 28px; }\n"
             ".body { font-size: %4px; line-height: %5; text-align: justify; min-height: 360px;"
             " white-space: pre-wrap; }\n"
             ".footer { position: relative; text-align: right; margin-top: 48px; line-height: 1.8;"
             " font-size: %4px; min-height: 140px; }\n"
             ".seal { position: absolute; right: 10px; bottom: 0; width: 140px; height: 140px;"
             " object-fit: contain; opacity: 0.92; mix-blend-mode: multiply; }\n"
             "</style></head><body>\n")
      .arg(title)
      .arg(st.margin_mm)
      .arg(st.title_size)
      .arg(st.font_size)
      .arg(QString::number(st.line_height));
}

}  // namespace

QString html_escape(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

PrintStyle print_style_of(const Record& style) {
  const PrintStyle defaults;
  const auto font = style_number(style, "font_size"), title = style_number(style, "title_size"),
             line = style_number(style, "line_height"), margin = style_number(style, "margin_mm");
  if (!font || !title || !line || !margin) return defaults;
  auto whole = [](double v, int fallback) {
    const double cut = std::trunc(v);
    return cut == 0 || std::fabs(cut) > 1e6 ? fallback : static_cast<int>(cut);
  };
  PrintStyle st;
  st.font_size = whole(*font, defaults.font_size);
  st.title_size = whole(*title, defaults.title_size);
  st.line_height = *line == 0 ? defaults.line_height : *line;
  st.margin_mm = whole(*margin, defaults.margin_mm);
  return st;
}

bool seal_url_ok(const std::string& url) {
  static const QRegularExpression form("^data:image/(png|jpeg|gif|webp);base64,[A-Za-z0-9+/=]+$");
  return form.match(QString::fromStdString(url)).hasMatch();
}

QString line_height_text(double value) {
  QString t = QString::number(value, 'g', 10);
  if (!t.contains('.') && !t.contains('e')) t += ".0";
  return t;
}

std::string preview_file_key(const std::string& key) {
  std::string out;
  for (char c : key)
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-') out += c;
  return out.empty() ? "x" : out;
}

std::string doc_print_page(const Record& detail) {
  QString village = text_value(detail, "village_name");
  if (village.isEmpty()) village = "村（社区）";
  QString title = text_value(detail, "title");
  if (title.isEmpty()) title = "文书";
  const QString number = text_value(detail, "doc_no"), date = text_value(detail, "doc_date");
  const QString body = QString::fromStdString(text_at(detail, "body_text"));
  std::string seal;
  if (detail.contains("seal") && detail["seal"].is_object()) {
    const Record& s = detail["seal"];
    if (truthy(s.value("enabled", Record(false))) && truthy(s.value("has_seal", Record(false))))
      seal = text_at(s, "data_url");
    if (!seal_url_ok(seal)) seal.clear();
  }
  const PrintStyle st = print_style_of(detail.contains("style") ? detail["style"] : Record());
  const QString v = html_escape(village);
  QString html = page_head(html_escape(title), st);
  html += "<div class=\"toolbar\"><button onclick=\"window.print()\">打印</button></div>\n";
  html += "<div class=\"village\">" + v + "</div>\n";
  if (!number.isEmpty()) html += "<div class=\"docno\">文号：" + html_escape(number) + "</div>\n";
  html += "<div class=\"title\">" + html_escape(title) + "</div>\n";
  html += "<div class=\"body\">" + html_lines(body) + "</div>\n";
  html += "<div class=\"footer\"><div>" + v + "</div><div>" + html_escape(date) + "</div>";
  if (!seal.empty()) html += "<img class=\"seal\" src=\"" + QString::fromStdString(seal) + "\" alt=\"公章\">";
  html += "</div>\n";
  html += "<script>window.addEventListener('load', function () { setTimeout(function () { window.print(); }, 200); });"
          "</script>\n</body></html>\n";
  return html.toStdString();
}

std::string template_preview_page(const Record& tpl, const PrintStyle& st) {
  QString title = text_value(tpl, "title");
  if (title.isEmpty()) title = "文书预览";
  const QString body = QString::fromStdString(text_at(tpl, "body"));
  QString html = page_head("预览 · " + html_escape(title), st);
  html += "<div class=\"toolbar\"><button onclick=\"window.print()\">打印预览</button></div>\n";
  html += "<div class=\"meta\">" +
          html_escape(QString("样式预览（字号 %1 / 标题 %2 / 行距 %3 / 边距 %4mm）")
                          .arg(st.font_size)
                          .arg(st.title_size)
                          .arg(line_height_text(st.line_height))
                          .arg(st.margin_mm)) +
          "</div>\n";
  html += "<div class=\"title\">" + html_escape(title) + "</div>\n";
  html += "<div class=\"body\">" + html_lines(body) + "</div>\n</body></html>\n";
  return html.toStdString();
}

QPageLayout print_page_layout(int margin_mm) {
  const double m = std::clamp(margin_mm, 0, 100);
  return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(m, m, m, m), QPageLayout::Millimeter);
}

std::filesystem::path write_print_page(const std::string& name, const std::string& html) {
  const std::filesystem::path target = platform::private_temp_dir() / name;
  platform::replace_file(target, html);
  return target;
}

// ---- the print window ----

PrintWindow::PrinterChoice& PrintWindow::printer_choice() {
  static PrinterChoice choice;
  return choice;
}

namespace {

// Puts the engine's PDF of a page on `printer`: a PDF file chosen in the
// print dialog gets the engine's PDF as it is, its text a text layer; a
// paper printer each of its pages as a picture over the whole sheet (the
// PDF's pages already hold the page margin). The engine's own print onto a
// QPrinter painted its page pictures from the printer's margin on, a
// sheet's width to the right of it: the footer's village name and date were
// cut at the right edge, and a PDF so printed was a picture without text.
bool put_pdf_on_printer(QPrinter& printer, const QByteArray& pdf) {
  if (pdf.isEmpty()) return false;
  if (printer.outputFormat() == QPrinter::PdfFormat && !printer.outputFileName().isEmpty()) {
    QSaveFile out(printer.outputFileName());
    return out.open(QIODevice::WriteOnly) && out.write(pdf) == pdf.size() && out.commit();
  }
#ifdef HELIN_HAVE_QTPDF
  // Read back from a private file: a document read from a file is whole
  // when load answers.
  QTemporaryFile file(QString::fromStdString((platform::private_temp_dir() / "helin_print_XXXXXX.pdf").string()));
  if (!file.open() || file.write(pdf) != pdf.size() || !file.flush()) return false;
  QPdfDocument doc;
  if (doc.load(file.fileName()) != QPdfDocument::Error::None || doc.pageCount() == 0) return false;
  printer.setFullPage(true);
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  // Pictures of at most 300 dpi: a sheet at the printer's 1200 took half a
  // gigabyte, and no printed line is finer.
  const int dpi = std::min(printer.resolution(), 300);
  const QRectF sheet = printer.pageLayout().fullRectPixels(printer.resolution());
  for (int i = 0; i < doc.pageCount(); ++i) {
    if (i > 0 && !printer.newPage()) return false;
    const QSizeF points = doc.pagePointSize(i);
    const QImage image = doc.render(i, QSize(qRound(points.width() * dpi / 72.0), qRound(points.height() * dpi / 72.0)));
    if (image.isNull()) return false;
    painter.drawImage(QRectF(QPointF(0, 0), sheet.size()), image);
  }
  return painter.end();
#else
  return false;
#endif
}

}  // namespace

PrintWindow::PrintWindow(QWidget* owner, const std::filesystem::path& page, int margin_mm)
    : QWidget(owner, Qt::Window), margin_mm_(margin_mm) {
  setObjectName("PrintWindow");
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle("打印");
  resize(900, 760);
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
#ifdef HELIN_HAVE_WEBENGINE
  view_ = new QWebEngineView(this);
  connect(view_, &QWebEngineView::titleChanged, this, [this](const QString& t) {
    if (!t.isEmpty()) setWindowTitle(t);
  });
  connect(view_, &QWebEngineView::loadFinished, this, &PrintWindow::loaded);
  // The page's "打印" and its automatic print 200 ms after loading.
  connect(view_, &QWebEngineView::printRequested, this, &PrintWindow::print_page);
  box->addWidget(view_, 1);
  view_->load(QUrl::fromLocalFile(QString::fromStdString(page.string())));
#else
  (void)page;
#endif
}

PrintWindow::~PrintWindow() {
#ifdef HELIN_HAVE_WEBENGINE
  // The engine makes the page's PDF on its own time and hands it to the
  // print's callback, which holds the printer. A window whose owner goes
  // before then leaves its view behind, hidden, to finish the print; the
  // callback deletes it.
  if (printing_ && view_) view_->setParent(nullptr);
#endif
}

void PrintWindow::closeEvent(QCloseEvent* event) {
  // Closed while the engine prints: hidden now, deleted once the print has ended.
  if (printing_) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    delete_when_printed_ = true;
  }
  QWidget::closeEvent(event);
}

void PrintWindow::print_page() {
  if (printing_) return;  // one print at a time
  printer_ = std::make_shared<QPrinter>(QPrinter::HighResolution);
  // The page's own margin on the printer's page: the engine lays the page
  // out inside the printer's margins and none of the page's CSS.
  if (!printer_->setPageLayout(print_page_layout(margin_mm_))) printer_->setPageSize(QPageSize(QPageSize::A4));
  if (const PrinterChoice& choice = printer_choice()) {
    if (choice(*printer_)) start_print();
    return;
  }
  auto* dialog = new QPrintDialog(printer_.get(), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QDialog::accepted, this, &PrintWindow::start_print);
  dialog->open();
}

void PrintWindow::start_print() {
#ifdef HELIN_HAVE_WEBENGINE
  printing_ = true;
  const std::shared_ptr<QPrinter> printer = printer_;
  QPointer<PrintWindow> self(this);
  QPointer<QWebEngineView> view(view_);
  view_->printToPdf(
      [self, printer, view](const QByteArray& pdf) {
        const bool ok = put_pdf_on_printer(*printer, pdf);
        if (self) self->print_ended(ok);
        else if (view) view->deleteLater();  // left behind by its window
      },
      printer->pageLayout(), printer->pageRanges());
#endif
}

void PrintWindow::print_ended(bool ok) {
  printing_ = false;
  // A PDF that could not be written, a printer that took nothing: the clerk
  // is told, over the window or, once it is closed, over its owner.
  if (!ok)
    show_error(isVisible() ? this : parentWidget(), "打印失败",
               "未能打印：所选的文件无法写入，或打印机没有接收，请检查后重新打印");
  emit printed(ok);
  if (delete_when_printed_) deleteLater();
}

PrintWindow* open_print_window(QWidget* owner, const std::filesystem::path& page, int margin_mm) {
#ifdef HELIN_HAVE_WEBENGINE
  auto* w = new PrintWindow(owner, page, margin_mm);
  w->show();
  return w;
#else
  (void)owner;
  (void)margin_mm;
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(page.string())));
  return nullptr;
#endif
}

}  // namespace helin::client
