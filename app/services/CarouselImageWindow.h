// The advertising strip of the device page: pictures that cross-fade from one
// to the next every 5000 ms (the fade takes 1500 ms), a row of indicator
// buttons that pick a picture, and one web page per picture that a click on
// the strip opens in the user's browser.  While paused (the window hidden or
// minimized) nothing turns and nothing is painted; resuming starts a full
// period again.
//
// Pictures come from a downloaded pack: each is read once when it is added,
// scaled to the strip, and only after its declared size has been checked
// against a cap on its pixels (setting "AdPictureMaxPixels", default
// 2048 x 2048 = 4194304, some 68 times the 765 x 80 strip).  A picture past
// the cap is never decoded: it is left out and logged.
//
// Only http and https addresses are opened: a link of any other kind (a file,
// a script, a program's own scheme) is refused and logged, never handed to the
// desktop.
#pragma once

#include <QList>
#include <QPixmap>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVector>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QButtonGroup;
class QPropertyAnimation;
class QPushButton;

namespace korvain::app {

class CarouselImageWindow : public QWidget {
  Q_OBJECT
  Q_PROPERTY(double ImageOpacity READ imageOpacity WRITE setImageOpacity)

 public:
  // Opens an http(s) address in the user's browser.
  using LinkOpener = std::function<void(const QUrl&)>;

  static constexpr int kChangeMs = 5000;
  static constexpr int kFadeMs = 1500;

  explicit CarouselImageWindow(QWidget* parent = nullptr);
  ~CarouselImageWindow() override;

  // Reads the picture, scaled to the strip's size; false (nothing added) when
  // its declared size is past pictureCapPixels().  A picture that cannot be
  // read keeps its place and shows nothing.
  bool addImage(const QString& path);
  // The largest picture decoded, in pixels (setting "AdPictureMaxPixels").
  static qint64 pictureCapPixels();
  // One link per picture, by index.
  void setLinks(std::vector<std::string> links);
  // The link of a picture that has none of its own (default: the maker's web site).
  void setDefaultLink(const std::string& link) { defaultLink_ = link; }
  // Default: QDesktopServices.
  void setLinkOpener(LinkOpener opener) { openLink_ = std::move(opener); }
  // Builds the indicators and, with two pictures or more, starts the rotation
  // (unless paused).
  void start();
  // Stops the rotation, a fade under way ends on its new picture; false
  // starts it again.
  void setPaused(bool paused);
  bool paused() const { return paused_; }

  // The address a click opens now: the link of the picture shown, else the
  // default link; an empty address when that is no http(s) address.
  QUrl currentLink() const;
  // `text` as an http(s) address with a host; empty for anything else.
  static QUrl webLink(const std::string& text);

  double imageOpacity() const { return imageOpacity_; }
  void setImageOpacity(double opacity);

  // What the strip holds, for tests and tools.
  const QStringList& images() const { return images_; }
  const std::vector<std::string>& links() const { return links_; }
  int currentIndex() const { return currentIndex_; }
  const QList<QPushButton*>& indicators() const { return indicators_; }
  bool rotating() const { return changeTimer_.isActive(); }

 public slots:
  void onImageChangeTimeout();
  void onImageSwitchButtonClicked(int buttonId);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QStringList images_;
  QVector<QPixmap> pictures_;  // by index of images_, read once
  QTimer changeTimer_;
  int currentIndex_ = 0;
  QPixmap outgoingPixmap_;
  QPixmap incomingPixmap_;
  double imageOpacity_ = 1.0;
  bool paused_ = false;
  QPropertyAnimation* fade_ = nullptr;  // child
  QButtonGroup* group_ = nullptr;       // child, made by start()
  QList<QPushButton*> indicators_;
  std::vector<std::string> links_;
  std::string defaultLink_;
  LinkOpener openLink_;
};

}  // namespace korvain::app
