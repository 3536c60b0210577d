/*
 * Shows a fixed 400 x 250 frameless strip of pictures, each read at most once in addImage, and
 * after start builds the indicator row it cross-fades between them on a timer. Each timeout copies
 * the shown picture to outgoingPixmap_, advances currentIndex_ and restarts fade_, which drives
 * ImageOpacity from 1 to 0 while paintEvent draws the incoming picture under the outgoing one at
 * that opacity. Indicator clicks and setPaused steer the same index, timer and fade, and a mouse
 * press opens the current picture's link only when webLink accepts it.
 */
#include "app/services/CarouselImageWindow.h"

#include <QButtonGroup>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/Constants.h"
#include "app/core/Logging.h"
#include "platform/Settings.h"

namespace korvain::app {

namespace {

// The two looks of an indicator (32 blanks between the rules, as the theme
// has always written them).
const char* const kIndicatorStyle =
    "QPushButton{border-image:url(:/image/AD_NoDisp.png);}"
    "                                "
    "QPushButton:checked{border-image:url(:/image/AD_Disp.png);}";
// Side in pixels of the indicator of the picture shown, and of every other indicator.
constexpr int kShownIndicator = 15;
constexpr int kOtherIndicator = 10;
constexpr const char* kPictureCapSetting = "AdPictureMaxPixels";
constexpr int kPictureCapDefault = 2048 * 2048;

}  // namespace

CarouselImageWindow::CarouselImageWindow(QWidget* parent)
    : QWidget(parent),
      defaultLink_(makerWebSite().toStdString()),
      openLink_([](const QUrl& url) { QDesktopServices::openUrl(url); }) {
  // fade_ writes the ImageOpacity property from 1.0 down to 0.0 over kFadeMs, and each new value
  // triggers a repaint, so the outgoing picture thins out over the incoming one.
  fade_ = new QPropertyAnimation(this, "ImageOpacity", this);
  fade_->setDuration(kFadeMs);
  fade_->setStartValue(1.0);
  fade_->setEndValue(0.0);
  connect(fade_, &QPropertyAnimation::valueChanged, this, [this] { update(); });
  connect(&changeTimer_, &QTimer::timeout, this, &CarouselImageWindow::onImageChangeTimeout);
  setFixedSize(400, 250);
  setWindowFlag(Qt::FramelessWindowHint, true);
  // Every paint covers the whole strip: a frame of the fade repaints the
  // strip alone, not the label and page behind it.
  setAttribute(Qt::WA_OpaquePaintEvent, true);
}

CarouselImageWindow::~CarouselImageWindow() = default;

qint64 CarouselImageWindow::pictureCapPixels() {
  const int cap = platform::Settings::GetInt(kPictureCapSetting, kPictureCapDefault);
  // A setting of zero or below falls back to the default cap.
  return cap > 0 ? cap : kPictureCapDefault;
}

bool CarouselImageWindow::addImage(const QString& path) {
  QImageReader reader(path);
  const QSize declared = reader.size();
  // The cap is checked against the size the header declares, before any decoding: with a 2048 x
  // 2048 cap, a declared 3000 x 2000 picture (6000000 pixels) is left out. The product is taken in
  // 64 bits so that large sides cannot overflow int.
  if (declared.isValid() &&
      qint64(declared.width()) * qint64(declared.height()) > pictureCapPixels()) {
    qCWarning(lcSettings).noquote()
        << "advertising picture left out:" << path << "declares" << declared.width() << "x"
        << declared.height() << "pixels, over" << pictureCapPixels();
    return false;
  }
  QPixmap picture;
  // A picture with no valid declared size is never read. It keeps its slot with a null pixmap, and
  // the window colour filled in paintEvent shows in its place.
  if (declared.isValid() && !declared.isEmpty()) {
    const QImage image = reader.read();
    if (!image.isNull())
      picture = QPixmap::fromImage(image.scaled(size() * devicePixelRatioF(), Qt::IgnoreAspectRatio,
                                                Qt::SmoothTransformation));
  }
  if (picture.isNull())
    qCWarning(lcSettings).noquote()
        << "advertising picture not readable:" << path << reader.errorString();
  // images_ and pictures_ grow together, so one index addresses both, and links_ by the same
  // index.
  images_.append(path);
  pictures_.append(picture);
  return true;
}

void CarouselImageWindow::setLinks(std::vector<std::string> links) { links_ = std::move(links); }

void CarouselImageWindow::setImageOpacity(double opacity) { imageOpacity_ = opacity; }

void CarouselImageWindow::start() {
  if (group_) return;  // the indicators exist once
  group_ = new QButtonGroup(this);
  group_->setExclusive(true);
  auto* row = new QHBoxLayout;
  row->addStretch();
  for (int i = 0; i < images_.size(); ++i) {
    auto* button = new QPushButton;
    button->setCheckable(true);
    // The first picture starts out shown, so its indicator starts out large.
    const int side = i == 0 ? kShownIndicator : kOtherIndicator;
    button->setFixedSize(side, side);
    button->setStyleSheet(QLatin1String(kIndicatorStyle));
    group_->addButton(button, i);
    indicators_.append(button);
    row->addWidget(button);
  }
  row->addStretch();
  row->setSpacing(10);
  row->setContentsMargins(0, 0, 0, 0);
  connect(group_, &QButtonGroup::idClicked, this, &CarouselImageWindow::onImageSwitchButtonClicked);
  auto* column = new QVBoxLayout(this);
  column->addStretch();
  column->addLayout(row);
  column->setContentsMargins(470, 0, 0, 12);

  // With no picture or one, nothing turns: no timer, no checked indicator, and paintEvent draws
  // the single picture directly.
  if (images_.size() < 2) return;
  indicators_[currentIndex_]->setChecked(true);
  outgoingPixmap_ = pictures_[currentIndex_];
  if (!paused_) changeTimer_.start(kChangeMs);
  update();
}

void CarouselImageWindow::setPaused(bool paused) {
  if (paused == paused_) return;
  paused_ = paused;
  if (paused) {
    changeTimer_.stop();
    if (fade_->state() != QAbstractAnimation::Stopped) {
      fade_->stop();
      setImageOpacity(0.0);  // the incoming picture, whole
    }
    return;
  }
  // Resuming restarts a full kChangeMs period, but only once start has built the indicators and
  // there are two pictures or more.
  if (group_ && images_.size() >= 2) changeTimer_.start(kChangeMs);
  update();
}

void CarouselImageWindow::onImageChangeTimeout() {
  if (images_.isEmpty()) return;
  outgoingPixmap_ = pictures_[currentIndex_];
  // Wraps round: with three pictures, index 2 goes to 0.
  currentIndex_ = (currentIndex_ + 1) % images_.size();
  incomingPixmap_ = pictures_[currentIndex_];
  // Before start there are no indicators, so only the index and the pixmaps move.
  if (currentIndex_ < indicators_.size()) {
    indicators_[currentIndex_]->setChecked(true);
    for (int i = 0; i < indicators_.size(); ++i) {
      const int side = i == currentIndex_ ? kShownIndicator : kOtherIndicator;
      indicators_[i]->setFixedSize(side, side);
    }
  }
  // Stopping first makes a fade already under way begin again from 1.0, with the picture just left
  // fully shown.
  fade_->stop();
  fade_->start();
}

void CarouselImageWindow::onImageSwitchButtonClicked(int buttonId) {
  if (images_.isEmpty()) return;
  // Steps to one before the chosen picture so that the timeout's advance lands on it: with three
  // pictures, button 0 sets 2, then (2 + 1) % 3 = 0.
  currentIndex_ = buttonId == 0 ? images_.size() - 1 : buttonId - 1;
  onImageChangeTimeout();
  // The next change comes a full period after the click.
  if (!paused_) changeTimer_.start(kChangeMs);
  update();
}

QUrl CarouselImageWindow::webLink(const std::string& text) {
  const QUrl url(QString::fromStdString(text), QUrl::TolerantMode);
  const QString scheme = url.scheme();
  // Only a valid http or https URL that has a host passes. Anything else gives an empty QUrl,
  // which mousePressEvent logs and does not open.
  if (!url.isValid() || url.host().isEmpty() ||
      (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
    return QUrl();
  return url;
}

QUrl CarouselImageWindow::currentLink() const {
  // A picture whose index lies past the end of links_ uses defaultLink_.
  const bool own = currentIndex_ >= 0 && static_cast<size_t>(currentIndex_) < links_.size();
  return webLink(own ? links_[currentIndex_] : defaultLink_);
}

void CarouselImageWindow::mousePressEvent(QMouseEvent* event) {
  const QUrl link = currentLink();
  if (link.isEmpty())
    qCWarning(lcSettings) << "advertising link refused: not an http(s) address";
  else if (openLink_)
    openLink_(link);
  QWidget::mousePressEvent(event);
}

void CarouselImageWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRect area = rect();
  painter.fillRect(area, palette().window());  // under a picture that is missing
  if (images_.isEmpty()) {
    painter.drawPixmap(area,
                       QPixmap(QStringLiteral(":/Resources/CarouselImageBack.png"))
                           .scaled(area.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation));
    return;
  }
  if (images_.size() == 1) {
    painter.drawPixmap(area, pictures_.front());
    return;
  }
  // The cached pixmaps are scaled again whenever their size no longer matches the strip at the
  // current device pixel ratio.
  const QSize size = area.size() * devicePixelRatioF();
  for (QPixmap* picture : {&outgoingPixmap_, &incomingPixmap_})
    if (!picture->isNull() && picture->size() != size)
      *picture = picture->scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  painter.setOpacity(1.0);
  painter.drawPixmap(area, incomingPixmap_);
  // Drawn last at imageOpacity_, the outgoing picture hides the incoming one completely at 1.0 and
  // not at all at 0.0.
  painter.setOpacity(imageOpacity_);
  painter.drawPixmap(area, outgoingPixmap_);
}

}  // namespace korvain::app
