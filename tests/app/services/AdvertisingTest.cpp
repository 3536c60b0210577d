// The advertising pictures: file names as links, which links are opened, the
// strip's indicators and rotation, the pictures' pixel cap, the strip built
// from the folder (once per label), and the picture pack from the cloud
// double on this suite's own address (renewed, refused, failed, over the
// size cap).
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "FirmwareFixture.h"
#include "PageTestHost.h"
#include "app/core/SharedCloud.h"
#include "app/core/ZipMaker.h"
#include "app/services/AdvertisingCarousel.h"
#include "app/services/CarouselImageWindow.h"
#include "app/window/WindowTestSupport.h"

namespace korvain::app {
namespace {

namespace fs = std::filesystem;
using test::FirmwareKeys;

// CRC-32 of PNG chunks.
quint32 Crc32(const QByteArray& data) {
  quint32 crc = 0xFFFFFFFFu;
  for (const char c : data) {
    crc ^= static_cast<quint8>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG file of one colour and size.
std::string Png(QSize size, QColor colour) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png.toStdString();
}

// A PNG of one pixel whose header declares `width` x `height` pixels (the
// header's fields and checksum patched): a picture bomb of a few bytes.
std::string PngDeclaring(quint32 width, quint32 height) {
  QByteArray png = QByteArray::fromStdString(Png(QSize(1, 1), Qt::red));
  // Signature (8), IHDR length (4) and type at 12, width at 16, height at 20,
  // the chunk's CRC over type and data at 29.
  auto put = [&png](int at, quint32 v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put(16, width);
  put(20, height);
  put(29, Crc32(png.mid(12, 17)));
  return png.toStdString();
}

TEST(AdvertisingLinks, FileNamesGiveTheirLinks) {
  const struct {
    const char* path;
    bool question;
    const char* link;
  } cases[] = {
      {"/ads/host@page#2.png", false, "https://host/page"},
      {"/ads/www.korvain.example@shop@vci.jpg", false, "https://www.korvain.example/shop/vci"},
      {"C:\\ads\\host@p.html#1.png", false, "https://host/p.html"},
      {"/ads/host@page$_l=en.png", true, "https://host/page?_l=en"},
      {"/ads/host@page$_l=en.png", false, "https://host/page$_l=en"},
      {"/ads/host@a$b$c#3.png", true, "https://host/a?b$c"},
      {"/ads/plain", false, "https://plain"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(AdvertisingCarousel::linkFromFileName(c.path, c.question), c.link) << c.path;
}

TEST(AdvertisingLinks, OnlyHttpAddressesWithAHostAreOpened) {
  const struct {
    const char* text;
    bool opened;
  } cases[] = {
      {"https://host/page?_l=en", true},
      {"http://host:8080/page", true},
      {"HTTPS://Host/Page", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://host/file", false},
      {"https:////page", false},
      {"korvain-open://run", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(!CarouselImageWindow::webLink(c.text).isEmpty(), c.opened) << c.text;
}

// A strip of `count` pictures with links "https://site/N", clicks recorded.
struct StripFixture {
  explicit StripFixture(int count, int links) {
    std::vector<std::string> l;
    for (int i = 0; i < count; ++i) strip.addImage(QStringLiteral(":/image/AD_%1_en.png").arg(i));
    for (int i = 0; i < links; ++i) l.push_back("https://site/" + std::to_string(i));
    strip.setLinks(l);
    strip.setDefaultLink("https://maker/");
    strip.setLinkOpener(
        [this](const QUrl& url) { opened.push_back(url.toString().toStdString()); });
    strip.start();
  }
  void click() { QTest::mouseClick(&strip, Qt::LeftButton); }
  int checked() const {
    for (int i = 0; i < strip.indicators().size(); ++i)
      if (strip.indicators()[i]->isChecked()) return i;
    return -1;
  }

  CarouselImageWindow strip;
  std::vector<std::string> opened;
};

TEST(AdvertisingStrip, IndicatorsPickThePictureAndClicksOpenItsLink) {
  StripFixture f(5, 4);
  ASSERT_EQ(f.strip.indicators().size(), 5);
  EXPECT_TRUE(f.strip.rotating());
  EXPECT_EQ(f.checked(), 0);
  EXPECT_EQ(f.strip.indicators()[0]->width(), 15);
  EXPECT_EQ(f.strip.indicators()[1]->width(), 10);

  // Indicator 3 fades from picture 2 to picture 3; indicator 0 from the last
  // to the first.
  f.strip.onImageSwitchButtonClicked(3);
  EXPECT_EQ(f.strip.currentIndex(), 3);
  EXPECT_EQ(f.checked(), 3);
  EXPECT_EQ(f.strip.indicators()[3]->width(), 15);
  EXPECT_EQ(f.strip.indicators()[0]->width(), 10);
  f.click();
  f.strip.onImageSwitchButtonClicked(0);
  EXPECT_EQ(f.strip.currentIndex(), 0);
  f.click();
  // The fifth picture has no link of its own: the default one.
  f.strip.onImageSwitchButtonClicked(4);
  f.click();
  EXPECT_EQ(f.opened,
            (std::vector<std::string>{"https://site/3", "https://site/0", "https://maker/"}));

  // The rotation's step wraps to the first picture.
  f.strip.onImageChangeTimeout();
  EXPECT_EQ(f.strip.currentIndex(), 0);
}

TEST(AdvertisingStrip, OnePictureNeitherRotatesNorFails) {
  StripFixture f(1, 1);
  EXPECT_EQ(f.strip.indicators().size(), 1);
  EXPECT_FALSE(f.strip.rotating());
  f.click();
  EXPECT_EQ(f.opened, std::vector<std::string>{"https://site/0"});
}

TEST(AdvertisingStrip, ALinkThatIsNoWebAddressIsNotOpened) {
  StripFixture f(3, 0);
  f.strip.setLinks({"file:///etc/passwd", "javascript:alert(1)", "https://site/2"});
  f.click();  // picture 0
  f.strip.onImageSwitchButtonClicked(1);
  f.click();
  // The third click opens its link: the two before it arrived and opened nothing.
  f.strip.onImageSwitchButtonClicked(2);
  f.click();
  EXPECT_EQ(f.opened, std::vector<std::string>{"https://site/2"});
}

// A picture whose header declares more pixels than the cap (setting
// "AdPictureMaxPixels", default 2048 x 2048) is not added; at the cap it is.
TEST(AdvertisingStrip, PicturesPastThePixelCapAreLeftOut) {
  test::TempRoot root;
  test::ScopedEnv env;
  const struct {
    quint32 width, height;
    const char* cap;  // null: the default
    bool added;
  } cases[] = {
      {20000, 20000, nullptr, false}, {2048, 2048, nullptr, true}, {2049, 2048, nullptr, false},
      {10, 10, "100", true},          {11, 10, "100", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    if (c.cap) env.Setting("AdPictureMaxPixels", c.cap);
    const std::string path = root.path() + "/picture.png";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << PngDeclaring(c.width, c.height);
    CarouselImageWindow strip;
    strip.setFixedSize(765, 80);
    EXPECT_EQ(strip.addImage(QString::fromStdString(path)), c.added);
    EXPECT_EQ(strip.images().size(), c.added ? 1 : 0);
  }
}

class AdvertisingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = root.path() + "/AdVer";
    fs::create_directories(folder);
  }
  void TearDown() override {
    host.jobs.stop();
    if (cloud) cloud->Stop();
  }

  // The cloud double as the file storage, with the language's pack.
  void StartStorage(const std::vector<test::ZipItem>& pack, const char* language) {
    const FirmwareKeys& keys = FirmwareKeys::Get();
    ASSERT_TRUE(keys.ok()) << "openssl could not make the test keys";
    cloud = std::make_unique<tools::CloudDouble>(keys.cert(), keys.key());
    if (!pack.empty()) {
      const std::string file = root.path() + "/tu.zip";
      ASSERT_TRUE(test::MakeZip(file, pack));
      ASSERT_TRUE(cloud->SetAdPack(language, file));
    }
    ASSERT_TRUE(cloud->Start(test::kAdvertisingCloudAddress, 0));
    env.Setting("FileStorageHost",
                std::string(test::kAdvertisingCloudAddress) + ":" + std::to_string(cloud->port()));
    env.Setting("CloudCaFile", keys.caFile());
    env.Setting("CloudDownloadTimeoutMs", "5000");
  }

  std::unique_ptr<AdvertisingCarousel> Make(bool chinese,
                                            std::shared_ptr<SharedCloud> client = nullptr) {
    AdvertisingCarousel::Options o;
    o.folder = folder;
    o.client = std::move(client);
    o.openLink = [this](const QUrl& url) { opened.push_back(url.toString().toStdString()); };
    auto carousel = std::make_unique<AdvertisingCarousel>(
        *host.ui.label_Advertisement, host, [chinese] { return chinese; }, o);
    return carousel;
  }
  void Put(const std::string& name, const std::string& data = "x") {
    std::ofstream(folder + "/" + name) << data;
  }
  std::vector<std::string> Pictures(const AdvertisingCarousel& c) {
    std::vector<std::string> names;
    for (const QString& path : c.strip()->images())
      names.push_back(fs::path(path.toStdString()).filename().string());
    return names;
  }
  std::vector<std::string> Folder() {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
      if (e.is_regular_file()) names.push_back(fs::relative(e.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
  }
  bool WaitForDownload(AdvertisingCarousel& c) {
    return WaitUntil([&] { return !c.downloading(); }, 20000);
  }

  test::TempRoot root;
  test::ScopedEnv env;
  FakeHost host;
  std::unique_ptr<tools::CloudDouble> cloud;
  std::string folder;
  std::vector<std::string> opened;
};

TEST_F(AdvertisingTest, FolderWithFewerThanTwoFilesShowsTheBuiltInPictures) {
  Put("Adver.zip");
  env.Setting("AdProductLink2", "file:///etc/passwd");
  env.Setting("FileStorageHost", "127.0.0.1:1");  // the download fails at once
  auto c = Make(false);
  c->initAdvertising();
  EXPECT_EQ(Pictures(*c), (std::vector<std::string>{"AD_1_en.png", "AD_2_en.png", "AD_3_en.png"}));
  EXPECT_EQ(c->strip()->links()[0], "https://www.korvain.example/products/vci?_l=en");
  EXPECT_EQ(c->strip()->size(), host.ui.label_Advertisement->size());
  EXPECT_TRUE(c->strip()->rotating());
  QTest::mouseClick(c->strip(), Qt::LeftButton);
  c->strip()->onImageSwitchButtonClicked(1);  // the link of a setting that is no web address
  QTest::mouseClick(c->strip(), Qt::LeftButton);
  EXPECT_EQ(opened, std::vector<std::string>{"https://www.korvain.example/products/vci?_l=en"});
  ASSERT_TRUE(WaitForDownload(*c));
  EXPECT_EQ(c->downloadStatus(), DOWNLOAD_ERR_CONNECT);
}

TEST_F(AdvertisingTest, FolderPicturesInNameOrderAtMostFive) {
  env.Setting("FileStorageHost", "127.0.0.1:1");
  const struct {
    std::vector<std::string> files;
    std::vector<std::string> shown;
    bool rotating;
  } cases[] = {
      {{"Adver.zip", "b.example@one#1.png"}, {"b.example@one#1.png"}, false},
      {{"g@7#7.png", "a@1#1.png", "c@3#3.png", "Adver.zip", "b@2#2.png", "e@5#5.png", "f@6#6.png",
        "d@4#4.png"},
       {"a@1#1.png", "b@2#2.png", "c@3#3.png", "d@4#4.png", "e@5#5.png"},
       true},
  };
  for (const auto& c : cases) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& f : c.files) Put(f);
    auto carousel = Make(true);
    carousel->initAdvertising();
    EXPECT_EQ(Pictures(*carousel), c.shown);
    EXPECT_EQ(carousel->strip()->rotating(), c.rotating);
    EXPECT_EQ(carousel->strip()->indicators().size(), static_cast<int>(c.shown.size()));
    EXPECT_EQ(carousel->strip()->links()[0],
              AdvertisingCarousel::linkFromFileName(c.shown[0], false));
    ASSERT_TRUE(WaitForDownload(*carousel));
  }
}

// The pack replaces the old pictures and the strip shows it in order, its
// links with the "$" rule in English only.
TEST_F(AdvertisingTest, DownloadedPackReplacesThePicturesInOrder) {
  for (const bool chinese : {false, true}) {
    SCOPED_TRACE(chinese ? "Chinese" : "English");
    fs::remove_all(folder);
    fs::create_directories(folder);
    Put("old@a#1.png");
    Put("old@b#2.png");
    const char* language = chinese ? "cn" : "en";
    StartStorage({{"c.example@third#3.png", "3"},
                  {"a.example@first$_l=en#1.png", "1"},
                  {"sub/b.example@second#2.png", "2"}},
                 language);
    auto c = Make(chinese);
    c->initAdvertising();
    EXPECT_EQ(Pictures(*c), (std::vector<std::string>{"old@a#1.png", "old@b#2.png"}));
    ASSERT_TRUE(WaitForDownload(*c));
    EXPECT_EQ(Folder(),
              (std::vector<std::string>{"Adver.zip", "a.example@first$_l=en#1.png",
                                        "c.example@third#3.png", "sub/b.example@second#2.png"}));
    EXPECT_EQ(Pictures(*c),
              (std::vector<std::string>{"a.example@first$_l=en#1.png", "c.example@third#3.png",
                                        "b.example@second#2.png"}));
    EXPECT_EQ(c->strip()->links(),
              (std::vector<std::string>{
                  chinese ? "https://a.example/first$_l=en" : "https://a.example/first?_l=en",
                  "https://c.example/third", "https://b.example/second"}));
    EXPECT_FALSE(fs::exists(folder + ".new"));
    cloud->Stop();
  }
}

// The pictures stay as they are when the pack does not come, is no zip
// archive or unpacks past the cap.
TEST_F(AdvertisingTest, PicturesStayWhenThePackFailsOrIsRefused) {
  const std::string big(3000, 'b');
  const struct {
    const char* name;
    std::vector<test::ZipItem> pack;
    int status;
  } cases[] = {
      {"no pack (404)", {}, DOWNLOAD_ERR_RECEIVE},
      {"over the cap", {{"x@1#1.png", big}, {"x@2#2.png", big}}, AdvertisingCarousel::kPackRefused},
  };
  env.Setting("AdPackMaxBytes", "4000");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    Put("old@a#1.png", "old a");
    Put("old@b#2.png", "old b");
    StartStorage(c.pack, "en");
    auto carousel = Make(false);
    carousel->initAdvertising();
    ASSERT_TRUE(WaitForDownload(*carousel));
    EXPECT_EQ(carousel->downloadStatus(), c.status);
    const auto files = Folder();
    EXPECT_EQ(std::count(files.begin(), files.end(), "old@a#1.png"), 1);
    EXPECT_EQ(std::count(files.begin(), files.end(), "old@b#2.png"), 1);
    EXPECT_EQ(std::count(files.begin(), files.end(), "x@1#1.png"), 0);
    EXPECT_FALSE(fs::exists(folder + ".new"));
    EXPECT_EQ(Pictures(*carousel), (std::vector<std::string>{"old@a#1.png", "old@b#2.png"}));
    cloud->Stop();
  }
}

// While another download holds the client the pack's download is refused,
// and the other download's end does not make it delete the pictures.
TEST_F(AdvertisingTest, RefusedDownloadLeavesThePictures) {
  StartStorage({{"new@1#1.png", "1"}, {"new@2#2.png", "2"}}, "en");
  Put("old@a#1.png");
  Put("old@b#2.png");
  auto client = std::make_shared<SharedCloud>();
  auto other = client->downloadUrl(cloud->BaseUrl() + "/dl/drip?size=2", root.path() + "/other");
  ASSERT_TRUE(other);
  auto c = Make(false, client);
  c->initAdvertising();
  ASSERT_TRUE(WaitForDownload(*c));
  EXPECT_EQ(c->downloadStatus(), AdvertisingCarousel::kRefused);
  // The other download ends well; the pictures are still the old ones.
  ASSERT_TRUE(WaitUntil([&] { return other->status() != DOWNLOAD_RUNNING; }, 20000));
  EXPECT_EQ(other->status(), DOWNLOAD_DONE);
  EXPECT_EQ(Folder(), (std::vector<std::string>{"old@a#1.png", "old@b#2.png"}));
  // Once the client is free the pack comes.
  other.reset();
  c->initAdvertising();
  ASSERT_TRUE(WaitForDownload(*c));
  EXPECT_EQ(Pictures(*c), (std::vector<std::string>{"new@1#1.png", "new@2#2.png"}));
}

}  // namespace
}  // namespace korvain::app

namespace korvain::app {
namespace {

// A picture bomb in the folder (a small file that declares 20000 x 20000
// pixels) is left out with its link; the others keep theirs.
TEST_F(AdvertisingTest, APictureBombIsLeftOutWithItsLink) {
  env.Setting("FileStorageHost", "127.0.0.1:1");
  Put("a@1#1.png", Png(QSize(765, 80), Qt::red));
  Put("b@2#2.png", PngDeclaring(20000, 20000));
  Put("c@3#3.png", Png(QSize(765, 80), Qt::blue));
  auto c = Make(true);
  c->initAdvertising();
  EXPECT_EQ(Pictures(*c), (std::vector<std::string>{"a@1#1.png", "c@3#3.png"}));
  EXPECT_EQ(c->strip()->links(), (std::vector<std::string>{"https://a/1", "https://c/3"}));
  EXPECT_EQ(c->strip()->indicators().size(), 2);
  ASSERT_TRUE(WaitForDownload(*c));
}

// The pictures are read once, when the strip is built: the rotation shows
// them from memory, also when their files are gone.
TEST_F(AdvertisingTest, TheRotationShowsThePicturesReadWhenTheStripWasBuilt) {
  env.Setting("FileStorageHost", "127.0.0.1:1");
  Put("a@1#1.png", Png(QSize(765, 80), Qt::red));
  Put("b@2#2.png", Png(QSize(1530, 160), Qt::blue));
  auto c = Make(true);
  c->initAdvertising();
  ASSERT_TRUE(WaitForDownload(*c));
  fs::remove_all(folder);
  CarouselImageWindow* strip = c->strip();
  ASSERT_NE(strip, nullptr);
  for (int step = 0; step < 3; ++step) {
    strip->onImageChangeTimeout();
    strip->setImageOpacity(0.0);  // the fade's end: the incoming picture alone
    const QImage shown = strip->grab().toImage();
    const QColor colour = strip->currentIndex() == 0 ? QColor(Qt::red) : QColor(Qt::blue);
    EXPECT_EQ(shown.pixelColor(shown.width() / 4, shown.height() / 2), colour)
        << "picture " << strip->currentIndex();
  }
}

// A second carousel on the same label puts its strip in the label's one
// layout in place of the first one's; either can build again later.
TEST_F(AdvertisingTest, ASecondCarouselOnTheLabelTakesTheFirstOnesPlace) {
  env.Setting("FileStorageHost", "127.0.0.1:1");
  QLabel* label = host.ui.label_Advertisement;
  auto first = Make(true);
  first->initAdvertising();
  QLayout* layout = label->layout();
  ASSERT_NE(layout, nullptr);
  auto second = Make(true);
  second->initAdvertising();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    AdvertisingCarousel& last = round == 0 ? *second : *first;
    AdvertisingCarousel& earlier = round == 0 ? *first : *second;
    ASSERT_NE(last.strip(), nullptr);
    EXPECT_EQ(last.strip()->parentWidget(), label);
    EXPECT_EQ(label->layout(), layout);
    ASSERT_EQ(layout->count(), 1);
    EXPECT_EQ(layout->itemAt(0)->widget(), last.strip());
    EXPECT_EQ(earlier.strip(), nullptr) << "the replaced strip is gone";
    EXPECT_EQ(label->findChildren<CarouselImageWindow*>().size(), 1);
    ASSERT_TRUE(WaitForDownload(*first));
    ASSERT_TRUE(WaitForDownload(*second));
    if (round == 0) first->initAdvertising();
  }
}

}  // namespace
}  // namespace korvain::app
