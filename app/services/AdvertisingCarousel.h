// The advertising pictures of the device page (`label_Advertisement`): the
// strip is built from the pictures of the folder
// "C:\ProgramData\Mirelda\Korvain\AdVer" (the user's own, in the user's
// cache folder: platform/UserFolder.h) (at most five), or from the
// built-in pictures and links of the language when the folder holds fewer
// than two files; then the language's picture pack is downloaded from the
// file storage and, once unpacked, the strip is built again from it.
//
// A picture's file name is its link: "@" stands for "/", the extension and
// everything from the first "#" are dropped, and "https://" goes in front
// (after a download, in English, the first "$" stands for "?").  The folder
// is listed in name order, so "#1", "#2" ... order the pictures.
//
// The download uses a cloud client of the carousel's own, on the window's
// runner, one at a time; the pack is unpacked with the safe extraction into a
// folder beside the pictures, within a cap on its size (setting
// "AdPackMaxBytes"), and only a pack unpacked whole replaces the old
// pictures.  A download that fails or cannot start leaves them as they are.
#pragma once

#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/services/CarouselImageWindow.h"

class QLabel;

namespace korvain::app {

class BackgroundRunner;
class PageHost;
class SharedCloud;

class AdvertisingCarousel : public QObject {
  Q_OBJECT

 public:
  // downloadStatus(): the cloud client's download states (Cloudtalker.h), and
  // these.
  static constexpr int kIdle = -1;        // nothing pending
  static constexpr int kRefused = 8;      // the client would not start it, or no folder
  static constexpr int kPackRefused = 9;  // not a zip, or over the size cap
  static constexpr int kMaxPictures = 5;

  struct Options {
    // The pictures' folder; empty: the user's own.
    std::string folder;
    // The download client; null: one of the carousel's own.
    std::shared_ptr<SharedCloud> client;
    // Opens a picture's link; empty: the user's browser.
    CarouselImageWindow::LinkOpener openLink;
  };

  AdvertisingCarousel(QLabel& label, PageHost& host, std::function<bool()> chinese,
                      Options options = Options());
  ~AdvertisingCarousel() override;

  // Builds the strip from the folder (the built-in pictures when it holds
  // fewer than two files) and starts the pack's download, unless one runs.
  void initAdvertising();
  // Builds the strip again from the folder; nothing when it holds fewer
  // than two files.
  void SlotsUpdateAD();
  // False pauses the strip (the window hidden or minimized), true lets it
  // turn again; a strip built meanwhile follows.
  void setActive(bool active);

  // The strip shown (owned by the label's layout).
  CarouselImageWindow* strip() const { return strip_; }
  // kIdle, 0 while a download runs, then how the last one ended (1 done).
  int downloadStatus() const { return status_->load(); }
  bool downloading() const { return downloading_; }
  const std::string& folder() const { return folder_; }

  // The pack's address for the language: FileBaseUrl +
  // "software/Korvain_PC_zip/pics/cn/tu.zip" (or "en").
  static std::string packUrl(bool chinese);
  // The link a picture's file name gives ("$" read as "?" with `question`).
  static std::string linkFromFileName(const std::string& path, bool question);
  // The built-in links (settings "AdProductLink1" to "AdProductLink3"), the
  // English ones with the query "_l=en".
  static std::vector<std::string> builtInLinks(bool chinese);
  // The largest pack content unpacked (setting "AdPackMaxBytes").
  static uint64_t packCapBytes();

 private:
  // The download and unpack, off the GUI thread; its result status.
  static int fetchPack(std::shared_ptr<SharedCloud> client, std::string url, std::string folder,
                       std::shared_ptr<std::atomic<int>> status, BackgroundRunner* runner);
  static bool unpackPack(const std::string& archive, const std::string& folder);
  // A new strip from `files` (the folder's listing) or the built-in pictures.
  void rebuild(const std::vector<std::string>& files, bool builtIn, bool questionRule);
  std::vector<std::string> listFolder() const;

  QLabel& label_;
  PageHost& host_;
  std::function<bool()> chinese_;
  std::string folder_;
  std::shared_ptr<SharedCloud> client_;
  CarouselImageWindow::LinkOpener openLink_;
  std::shared_ptr<std::atomic<int>> status_;
  bool downloading_ = false;             // GUI thread
  bool active_ = true;                   // GUI thread
  QPointer<CarouselImageWindow> strip_;  // in the label's layout
};

}  // namespace korvain::app
