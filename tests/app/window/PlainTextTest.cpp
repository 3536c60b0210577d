// Text from outside the program (the VCI, the WiFi module, the web API,
// relay peers, files) shown by the window's pages, rows and dialogs: always
// as written, never read as markup.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QLabel>
#include <QListWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "WindowTestSupport.h"
#include "app/core/VCIItem.h"
#include "app/remote/ServiceVendor.h"
#include "app/services/Drive.h"
#include "app/services/RouterItem.h"
#include "app/ui/AlertDialog.h"
#include "app/ui/Detail.h"
#include "app/ui/MessageYesNo.h"
#include "app/ui/TMessageBox.h"

namespace korvain::app {
namespace {

// Bold text and a picture read from a file: read as markup, the label would
// show neither the tags nor their characters' width.
const QString kMarkup = QStringLiteral("<b>BOLD</b><img src=/dev/null>");
// A serial number has at most 19 characters.
const QString kShortMarkup = QStringLiteral("<b>BOLD</b>");

std::vector<QLabel*> Labels(const QObject* parent, const char* name = nullptr) {
  const QList<QLabel*> found =
      name ? parent->findChildren<QLabel*>(QLatin1String(name)) : parent->findChildren<QLabel*>();
  return std::vector<QLabel*>(found.begin(), found.end());
}

// The label shows `text` (or a text that holds it) as written: as plain
// text, and (on one line) at least as wide as the characters themselves.
::testing::AssertionResult ShowsAsWritten(const QLabel* label, const QString& text) {
  if (!label) return ::testing::AssertionFailure() << "no label";
  const std::string name = label->objectName().toStdString();
  if (label->textFormat() != Qt::PlainText)
    return ::testing::AssertionFailure() << name << ": text format " << label->textFormat();
  if (!label->text().contains(text))
    return ::testing::AssertionFailure() << name << ": shows " << label->text().toStdString();
  label->ensurePolished();  // the style sheet's font
  const int literal = QFontMetrics(label->font()).horizontalAdvance(text);
  if (!label->wordWrap() && label->sizeHint().width() < literal)
    return ::testing::AssertionFailure() << name << ": " << label->sizeHint().width()
                                         << " px wide, the text alone takes " << literal;
  return ::testing::AssertionSuccess();
}

class PlainTextWindow : public WindowFixture {};

// Every label of the window's form and of what its pages built at start
// shows plain text: none of them shows markup of the program's own.
TEST_F(PlainTextWindow, EveryLabelOfTheWindowShowsPlainText) {
  auto w = Make();
  std::vector<std::string> notPlain;
  int labels = 0;
  for (const QLabel* label : w->findChildren<QLabel*>()) {
    ++labels;
    if (label->textFormat() != Qt::PlainText)
      notPlain.push_back(label->objectName().toStdString() + " in " +
                         (label->parentWidget() ? label->parentWidget()->objectName().toStdString()
                                                : std::string("-")));
  }
  EXPECT_GT(labels, 100);
  EXPECT_TRUE(notPlain.empty()) << ::testing::PrintToString(notPlain);
}

// Markup fed to each widget through the page or row that shows it.
TEST_F(PlainTextWindow, MarkupFromOutsideIsShownAsWritten) {
  ASSERT_TRUE(areas.ok());
  auto w = Make();
  QListWidget list;
  struct Case {
    const char* what;
    QString shown;  // the text from outside the labels show
    std::function<void()> feed;
    std::function<std::vector<QLabel*>()> labels;
  };
  std::unique_ptr<VCIItem> vciRow;
  std::unique_ptr<RouterItem> routerRow;
  std::unique_ptr<ServiceVendor> card;
  std::unique_ptr<MessageYesNo> question;
  std::unique_ptr<AlertDialog> alert;
  std::unique_ptr<Drive> driverRow;
  auto& ui = w->form();
  const Case cases[] = {
      {"status page: serial number and versions from the description area", kMarkup,
       [&] {
         wire::VciDescription vci = UsbVci(kShortMarkup.toStdString());
         vci.FirmwareVersion = "MT " + kMarkup.toStdString();
         vci.softVer = "SYS " + kMarkup.toStdString();
         vci.DllVersion = "APP " + kMarkup.toStdString();
         areas.publish(vci);
         ASSERT_TRUE(WaitUntil([&] { return ui.Lable_VCIID->text() == kShortMarkup; }, 5000))
             << ui.Lable_VCIID->text().toStdString();
         EXPECT_TRUE(ShowsAsWritten(ui.Lable_VCIID, kShortMarkup));
       },
       [&] {
         return std::vector<QLabel*>{ui.Label_Vic_Firmware_Value, ui.Label_VicSystemID,
                                     ui.Label_Vic_COMM_Library};
       }},
      {"VCI list row", kMarkup,
       [&] {
         vciRow = std::make_unique<VCIItem>(&list, 0, QImage());
         vciRow->setSn(kMarkup.toStdString());
       },
       [&] { return Labels(vciRow.get(), "label_VCI_Name"); }},
      {"access point row", kMarkup,
       [&] {
         routerRow = std::make_unique<RouterItem>(w.get(), nullptr, 0);
         routerRow->setName(kMarkup);
       },
       [&] { return Labels(routerRow.get(), "label_Wifi_Name"); }},
      {"technician card", kShortMarkup,
       [&] {
         card = std::make_unique<ServiceVendor>(&list, 0);
         // Short texts: the card breaks long phone numbers in two.
         card->setRecord({kShortMarkup, kShortMarkup, kShortMarkup, kShortMarkup});
       },
       [&] {
         const auto& f = card->form();
         return std::vector<QLabel*>{f.label_ServiceVendorName, f.label_ServiceVendorDescribe,
                                     f.label_ServiceVendorPos, f.label_ServiceVendorPhone};
       }},
      {"toast with a server's message", kMarkup, [&] { w->toast(kMarkup, 5000); },
       [&] {
         auto* toast = Toast(*w);
         return toast ? Labels(toast, "Label_Text_Tips") : std::vector<QLabel*>{nullptr};
       }},
      {"question dialog", kMarkup, [&] { question = std::make_unique<MessageYesNo>(kMarkup); },
       [&] { return Labels(question.get(), "label_MesSesTxt"); }},
      {"alert dialog", kMarkup,
       [&] {
         alert = std::make_unique<AlertDialog>();
         alert->setup(kMarkup, kMarkup, QStringLiteral("OK"), UiUtils::Black, QString(),
                      UiUtils::Black);
       },
       [&] {
         std::vector<QLabel*> shown;
         for (QLabel* l : Labels(alert.get()))
           if (l->text() == kMarkup) shown.push_back(l);
         EXPECT_EQ(shown.size(), 2u);
         return shown;
       }},
      {"driver row", kMarkup,
       [&] {
         driverRow = std::make_unique<Drive>();
         for (QLabel* l : driverRow->findChildren<QLabel*>()) l->setText(kMarkup);
       },
       [&] { return Labels(driverRow.get()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.feed();
    if (::testing::Test::HasFatalFailure()) return;
    const std::vector<QLabel*> labels = c.labels();
    EXPECT_FALSE(labels.empty());
    for (const QLabel* label : labels) EXPECT_TRUE(ShowsAsWritten(label, c.shown));
  }
}

// The technician card's pop-up lays out markup of its own around the brief:
// the brief itself is escaped and shows as written.
TEST_F(PlainTextWindow, TheBriefsPopUpEscapesTheBrief) {
  Detail popup;
  popup.showDescription(kMarkup + QStringLiteral("\nsecond line"));
  auto* label = popup.findChild<QLabel*>(QStringLiteral("label_Detail"));
  ASSERT_NE(label, nullptr);
  EXPECT_TRUE(label->text().contains(kMarkup.toHtmlEscaped())) << label->text().toStdString();
  EXPECT_FALSE(label->text().contains(kMarkup));
}

}  // namespace
}  // namespace korvain::app
