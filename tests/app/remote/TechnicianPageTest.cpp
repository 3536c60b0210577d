// The technician page against the web API double: the bearer token and the
// encoded service address on both requests, the address chosen by the
// language, the cards and their search, and texts from the cloud shown as
// written, never as markup.
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>

#include "AccountFixture.h"
#include "app/remote/ServiceVendor.h"
#include "app/ui/Detail.h"
#include "app/ui/UiResources.h"

namespace korvain::app {
namespace {

using Technician = tools::CloudDouble::Technician;

class TechnicianTest : public AccountTest {
 protected:
  // Signs in and opens the page; waits for its cards.
  void Open(bool english) {
    Restart(english);
    state.loginToken = "test-token-0001";
    state.loggedIn = true;
    ui.Btn_service_vendor->click();
    ASSERT_TRUE(WaitUntil([&] { return !technicians->fetching(); }, 15000));
  }
  QStringList CardNames() const {
    QStringList names;
    for (const ServiceVendor* card : technicians->cards())
      names << card->form().label_ServiceVendorName->text();
    return names;
  }
};

TEST_F(TechnicianTest, WithoutATokenTheLoginPageOfTheLanguageOpens) {
  for (bool english : {false, true}) {
    Restart(english);
    ui.Btn_service_vendor->click();
    EXPECT_EQ(ShownPage(), english ? Page::EmailLogin : Page::SmsLogin);
  }
  EXPECT_EQ(double_->RequestCount(), 0u);
}

TEST_F(TechnicianTest, RequestsCarryTheBearerAndTheEncodedServiceAddress) {
  double_->SetServiceAddresses({"10.0.0.1&size=1 #x"});
  double_->SetTechnicians({{"Bay One", "brief", "Wuhan", "1", "10.0.0.1&size=1 #x"},
                           {"Elsewhere", "brief", "Xi'an", "2", "10.9.9.9"}});
  Open(false);
  EXPECT_EQ(ShownPage(), Page::ServiceVendor);
  const auto configs = Requests("service-configs");
  const auto lists = Requests("technicians");
  ASSERT_EQ(configs.size(), 1u);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(configs[0].Header("Authorization"), "Bearer test-token-0001");
  EXPECT_EQ(lists[0].Header("Authorization"), "Bearer test-token-0001");
  EXPECT_EQ(lists[0].target,
            "/api/remote-technicians?searchKey=&label=&page=0&size=60"
            "&serviceAddress=10.0.0.1%26size%3D1%20%23x");
  EXPECT_EQ(CardNames(), QStringList{QStringLiteral("Bay One")});
}

TEST_F(TechnicianTest, TheLanguageChoosesTheServiceAddress) {
  struct Case {
    bool english;
    int configs;
    std::string address;
  };
  for (const Case& c : {Case{false, 3, "10.7.0.0"}, Case{true, 7, "10.7.0.6"},
                        Case{true, 6, ServiceVendorSource::kDefaultAddressDefault}}) {
    std::vector<std::string> addresses;
    for (int i = 0; i < c.configs; ++i) addresses.push_back("10.7.0." + std::to_string(i));
    double_->SetServiceAddresses(addresses);
    double_->ClearRequests();
    Open(c.english);
    const auto lists = Requests("technicians");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_NE(lists[0].target.find("&serviceAddress=" + c.address), std::string::npos)
        << lists[0].target;
    EXPECT_EQ(technicians->cards().size(), 3u);  // the double's technicians for every address
  }
}

TEST_F(TechnicianTest, AWrongTokenOrABrokenAnswerGivesNoCards) {
  double_->SetToken("another-token");
  Open(true);
  EXPECT_TRUE(technicians->cards().empty());
  double_->SetToken("test-token-0001");
  // An error status or a redirect is no list, even with a list in its body.
  for (const char* mode : {"status:200:{\"name\":\"x\"}", "status:200:[1,\"a\",null]", "malformed",
                           "status:500:[{\"name\":\"x\"}]", "status:302:[{\"name\":\"x\"}]"}) {
    ASSERT_TRUE(double_->SetAnswer("technicians", mode));
    ui.Btn_service_vendor->click();
    ASSERT_TRUE(WaitUntil([&] { return !technicians->fetching(); }, 15000)) << mode;
    EXPECT_EQ(CardNames(), QStringList()) << mode;
  }
}

TEST_F(TechnicianTest, SearchCardsAndPlainTexts) {
  double_->SetTechnicians({{"Harbor Lab", "<b>bold</b> brief", "Shenzhen", "+86 755 0100 0001", ""},
                           {"Harbor Lab", "second of the name", "Shenzhen", "555", ""},
                           {"Keystone", "brief", "Wuhan harbor", "02712345678901234567890", ""}});
  Open(true);
  ASSERT_EQ(technicians->cards().size(), 3u);

  struct Case {
    const char* key;
    QStringList names;
  };
  for (const Case& c : {Case{"Harbor", {"Harbor Lab"}},  // same name once
                        Case{"harbor", {"Keystone"}},    // case counts: the address only
                        Case{"755", {"Harbor Lab"}}, Case{"", {"Harbor Lab", "Keystone"}}}) {
    ui.lineEdit_Service_Vendor_Search->setText(QString::fromLatin1(c.key));
    ui.Btn_Service_Vendor_Search->click();
    EXPECT_EQ(CardNames(), c.names) << c.key;
  }
  // The return key runs the same search.
  ui.lineEdit_Service_Vendor_Search->setText(QStringLiteral("Keystone"));
  QTest::keyClick(ui.lineEdit_Service_Vendor_Search, Qt::Key_Return);
  EXPECT_EQ(CardNames(), QStringList{QStringLiteral("Keystone")});

  // A phone of 23 characters goes on two lines, the 23rd on the second.
  EXPECT_EQ(technicians->cards()[0]->form().label_ServiceVendorPhone->text(),
            QStringLiteral("0271234567890123456789\n0"));

  // The brief shows its markup as written, on the card and in its pop-up.
  ui.lineEdit_Service_Vendor_Search->setText(QStringLiteral("755"));
  ui.Btn_Service_Vendor_Search->click();
  ServiceVendor* card = technicians->cards().at(0);
  QLabel* brief = card->form().label_ServiceVendorDescribe;
  EXPECT_EQ(brief->text(), QStringLiteral("<b>bold</b> brief"));
  EXPECT_EQ(brief->textFormat(), Qt::PlainText);
  QTest::mouseClick(brief, Qt::LeftButton);
  const QString shown = card->detail()->form().label_Detail->text();
  EXPECT_NE(shown.indexOf(QStringLiteral("&lt;b&gt;bold&lt;/b&gt; brief")), -1)
      << shown.toStdString();
  EXPECT_EQ(shown.indexOf(QStringLiteral("<b>")), -1);
}

// A name or a place too long for its line ends in "…" within the card, and
// its tooltip gives it whole, as written (markup escaped); one that fits
// shows whole, without a tooltip.
TEST_F(TechnicianTest, LongNamesAndPlacesAreCutWithAnEllipsisAndTold) {
  const QString longName =
      QStringLiteral("<b>Maximilian</b> Schwarzenegger-Oberhausen Diagnostics");
  const QString longPlace = QStringLiteral("No. 88 Innovation Road, Industrial Park, Shenzhen");
  double_->SetTechnicians({{longName.toStdString(), "brief", longPlace.toStdString(), "1", ""},
                           {"Keystone", "brief", "Wuhan", "2", ""}});
  for (const bool english : {false, true}) {
    Open(english);
    ASSERT_EQ(technicians->cards().size(), 2u);
    form_->show();
    QApplication::processEvents();
    const auto& cut = technicians->cards()[0]->form();
    for (QLabel* label : {cut.label_ServiceVendorName, cut.label_ServiceVendorPos}) {
      const std::string name = label->objectName().toStdString() + (english ? " (en)" : " (zh)");
      const QString whole = label == cut.label_ServiceVendorName ? longName : longPlace;
      EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()),
                label->contentsRect().width())
          << name << ": " << label->text().toStdString();
      EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << name;
      EXPECT_TRUE(whole.startsWith(label->text().chopped(1))) << name;
      QTextDocument tip;
      tip.setHtml(label->toolTip());
      EXPECT_EQ(tip.toPlainText(), whole) << name << ": " << label->toolTip().toStdString();
    }
    const auto& whole = technicians->cards()[1]->form();
    EXPECT_EQ(whole.label_ServiceVendorName->text(), QStringLiteral("Keystone"));
    EXPECT_EQ(whole.label_ServiceVendorPos->text(), QStringLiteral("Wuhan"));
    EXPECT_TRUE(whole.label_ServiceVendorName->toolTip().isEmpty());
    EXPECT_TRUE(whole.label_ServiceVendorPos->toolTip().isEmpty());
  }
}

// Pixels that differ from `background` by more than a little.
int InkPixels(const QImage& image, QColor background) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
              std::abs(c.blue() - background.blue()) >
          60)
        ++count;
    }
  return count;
}

// The cards as drawn: the place's pin once before the city (not repeated
// into a sliver beside and under it), square corners in the card's grey (no
// arcs of the list's own drawing at their edges), and the list's free room
// below the cards in the page's grey, not a white block.
TEST_F(TechnicianTest, CardsShowThePinOnceAndTheListHasNoWhiteBlock) {
  double_->SetTechnicians(
      {{"Bay One", "brief", "Wuhan", "1", ""}, {"Keystone", "brief", "Xi'an", "2", ""}});
  // Drawn in the program's theme, as the window draws them.
  qApp->setStyleSheet(KorvainUi::loadTheme(false));
  struct NoTheme {
    ~NoTheme() { qApp->setStyleSheet(QString()); }
  } noTheme;
  Open(true);
  ASSERT_EQ(technicians->cards().size(), 2u);
  form_->show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(form_.get()));
  QListWidget* list = ui.listWidget_Service_Vendor;
  const QImage shot = list->grab().toImage();
  const QColor below = shot.pixelColor(shot.width() / 2, shot.height() - 4);
  EXPECT_EQ(below, QColor(246, 246, 246)) << below.name().toStdString();
  for (const ServiceVendor* card : technicians->cards()) {
    const QRect r = card->geometry();
    for (const QPoint corner : {r.topLeft(), r.bottomLeft() + QPoint(0, -2)})
      for (int d = 0; d < 3; ++d)
        for (const QPoint p : {corner + QPoint(d, 0), corner + QPoint(0, d)}) {
          const QColor c = shot.pixelColor(p);
          EXPECT_EQ(c, QColor(246, 246, 246)) << "card " << card->index() << " at " << p.x() << ","
                                              << p.y() << ": " << c.name().toStdString();
        }
  }

  QLabel* pin = technicians->cards()[0]->form().label_5;
  const QImage drawn = pin->grab().toImage();
  const QColor background = drawn.pixelColor(drawn.width() - 1, 0);
  const QImage art(QStringLiteral(":/image/Remote/location.png"));
  QImage once(art.size(), QImage::Format_ARGB32);
  once.fill(background);
  QPainter(&once).drawImage(0, 0, art);
  const int ink = InkPixels(drawn, background);
  const int artInk = InkPixels(once, background);
  ASSERT_GT(artInk, 0);
  EXPECT_LE(ink, artInk + artInk / 10) << "the pin is repeated";
  EXPECT_GE(ink, artInk - artInk / 10) << "the pin is cut";
}

}  // namespace
}  // namespace korvain::app
