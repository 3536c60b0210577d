/*
 * Runs one file download through the shared cloud client and watches it from the GUI thread with a
 * timer. downloadFileFromServer checks the request, hands it to the client and starts the timer.
 * On each tick, poll measures the bytes on disk and ends the download when it passes the cap, the
 * idle spell or the time limit. Once the client reports an end, finish stops the timer, drops the
 * download and emits result (if any) and then finished.
 */
#include "app/services/HttpServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <cstdlib>

#include "app/core/Logging.h"
#include "platform/Settings.h"

namespace korvain::app {

namespace {

const char* const kServerFailure = QT_TRANSLATE_NOOP("QObject", "Server response failure");
const char* const kWriteFailure = QT_TRANSLATE_NOOP("QObject", "Unable to write to file");
const char* const kVerifyFailure = QT_TRANSLATE_NOOP("QObject", "File verification failure");
const char* const kSuccess = QT_TRANSLATE_NOOP("QObject", "Download successful");

constexpr const char* kIdleSetting = "AppDownloadIdleMs";
constexpr const char* kCapSetting = "AppDownloadMaxBytes";
constexpr int kDefaultTimeoutMs = 30000;

}  // namespace

// The cap is read as text and parsed as a 64-bit number by strtoll. A missing value, a non-numeric
// one or one of zero or less keeps the default; for example "abc" gives 0, so the cap stays 1 GiB.
HttpServer::Limits HttpServer::Limits::FromSettings() {
  Limits limits;
  const int idle = platform::Settings::GetInt(kIdleSetting, limits.idleMs);
  if (idle > 0) limits.idleMs = idle;
  const std::string cap = platform::Settings::Get(kCapSetting);
  const long long bytes = cap.empty() ? 0 : std::strtoll(cap.c_str(), nullptr, 10);
  if (bytes > 0) limits.maxBytes = bytes;
  return limits;
}

HttpServer::HttpServer(SharedCloud& cloud, QObject* parent, Limits limits)
    : QObject(parent), cloud_(cloud), limits_(limits) {
  // The timer is connected once here, but it only runs between a successful start and finish.
  timer_.setInterval(limits_.pollMs);
  connect(&timer_, &QTimer::timeout, this, &HttpServer::poll);
}

HttpServer::~HttpServer() {
  // The client's worker removes its temporary file when it ends; until then
  // the client refuses every other download by itself.
  if (download_) download_->cancel();
}

bool HttpServer::downloadFileFromServer(QString urlstr, QString path) {
  return downloadFileFromServer(urlstr, path, kDefaultTimeoutMs);
}

bool HttpServer::downloadFileFromServer(QString urlstr, QString path, int timeoutms) {
  // started is emitted before any check, so every call, refused or not, is later matched by
  // finished.
  emit started();
  const QUrl url(urlstr.trimmed(), QUrl::TolerantMode);
  const bool https = url.isValid() && url.scheme() == QLatin1String("https");
  std::unique_ptr<SharedCloud::Download> download;
  // download_ stays set until finish, so a download that is still stopping also blocks a new one.
  if (!download_ && https && !path.isEmpty())
    download =
        cloud_.downloadUrl(url.toString(QUrl::FullyEncoded).toStdString(), path.toStdString());
  if (!download) {
    // Nothing of another download is read: the client's status word is not ours.
    qCWarning(lcUpgrade) << "download not started:"
                         << (https ? "the client is busy or refused" : "no https address");
    emit finished(false);
    return false;
  }
  download_ = std::move(download);
  path_ = path;
  timeoutMs_ = timeoutms;
  received_ = 0;
  stopping_ = false;
  sinceStart_.start();
  sinceData_.start();
  timer_.start();
  return true;
}

void HttpServer::abort() {
  // stopping_ turns a repeated abort into a no-op; finished(false) comes later from poll, once the
  // client leaves the running state.
  if (download_ && !stopping_) stop("aborted");
}

void HttpServer::stop(const char* why) {
  qCInfo(lcUpgrade) << "download ended:" << why;
  stopping_ = true;
  download_->cancel();
}

qint64 HttpServer::receivedBytes() const {
  const QFileInfo target(path_);
  qint64 bytes = 0;
  const QDir folder = target.absoluteDir();
  // While running, the client writes "<name>.part-*" pieces, and their sizes are summed; parts of
  // 400 and 600 bytes give 1000. With no parts, the finished file's own size counts.
  const QFileInfoList parts = folder.entryInfoList({target.fileName() + QStringLiteral(".part-*")},
                                                   QDir::Files | QDir::Hidden);
  for (const QFileInfo& part : parts) bytes += part.size();
  return parts.isEmpty() && target.exists() ? target.size() : bytes;
}

void HttpServer::poll() {
  // polling_ blocks a nested tick while a signal emitted here is still being handled.
  if (polling_ || !download_) return;
  polling_ = true;
  const unsigned int status = download_->status();
  if (status == DOWNLOAD_RUNNING) {
    if (!stopping_) {
      const qint64 bytes = receivedBytes();
      const bool moved = bytes != received_;
      if (moved) {
        received_ = bytes;
        sinceData_.start();
      }
      // The cap is tested first, then the idle spell, then the overall limit; a negative
      // timeoutMs_ skips the last.
      if (bytes > limits_.maxBytes)
        stop("larger than the cap");
      else if (sinceData_.elapsed() > limits_.idleMs)
        stop("no data for too long");
      else if (timeoutMs_ >= 0 && sinceStart_.elapsed() > timeoutMs_)
        stop("time limit reached");
      else if (moved)
        emit downloadProgress(bytes, -1);
    }
    polling_ = false;
    return;
  }
  polling_ = false;
  // After stop, every end status gives finished(false) with no result text.
  if (stopping_) {
    // Complete just before it was ended: it goes all the same.
    if (status == DOWNLOAD_DONE) QFile::remove(path_);
    return finish(false, nullptr);
  }
  if (status == DOWNLOAD_DONE) {
    const QFileInfo file(path_);
    if (!file.exists()) return finish(false, kVerifyFailure);
    // The size is checked again here because the file may have grown past the cap after the last
    // tick.
    if (file.size() > limits_.maxBytes) {
      QFile::remove(path_);
      return finish(false, kVerifyFailure);
    }
    emit downloadProgress(file.size(), file.size());
    return finish(true, kSuccess);
  }
  qCWarning(lcUpgrade) << "download failed in step" << status;
  finish(false, status == DOWNLOAD_ERR_FILE ? kWriteFailure : kServerFailure);
}

void HttpServer::finish(bool ok, const char* text) {
  timer_.stop();
  // download_ is cleared before the signals, so a slot that handles them can start the next
  // download.
  download_.reset();
  stopping_ = false;
  if (text) emit result(QCoreApplication::translate("QObject", text));
  emit finished(ok);
}

}  // namespace korvain::app
