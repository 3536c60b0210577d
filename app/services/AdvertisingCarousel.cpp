/*
 * Shows the device page's advertising strip and keeps its pictures current. initAdvertising builds
 * a strip from the folder's pictures, or from the built-in ones when the folder holds fewer than
 * two files, then hands fetchPack to the window's runner. That task downloads the pack, unpacks it
 * into a sibling ".new" folder and moves the files over the old pictures. Its completion handler
 * runs SlotsUpdateAD to rebuild from the folder. The runner's task gets copies of the client,
 * folder and shared status, never `this`, and downloading_ keeps a second download from starting
 * while one runs.
 */
#include "app/services/AdvertisingCarousel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "app/core/Constants.h"
#include "app/core/FileUtils.h"
#include "app/core/Logging.h"
#include "app/core/PageHost.h"
#include "app/core/SharedCloud.h"
#include "app/core/StringUtils.h"
#include "platform/RootPath.h"
#include "platform/Settings.h"
#include "platform/UserFolder.h"

namespace korvain::app {

namespace {

constexpr const char* kFolder = "C:\\ProgramData\\Mirelda\\Korvain\\AdVer";
constexpr const char* kPackName = "Adver.zip";
constexpr const char* kCapSetting = "AdPackMaxBytes";
// 64 MiB, or 67108864 bytes; packCapBytes also falls back to it when the setting is zero or
// negative.
constexpr int kCapDefault = 64 * 1024 * 1024;
// The download's status is checked this often, so a stop request reaches cancel() within about 100
// ms.
constexpr int kPollMs = 100;

const char* const kLinkSettings[] = {"AdProductLink1", "AdProductLink2", "AdProductLink3"};
const char* const kLinkDefaults[] = {"https://www.korvain.example/products/vci",
                                     "https://www.korvain.example/products/diagnosis",
                                     "https://www.korvain.example/products/remote"};

// The pictures of two set-ups, or of two windows, are never deleted and
// unpacked at the same time.
std::mutex& ExtractionLock() {
  static std::mutex lock;
  return lock;
}

// A match anywhere in the path counts, so the downloaded Adver.zip is left out of every strip and
// survives the deletion of the old pictures.
bool IsPack(const std::string& path) { return path.find(".zip") != std::string::npos; }

// The pictures' folder made: the user's own (in the user's cache folder,
// made private), or the one the carousel was given.
bool MakeFolder(const std::string& folder) {
  std::string why;
  // The default folder is made through the user-folder helper, which reports why it failed. Any
  // other folder is made with mode 0700, and an empty one fails.
  const bool made = folder == platform::UserWindowsPath(kFolder)
                        ? !platform::MakeUserWindowsFolder(kFolder, &why).empty()
                        : !folder.empty() && platform::MakeDirs(folder, 0700);
  if (!made)
    qCWarning(lcSettings).noquote() << "advertising pictures: no folder to keep them in:"
                                    << QString::fromStdString(why.empty() ? folder : why);
  return made;
}

}  // namespace

AdvertisingCarousel::AdvertisingCarousel(QLabel& label, PageHost& host,
                                         std::function<bool()> chinese, Options options)
    : label_(label),
      host_(host),
      chinese_(std::move(chinese)),
      folder_(options.folder.empty() ? platform::UserWindowsPath(kFolder) : options.folder),
      client_(options.client ? options.client : std::make_shared<SharedCloud>()),
      openLink_(std::move(options.openLink)),
      status_(std::make_shared<std::atomic<int>>(kIdle)) {}

AdvertisingCarousel::~AdvertisingCarousel() = default;

std::string AdvertisingCarousel::packUrl(bool chinese) {
  return FileBaseUrl().toStdString() + "software/Korvain_PC_zip/pics/" + (chinese ? "cn" : "en") +
         "/tu.zip";
}

std::string AdvertisingCarousel::linkFromFileName(const std::string& path, bool question) {
  const size_t slash = path.find_last_of("/\\");
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::replace(name.begin(), name.end(), '@', '/');
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  const size_t hash = name.find('#');
  if (hash != std::string::npos) name.erase(hash);
  if (question) {
    const size_t dollar = name.find('$');
    if (dollar != std::string::npos) name[dollar] = '?';
  }
  return "https://" + name;
}

std::vector<std::string> AdvertisingCarousel::builtInLinks(bool chinese) {
  std::vector<std::string> links;
  for (size_t i = 0; i < 3; ++i) {
    std::string link = platform::Settings::Get(kLinkSettings[i], kLinkDefaults[i]);
    // A link that already has a query gets "&_l=en", any other "?_l=en".
    if (!chinese) link += std::string(link.find('?') == std::string::npos ? "?" : "&") + "_l=en";
    links.push_back(link);
  }
  return links;
}

uint64_t AdvertisingCarousel::packCapBytes() {
  const int cap = platform::Settings::GetInt(kCapSetting, kCapDefault);
  return static_cast<uint64_t>(cap > 0 ? cap : kCapDefault);
}

std::vector<std::string> AdvertisingCarousel::listFolder() const {
  std::vector<std::string> files;
  listFilesRecursive(files, folder_);
  // Sorted by full path, so "#1", "#2" in the names decide the pictures' order.
  std::sort(files.begin(), files.end());
  return files;
}

void AdvertisingCarousel::rebuild(const std::vector<std::string>& files, bool builtIn,
                                  bool questionRule) {
  // strip_ is a QPointer and is null once the layout has deleted the strip, so only a live strip
  // is deleted here.
  delete strip_;
  auto* strip = new CarouselImageWindow;
  strip->setFixedSize(label_.width(), label_.height());
  if (openLink_) strip->setLinkOpener(openLink_);
  if (builtIn) {
    const QString language = chinese_() ? QStringLiteral("cn") : QStringLiteral("en");
    for (int i = 1; i <= 3; ++i)
      strip->addImage(QStringLiteral(":/image/AD_%1_%2.png").arg(i).arg(language));
    strip->setLinks(builtInLinks(chinese_()));
  } else {
    std::vector<std::string> links;
    for (const std::string& path : files) {
      if (IsPack(path)) continue;
      // The cap counts pictures actually added, so a picture refused by addImage does not use up a
      // place.
      if (links.size() == kMaxPictures) break;
      // A picture past the pixel cap is left out, and its link with it.
      if (strip->addImage(QString::fromStdString(path)))
        links.push_back(linkFromFileName(path, questionRule));
    }
    strip->setLinks(std::move(links));
  }
  // The new strip starts paused when setActive(false) came before it.
  strip->setPaused(!active_);
  strip->start();
  // The label holds one strip: the one built last, also when another
  // carousel placed one there before.
  auto* layout = qobject_cast<QHBoxLayout*>(label_.layout());
  // A layout of any other kind is deleted and replaced, together with what it held.
  if (!layout) {
    delete label_.layout();
    layout = new QHBoxLayout(&label_);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  // This clears strips left by other carousels on the same label; their own strip_ pointers then
  // turn null.
  while (QLayoutItem* item = layout->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  layout->addWidget(strip, 0, Qt::AlignLeft);
  strip_ = strip;
}

void AdvertisingCarousel::initAdvertising() {
  const std::vector<std::string> files = listFolder();
  // The first build reads "$" literally; only SlotsUpdateAD reads it as "?", and only in English.
  rebuild(files, files.size() < 2, false);
  // A running download of the pack serves this strip too.
  if (downloading_) return;
  // Reset before the task stores DOWNLOAD_RUNNING, so a status left by an earlier download is not
  // seen as this one's.
  status_->store(kIdle);
  auto client = client_;
  auto status = status_;
  BackgroundRunner* runner = &host_.runner();
  downloading_ = runner->run<int>(
      this,
      [client, url = packUrl(chinese_()), folder = folder_, status, runner] {
        return fetchPack(client, url, folder, status, runner);
      },
      [this](int result) {
        downloading_ = false;
        if (result != DOWNLOAD_DONE) {
          qCInfo(lcSettings) << "advertising pack not renewed, status" << result;
          return;
        }
        SlotsUpdateAD();
        // Only a finished download returns to kIdle; any other result stays readable through
        // downloadStatus().
        status_->store(kIdle);
      });
}

void AdvertisingCarousel::setActive(bool active) {
  active_ = active;
  if (strip_) strip_->setPaused(!active);
}

void AdvertisingCarousel::SlotsUpdateAD() {
  const std::vector<std::string> files = listFolder();
  // Fewer than two files keeps the strip already shown.
  if (files.size() < 2) return;
  rebuild(files, false, !chinese_());
}

int AdvertisingCarousel::fetchPack(std::shared_ptr<SharedCloud> client, std::string url,
                                   std::string folder, std::shared_ptr<std::atomic<int>> status,
                                   BackgroundRunner* runner) {
  status->store(DOWNLOAD_RUNNING);
  if (!MakeFolder(folder)) {
    status->store(kRefused);
    return kRefused;
  }
  const std::string pack = folder + "/" + kPackName;
  // A null download means the client refused to start it.
  auto download = client->downloadUrl(url, pack);
  if (!download) {
    // Another download holds the client: its end says nothing about this pack.
    status->store(kRefused);
    return kRefused;
  }
  unsigned int result = DOWNLOAD_RUNNING;
  while ((result = download->status()) == DOWNLOAD_RUNNING) {
    // The loop keeps polling after cancel() and ends only when the status leaves DOWNLOAD_RUNNING.
    if (runner->stopping()) download->cancel();
    QThread::msleep(kPollMs);
  }
  // The download is released before the archive is unpacked.
  download.reset();
  if (result != DOWNLOAD_DONE) {
    status->store(static_cast<int>(result));
    return static_cast<int>(result);
  }
  const int unpacked = unpackPack(pack, folder) ? static_cast<int>(DOWNLOAD_DONE) : kPackRefused;
  status->store(unpacked);
  return unpacked;
}

bool AdvertisingCarousel::unpackPack(const std::string& archive, const std::string& folder) {
  std::lock_guard<std::mutex> one(ExtractionLock());
  // Unpacked beside the pictures first: a pack that is refused or cut off
  // by the cap leaves the old pictures in place.
  const std::string incoming = folder + ".new";
  // A ".new" folder left by an interrupted run is cleared first.
  removeFolder(QString::fromStdString(incoming));
  std::vector<std::string> items;
  if (!unzipToFolder(archive, incoming, items, packCapBytes())) {
    qCWarning(lcSettings) << "advertising pack refused: no zip archive, or over" << packCapBytes()
                          << "bytes";
    removeFolder(QString::fromStdString(incoming));
    return false;
  }
  std::vector<std::string> old;
  listFilesRecursive(old, folder);
  for (const std::string& path : old)
    if (!IsPack(path)) std::remove(path.c_str());
  std::vector<std::string> fresh;
  listFilesRecursive(fresh, incoming);
  for (const std::string& path : fresh) {
    // The path relative to the ".new" folder is kept: "P.new/x/a.png" moves to "P/x/a.png".
    const std::string target = folder + path.substr(incoming.size());
    makePath(target.substr(0, target.rfind('/')));
    // A picture that cannot be moved is only logged, and the pack still counts as unpacked.
    if (std::rename(path.c_str(), target.c_str()) != 0)
      qCWarning(lcSettings) << "advertising picture not moved:" << QString::fromStdString(target);
  }
  removeFolder(QString::fromStdString(incoming));
  return true;
}

}  // namespace korvain::app
