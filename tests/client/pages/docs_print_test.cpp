// The printable pages of the documents page: escaping, the number line, the
// seal's conditions and form, the style defaults and their all-or-nothing
// fallback, the preview's file key; and, through the page against the real
// server, printed into a PDF and read back: the village, the number, the
// title, a body with markup characters as text, the seal exactly when the
// document asks for it and the seal is enabled, and a document deleted
// meanwhile.
#include "client/pages/docs_print.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPrinter>
#include <QSignalSpy>
#ifdef HELIN_HAVE_WEBENGINE
#include <QWebEnginePage>
#include <QWebEngineView>
#endif
#include <QPointer>
#include <QTest>

#ifdef HELIN_HAVE_QTPDF
#include <QPdfDocument>
#include <QPdfSelection>
#endif

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "client/app/style.h"
#include "client/net/api.h"
#include "client/pages/docs_page.h"
#include "client/shell/main_page.h"
#include "client/widgets/window_parts.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/print_window_watch.h"
#include "tests/client/support/register_server.h"
#include "tests/support/test_env.h"

namespace helin::client {
namespace {

const char* kSeal = "data:image/png;base64,iVBORw0KGgo=";

Record detail(Record extra = Record::object()) {
  Record d = {{"village_name", "青山村"}, {"title", "居住证明"}, {"doc_no", "JZ-2026-001"}, {"doc_date", "2026-03-01"},
              {"body_text", "正文"},    {"seal", {{"enabled", true}, {"has_seal", true}, {"data_url", kSeal}}},
              {"style", {{"font_size", 16}, {"title_size", 26}, {"line_height", 1.9}, {"margin_mm", 18}}}};
  d.update(extra);
  return d;
}

QString page_of(const Record& d) { return QString::fromStdString(doc_print_page(d)); }

TEST(DocsPrint, EscapesEveryValueAndBreaksLines) {
  EXPECT_EQ(html_escape(R"(a<b & "c">)"), "a&lt;b &amp; &quot;c&quot;&gt;");
  const QString html = page_of(detail({{"body_text", "1 < 2 & \"引号\"\n第二行"},
                                       {"title", "<script>"},
                                       {"village_name", "A&B村"}}));
  EXPECT_TRUE(html.contains("1 &lt; 2 &amp; &quot;引号&quot;<br>第二行"));
  EXPECT_TRUE(html.contains("<title>&lt;script&gt;</title>"));
  EXPECT_FALSE(html.contains("<script>\n")) << "only the page's own print script";
  EXPECT_TRUE(html.contains("A&amp;B村"));
}

// HTML folds a run of blanks into one and drops those that open a line:
// the two full-width spaces a paragraph opens with, or the blanks that line
// up a signature, were lost in print.
TEST(DocsPrint, TheBodyKeepsItsLeadingAndRepeatedBlanks) {
  const QString html = page_of(detail({{"body_text", "\u3000\u3000兹证明  某某\n    落款"}}));
  EXPECT_TRUE(html.contains("\u3000\u3000兹证明  某某<br>    落款"));
  const QString body_rule = html.mid(html.indexOf(".body {"), html.indexOf("}", html.indexOf(".body {")) - html.indexOf(".body {"));
  EXPECT_TRUE(body_rule.contains("white-space: pre-wrap")) << body_rule.toStdString();
}

TEST(DocsPrint, NumberLineOnlyWithANumberAndDefaultsForMissingValues) {
  EXPECT_TRUE(page_of(detail()).contains("文号：JZ-2026-001"));
  const QString draft = page_of(detail({{"doc_no", ""}}));
  EXPECT_FALSE(draft.contains("文号："));
  const QString bare = page_of(Record::object());
  EXPECT_TRUE(bare.contains("<div class=\"village\">村（社区）</div>"));
  EXPECT_TRUE(bare.contains("<div class=\"title\">文书</div>"));
  EXPECT_FALSE(bare.contains("<img"));
}

TEST(DocsPrint, SealOnlyWhenEnabledUploadedAndOfTheRightForm) {
  struct Case {
    Record seal;
    bool shown;
  };
  const std::vector<Case> cases = {
      {{{"enabled", true}, {"has_seal", true}, {"data_url", kSeal}}, true},
      {{{"enabled", false}, {"has_seal", true}, {"data_url", kSeal}}, false},
      {{{"enabled", true}, {"has_seal", false}, {"data_url", kSeal}}, false},
      {{{"enabled", true}, {"has_seal", true}, {"data_url", ""}}, false},
      {{{"enabled", true}, {"has_seal", true}, {"data_url", "data:image/svg+xml;base64,PHN2Zz4="}}, false},
      {{{"enabled", true}, {"has_seal", true}, {"data_url", "data:image/png;base64,AA\" onerror=\"x"}}, false},
      {{{"enabled", true}, {"has_seal", true}, {"data_url", "https://example.org/seal.png"}}, false},
  };
  for (const Case& c : cases) {
    const QString html = page_of(detail({{"seal", c.seal}}));
    EXPECT_EQ(html.contains("alt=\"公章\""), c.shown) << c.seal.dump();
  }
  EXPECT_TRUE(seal_url_ok("data:image/webp;base64,UklGRg=="));
  EXPECT_FALSE(seal_url_ok("data:image/png;base64,"));
}

TEST(DocsPrint, StyleDefaultsAndAllOrNothingFallback) {
  struct Case {
    Record style;
    int font, title, margin;
    double line;
  };
  const std::vector<Case> cases = {
      {Record::object(), 16, 26, 18, 1.9},
      {{{"title_size", 0}, {"font_size", 20}}, 20, 26, 18, 1.9},
      {{{"font_size", 17.9}, {"title_size", "30"}, {"line_height", "2.2"}, {"margin_mm", ""}}, 17, 30, 18, 2.2},
      {{{"font_size", "大"}, {"title_size", 30}, {"line_height", 2.5}, {"margin_mm", 25}}, 16, 26, 18, 1.9},
      {{{"margin_mm", true}, {"title_size", 30}}, 16, 26, 18, 1.9},
  };
  for (const Case& c : cases) {
    const PrintStyle st = print_style_of(c.style);
    EXPECT_EQ(st.font_size, c.font) << c.style.dump();
    EXPECT_EQ(st.title_size, c.title) << c.style.dump();
    EXPECT_EQ(st.margin_mm, c.margin) << c.style.dump();
    EXPECT_DOUBLE_EQ(st.line_height, c.line) << c.style.dump();
  }
  // As written in the page.
  const QString zero = page_of(detail({{"style", {{"title_size", 0}}}}));
  EXPECT_TRUE(zero.contains("font-size: 26px; letter-spacing: 0.12em"));
  const QString bad = page_of(detail({{"style", {{"font_size", "x"}, {"title_size", 40}, {"margin_mm", 30}}}}));
  EXPECT_TRUE(bad.contains("@page { size: A4; margin: 18mm; }"));
  EXPECT_TRUE(bad.contains("font-size: 26px; letter-spacing"));
  EXPECT_TRUE(bad.contains(".body { font-size: 16px; line-height: 1.9;"));
}

TEST(DocsPrint, PreviewKeysAndLineHeights) {
  EXPECT_EQ(preview_file_key("c12"), "c12");
  EXPECT_EQ(preview_file_key("../../etc"), "etc");
  EXPECT_EQ(preview_file_key("中文"), "x");
  EXPECT_EQ(preview_file_key(""), "x");
  EXPECT_EQ(preview_file_key("a_b-C"), "a_b-C");
  EXPECT_EQ(line_height_text(2), "2.0");
  EXPECT_EQ(line_height_text(1.9), "1.9");
  const QString html = QString::fromStdString(
      template_preview_page({{"title", "居住证明"}, {"body", "{{姓名}} <住址>"}}, PrintStyle{50, 26, 2.0, 18}));
  EXPECT_TRUE(html.contains("<title>预览 · 居住证明</title>"));
  EXPECT_TRUE(html.contains("样式预览（字号 50 / 标题 26 / 行距 2.0 / 边距 18mm）"));
  EXPECT_TRUE(html.contains("{{姓名}} &lt;住址&gt;"));
  EXPECT_FALSE(html.contains("window.addEventListener('load'"));
}

// ---- printed through the page ----

class DocsPrintedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    reg_.sql("UPDATE app_settings SET v = '桃源村' WHERE k = 'village_name'");
    reg_.sign_in("staff");
    const QString png = QString::fromStdString(dir_.file("seal.png"));
    QImage img(120, 120, QImage::Format_ARGB32);
    img.fill(QColor(230, 0, 0));
    img.save(png);
    api().post_multipart("/api/portal/docs/seal", {{"enabled", "1"}}, png.toStdString());
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user("staff"));
    ASSERT_TRUE(test::wait_opened(*main_));
    main_->show_kind("docs");
    page_ = dynamic_cast<DocsPage*>(main_->page("docs"));
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->objectName() == "PrintWindow") w->close();
    main_.reset();
    PrintWindow::printer_choice() = nullptr;
  }
  long long save(const Record& body) { return record_id(api().post("/api/portal/docs", body)); }

#ifdef HELIN_HAVE_QTPDF
  // Prints `did` through the page into a PDF (`pdf`, loaded) and gives the
  // text of the same window's page as the engine lays it out for print. The
  // engine hands a QPrinter each page as a picture, so the texts are read
  // from its own PDF of the page.
  bool print_to_pdf(long long did, QPdfDocument& pdf, QString* text = nullptr) {
    // Each step that fails says which, so a failure under load tells what
    // did not come.
    auto failed = [](const char* step) {
      ADD_FAILURE() << "print_to_pdf: " << step;
      return false;
    };
    // At 150 dpi: the seal's red is counted on a 72 dpi rendering and the
    // texts come from the engine's own PDF, so the printer's resolution
    // only sets the raster the engine paints; at the window's 1200 dpi that
    // took the whole wait on a loaded core.
    const QString out = next_pdf(150);
    QSignalSpy written(page_, &DocsPage::page_written);
    test::PrintWindowWatch watch;
    page_->_docs_print_id(did);
    if (!test::wait_until([&] { return written.count() == 1; })) return failed("the page was not written");
    // The window opens right after the page is written; it asks for its
    // print 200 ms after loading, and the file is whole once the print ends.
    PrintWindow* window = watch.last().window;
    if (!window) return failed("no print window");
    const QSignalSpy& printed = *watch.last().printed;
    if (!test::wait_until([&] { return printed.count() == 1; })) {
      const std::string why = "the print did not end (" + stall(*window, *watch.last().asked) + ")";
      return failed(why.c_str());
    }
    if (!printed[0][0].toBool()) return failed("the print failed");
    if (pdf.load(out) != QPdfDocument::Error::None || pdf.pageCount() == 0) return failed("the printed file is no PDF");
    if (text) {
      // Shared with the engine's callback, which may come after a failed wait.
      auto bytes = std::make_shared<std::optional<QByteArray>>();
      window->view()->printToPdf([bytes](const QByteArray& b) { *bytes = b; });
      if (!test::wait_until([&] { return bytes->has_value(); })) return failed("the laid-out PDF did not come");
      if ((*bytes)->isEmpty()) return failed("the laid-out PDF is empty");
      const QString laid_out = QString::fromStdString(dir_.file("laid_out_" + std::to_string(prints_) + ".pdf"));
      QFile f(laid_out);
      if (!f.open(QIODevice::WriteOnly)) return failed("the laid-out PDF cannot be written");
      f.write(**bytes);
      f.close();
      QPdfDocument doc;
      if (doc.load(laid_out) != QPdfDocument::Error::None) return failed("the laid-out PDF does not load");
      // The font's glyphs of some ideographs are also its radicals, which the
      // text layer may name instead: compared in the compatibility form.
      *text = doc.getAllText(0).text().normalized(QString::NormalizationForm_KC);
    }
    // Closed, it deletes itself, so the next print finds only its own window.
    QPointer<PrintWindow> closing(window);
    window->close();
    return test::wait_until([&] { return closing.isNull(); }) || failed("the window was not deleted");
  }
  // Which step of a print that did not come stalled: the page's load, its
  // request to print, or the print itself.
  static std::string stall(PrintWindow& window, const QSignalSpy& asked) {
    auto state = std::make_shared<QString>();
    window.view()->page()->runJavaScript("document.readyState", [state](const QVariant& v) { *state = v.toString(); });
    test::wait_until([&] { return !state->isEmpty(); });
    return "page: " + (state->isEmpty() ? std::string("no answer") : state->toStdString()) +
           ", print requests: " + std::to_string(asked.count());
  }
  // The file of the next print, which the printer choice writes as a PDF
  // (at `dpi`, else at the window's own resolution).
  QString next_pdf(int dpi = 0) {
    const QString out = QString::fromStdString(dir_.file("print_" + std::to_string(++prints_) + ".pdf"));
    PrintWindow::printer_choice() = [out, dpi](QPrinter& p) {
      p.setOutputFormat(QPrinter::PdfFormat);
      p.setOutputFileName(out);
      if (dpi > 0) p.setResolution(dpi);
      return true;
    };
    return out;
  }
  static int red_pixels(QPdfDocument& pdf) {
    const QImage img = pdf.render(0, QSize(595, 842)).convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        if (c.red() > 180 && c.green() < 90 && c.blue() < 90) ++n;
      }
    return n;
  }
#endif

  test::TempDir dir_;
  int prints_ = 0;
  test::RegisterServer reg_;
  std::unique_ptr<MainPage> main_;
  DocsPage* page_ = nullptr;
};

TEST_F(DocsPrintedTest, PrintedPdfHoldsTheTextsAndTheSealOnlyWhenAskedAndEnabled) {
#if !defined(HELIN_HAVE_QTPDF) || !defined(HELIN_HAVE_WEBENGINE)
  GTEST_SKIP() << "needs Qt WebEngine and Qt PDF";
#else
  ASSERT_NE(page_, nullptr);
  const long long issued = save({{"kind", "draft"},
                                 {"title", "情况说明"},
                                 {"body_text", "1 < 2 & \"引号\"\n第二行"},
                                 {"status", "issued"},
                                 {"use_seal", true}});
  const long long no_seal = save({{"kind", "draft"}, {"title", "无章文书"}, {"body_text", "正文"},
                                  {"status", "draft"}, {"use_seal", false}});
  const std::string number = text_at(api().get("/api/portal/docs/" + std::to_string(issued)), "doc_no");
  ASSERT_FALSE(number.empty());

  QPdfDocument pdf;
  QString text;
  ASSERT_TRUE(print_to_pdf(issued, pdf, &text));
  auto kc = [](const QString& t) { return t.normalized(QString::NormalizationForm_KC); };
  EXPECT_TRUE(text.contains("桃源村")) << text.toStdString();
  EXPECT_TRUE(text.contains(kc(QString::fromStdString("文号：" + number)))) << text.toStdString();
  EXPECT_TRUE(text.contains("情况说明"));
  EXPECT_TRUE(text.contains(kc("1 < 2 & \"引号\""))) << text.toStdString();
  EXPECT_TRUE(text.contains(kc("第二行")));
  EXPECT_FALSE(text.contains("打印")) << "the toolbar is hidden in print";
  EXPECT_GT(red_pixels(pdf), 2000);
  pdf.close();

  // A draft that does not ask for the seal prints without it (and without a number line).
  QPdfDocument plain;
  ASSERT_TRUE(print_to_pdf(no_seal, plain));
  EXPECT_EQ(red_pixels(plain), 0);
  EXPECT_FALSE(QString::fromUtf8([&] {
                 QFile f(page_->last_page_file());
                 return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
               }())
                   .contains("文号："));
#endif
}

// 开具并打印 into an A4 PDF: the page has the template's margin on every
// side, every text (the footer's village name and date at the right too)
// lies inside it as text, and the seal lies on the page; where the scanned
// seal's white lies over the footer, the footer's text still shows through.
// The printer's page once had no margin, the engine painted its page
// picture from the printer's own margin on and cut the footer at the right
// edge, and the PDF was a picture without text.
TEST_F(DocsPrintedTest, ThePrintedPdfKeepsItsTextInsideThePageMarginAndTheFooterUnderTheSeal) {
#if !defined(HELIN_HAVE_QTPDF) || !defined(HELIN_HAVE_WEBENGINE)
  GTEST_SKIP() << "needs Qt WebEngine and Qt PDF";
#else
  ASSERT_NE(page_, nullptr);
  // A scanned seal: a red ring on white.
  const QString png = QString::fromStdString(dir_.file("scanned_seal.png"));
  QImage img(140, 140, QImage::Format_RGB32);
  img.fill(Qt::white);
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      const int dx = x - 70, dy = y - 70, r2 = dx * dx + dy * dy;
      if (r2 >= 56 * 56 && r2 <= 66 * 66) img.setPixelColor(x, y, QColor(220, 0, 0));
    }
  ASSERT_TRUE(img.save(png));
  api().post_multipart("/api/portal/docs/seal", {{"enabled", "1"}}, png.toStdString());
  reg_.sql("UPDATE app_settings SET v = '本村（单机版）' WHERE k = 'village_name'");
  const std::string date = "2026-12-16";
  const long long did = save({{"kind", "draft"}, {"title", "居住证明"}, {"body_text", "兹证明某某常住本村。"},
                              {"doc_date", date}, {"status", "issued"}, {"use_seal", true}});

  QPdfDocument pdf;
  ASSERT_TRUE(print_to_pdf(did, pdf));
  const QSizeF paper = pdf.pagePointSize(0);
  EXPECT_NEAR(paper.width(), 595.3, 1.0);  // A4
  EXPECT_NEAR(paper.height(), 841.9, 1.0);
  const double margin = 18 / 25.4 * 72;  // the style's 18 mm, in points
  const QPdfSelection all = pdf.getAllText(0);
  const QString text = all.text().normalized(QString::NormalizationForm_KC);
  ASSERT_TRUE(text.contains(QString::fromStdString(date))) << "no text layer: " << text.toStdString();
  EXPECT_EQ(text.count(QString("本村（单机版）").normalized(QString::NormalizationForm_KC)), 2) << text.toStdString();
  const QRectF inked = all.boundingRectangle();
  EXPECT_GE(inked.left(), margin - 1) << "text past the left margin";
  EXPECT_GE(inked.top(), margin - 1) << "text past the top margin";
  EXPECT_LE(inked.right(), paper.width() - margin + 1) << "text past the right margin";
  EXPECT_LE(inked.bottom(), paper.height() - margin + 1) << "text past the bottom margin";
  // The footer: the date right-aligned at the margin, not cut at the edge.
  const QPdfSelection footer_date = pdf.getSelectionAtIndex(0, all.text().lastIndexOf(QString::fromStdString(date)),
                                                             static_cast<int>(date.size()));
  ASSERT_TRUE(footer_date.isValid());
  const QRectF date_box = footer_date.boundingRectangle();
  EXPECT_NEAR(date_box.right(), paper.width() - margin, 12) << "the date is not at the right margin";

  // The seal on the page, inside the margin (rendered at 2 px a point).
  const QImage page = pdf.render(0, (paper * 2).toSize()).convertToFormat(QImage::Format_RGB32);
  QRect red;
  for (int y = 0; y < page.height(); ++y)
    for (int x = 0; x < page.width(); ++x) {
      const QColor c = page.pixelColor(x, y);
      if (c.red() > 150 && c.green() < 100 && c.blue() < 100) red |= QRect(x, y, 1, 1);
    }
  ASSERT_FALSE(red.isEmpty()) << "no seal";
  EXPECT_LE(red.right(), (paper.width() - margin) * 2 + 2) << "the seal past the right margin";
  EXPECT_GE(red.left(), margin * 2 - 2);
  EXPECT_LE(red.bottom(), (paper.height() - margin) * 2 + 2);
  // The date lies under the seal, and its strokes show through the seal's
  // white (at 0.92 opacity over them, the white left them a faint grey).
  const QRect date_pixels = QRectF(date_box.topLeft() * 2, date_box.size() * 2).toAlignedRect();
  const QRect under = red & date_pixels;
  ASSERT_GT(under.width(), date_pixels.width() / 2) << "the seal does not lie over the date";
  int dark = 0;
  for (int y = under.top(); y <= under.bottom(); ++y)
    for (int x = under.left(); x <= under.right(); ++x) {
      const QColor c = page.pixelColor(x, y);
      if (c.red() < 120 && c.green() < 120 && c.blue() < 120) ++dark;
    }
  EXPECT_GT(dark, 40) << "the seal's white hides the date";
#endif
}

TEST_F(DocsPrintedTest, AWindowClosedWhileItPrintsStillPrintsWhole) {
#if !defined(HELIN_HAVE_QTPDF) || !defined(HELIN_HAVE_WEBENGINE)
  GTEST_SKIP() << "needs Qt WebEngine and Qt PDF";
#else
  ASSERT_NE(page_, nullptr);
  std::string body;
  for (int line = 1; line <= 200; ++line) body += "第" + std::to_string(line) + "行\n";
  const long long did = save({{"kind", "draft"}, {"title", "长文书"}, {"body_text", body}, {"status", "draft"}});
  const QString out = next_pdf(300);
  QSignalSpy written(page_, &DocsPage::page_written);
  test::PrintWindowWatch watch;
  page_->_docs_print_id(did);
  ASSERT_TRUE(test::wait_until([&] { return written.count() == 1; }));
  QPointer<PrintWindow> window = watch.last().window;
  ASSERT_FALSE(window.isNull());
  // The page asks for its print once loaded, and the print starts at once
  // (the test's printer needs no dialog): the window is closed while the
  // engine lays out some six pages, is hidden at once and goes once the
  // print has ended.
  ASSERT_TRUE(test::wait_until([&] { return watch.last().asked->count() >= 1; })) << stall(*window, *watch.last().asked);
  ASSERT_EQ(watch.last().printed->count(), 0);
  window->close();
  EXPECT_TRUE(window.isNull() || !window->isVisible());
  ASSERT_TRUE(test::wait_until([&] { return window.isNull(); }));
  // A PDF's writer ends it with its trailer once the last page is in.
  auto whole = [&] {
    QFile f(out);
    return f.open(QIODevice::ReadOnly) && f.readAll().trimmed().endsWith("%%EOF");
  };
  ASSERT_TRUE(test::wait_until(whole));
  QPdfDocument pdf;
  ASSERT_EQ(pdf.load(out), QPdfDocument::Error::None);
  EXPECT_GT(pdf.pageCount(), 4);
#endif
}

// The main page goes (a sign-out, the client closing) while its print
// window prints: the engine's PDF still comes and is written whole.
TEST_F(DocsPrintedTest, APrintUnderWayWhenItsOwnerGoesIsStillFinished) {
#if !defined(HELIN_HAVE_QTPDF) || !defined(HELIN_HAVE_WEBENGINE)
  GTEST_SKIP() << "needs Qt WebEngine and Qt PDF";
#else
  ASSERT_NE(page_, nullptr);
  const long long did = save({{"kind", "draft"}, {"title", "将走"}, {"body_text", "正文"}, {"status", "draft"}});
  const QString out = next_pdf(150);
  QSignalSpy written(page_, &DocsPage::page_written);
  test::PrintWindowWatch watch;
  page_->_docs_print_id(did);
  ASSERT_TRUE(test::wait_until([&] { return written.count() == 1; }));
  QPointer<PrintWindow> window = watch.last().window;
  ASSERT_FALSE(window.isNull());
  ASSERT_TRUE(test::wait_until([&] { return watch.last().asked->count() >= 1; })) << stall(*window, *watch.last().asked);
  ASSERT_EQ(watch.last().printed->count(), 0);
  main_.reset();
  page_ = nullptr;
  EXPECT_TRUE(window.isNull());
  auto whole = [&] {
    QFile f(out);
    return f.open(QIODevice::ReadOnly) && f.readAll().trimmed().endsWith("%%EOF");
  };
  ASSERT_TRUE(test::wait_until(whole));
  QPdfDocument pdf;
  ASSERT_EQ(pdf.load(out), QPdfDocument::Error::None);
  const QString text = pdf.getAllText(0).text().normalized(QString::NormalizationForm_KC);
  EXPECT_TRUE(text.contains(QString("将走").normalized(QString::NormalizationForm_KC))) << text.toStdString();
#endif
}

// A print that cannot be made (the PDF file chosen lies in a "folder" that
// is a file) says so in a "打印失败" box: the clerk is not left to believe
// the certificate printed.
TEST_F(DocsPrintedTest, APrintThatCannotBeWrittenSaysSo) {
#if !defined(HELIN_HAVE_WEBENGINE)
  GTEST_SKIP() << "needs Qt WebEngine";
#else
  ASSERT_NE(page_, nullptr);
  const long long did = save({{"kind", "draft"}, {"title", "写不进"}, {"body_text", "正文"}, {"status", "draft"}});
  const std::string not_a_folder = dir_.file("not_a_folder");
  {
    QFile f(QString::fromStdString(not_a_folder));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }
  PrintWindow::printer_choice() = [out = QString::fromStdString(not_a_folder + "/print.pdf")](QPrinter& p) {
    p.setOutputFormat(QPrinter::PdfFormat);
    p.setOutputFileName(out);
    p.setResolution(150);
    return true;
  };
  test::Boxes boxes;
  test::PrintWindowWatch watch;
  page_->_docs_print_id(did);
  ASSERT_TRUE(test::wait_until([&] { return watch.last().window && watch.last().printed->count() == 1; }));
  EXPECT_FALSE((*watch.last().printed)[0][0].toBool());
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "打印失败");
  EXPECT_EQ(boxes.seen[0].text, "未能打印：所选的文件无法写入，或打印机没有接收，请检查后重新打印");
#endif
}

TEST_F(DocsPrintedTest, ADocumentDeletedMeanwhileFailsToPrint) {
  ASSERT_NE(page_, nullptr);
  const long long did = save({{"kind", "draft"}, {"title", "将删"}, {"body_text", "正文"}, {"status", "draft"}});
  api().delete_("/api/portal/docs/" + std::to_string(did));
  test::Boxes boxes;
  page_->_docs_print_id(did);
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title + "|" + boxes.seen[0].text, "打印失败|文书不存在");
}

}  // namespace
}  // namespace helin::client
