// The update page's file downloader, on the window's cloud client
// (SharedCloud: one download at a time, https only, written under a
// temporary name and renamed into place only when complete).
//
// downloadFileFromServer starts one download and returns at once; the
// downloader follows it on the GUI thread with a timer: downloadProgress
// with the bytes received so far (the total as -1: the client does not tell
// it), result with the outcome's text, finished last.  A download the client
// refuses (another one holds it) fails at once, without reading anything of
// the other.  It ends, with no file left, past a spell without data
// (setting "AppDownloadIdleMs", default 30000), when the file grows past
// the cap (setting "AppDownloadMaxBytes", default 1 GiB), past its own time
// limit, or when abort() is called; finished(false) then comes once the
// client's worker has let go of the file.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

#include "app/core/SharedCloud.h"

namespace korvain::app {

class HttpServer : public QObject {
  Q_OBJECT

 public:
  struct Limits {
    int pollMs = 100;
    int idleMs = 30000;
    qint64 maxBytes = 1073741824;
    // The idle spell and the cap from the settings.
    static Limits FromSettings();
  };

  explicit HttpServer(SharedCloud& cloud, QObject* parent = nullptr,
                      Limits limits = Limits::FromSettings());
  // Ends a running download (without waiting for the client's worker).
  ~HttpServer() override;

  // A download runs (or is ending after abort()).
  bool running() const { return download_ != nullptr; }

 signals:
  void started();
  void finished(bool ok);
  void downloadProgress(qlonglong bytesReceived, qlonglong bytesTotal);
  void result(QString text);

 public slots:
  // Downloads the https address `urlstr` into `path` (replaced when complete);
  // a negative `timeoutms` sets no time limit.  False, with started and
  // finished(false) already emitted, when nothing was started (an empty or
  // non-https address, an empty path, the client busy or refusing).
  bool downloadFileFromServer(QString urlstr, QString path, int timeoutms);
  bool downloadFileFromServer(QString urlstr, QString path);  // 30000 ms
  // Ends the running download; finished(false) follows without a result.
  void abort();

 private:
  void poll();
  // Bytes in the file so far: its temporary parts, or the file once complete.
  qint64 receivedBytes() const;
  // Ends the download now (without a result), then waits for its worker.
  void stop(const char* why);
  void finish(bool ok, const char* text);

  SharedCloud& cloud_;
  const Limits limits_;
  std::unique_ptr<SharedCloud::Download> download_;
  QTimer timer_;
  QString path_;
  int timeoutMs_ = -1;
  QElapsedTimer sinceStart_;
  QElapsedTimer sinceData_;
  qint64 received_ = 0;
  bool stopping_ = false;  // ended here: waiting for the worker to let go
  bool polling_ = false;
};

}  // namespace korvain::app
