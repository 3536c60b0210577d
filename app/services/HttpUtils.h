// The driver page's small asynchronous web client: the latest versions of
// the driver packages, and package downloads.  Every failure reaches the
// failure callback once, as one short user text.  Callbacks run on the GUI
// thread from the event loop, never before the request function returns,
// and only while this object exists; an empty callback is skipped.
//
// Each request is one exchange of the program's HTTP client
// (platform/HttpExchange.h, libcurl) on the window's background runner,
// direct (no proxy): the host's name is looked up where the request's
// deadline and cancel end the wait, and its addresses are tried side by
// side; the name stays the Host header, the TLS server name and the name
// the certificate is checked against (the program's CA setting).  A request
// ends at once when the runner stops or this object is destroyed, so
// teardown waits for none, and nothing of a request is left running.
//
// JSON requests end at their deadline from the request to the last byte
// (setting "DriverRequestDeadlineMs", default 30000), after a spell without
// data (kJsonTimeoutMs) and as soon as the answer grows past a cap (setting
// "DriverRequestMaxBytes", default 1 MiB, after content decoding).
// Downloads take https addresses only (a redirect may not lead elsewhere;
// at most kMaxRedirects), are stored as sent, end at their deadline
// (setting "DriverDownloadDeadlineMs", default 7200000: two hours), after a
// spell without data (setting "DriverDownloadIdleMs", default 30000) and
// when the body grows past a cap (setting "DriverDownloadMaxBytes", default
// 1 GiB, or the size the caller expects).  Both end as soon as the answer's
// head passes the program's one head cap, "HttpHeadMaxBytes" (default
// 65536).  A request ended here fails with kRefusedCode; other failures
// carry the QNetworkReply::NetworkError that Qt's own client reports for
// them.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <atomic>
#include <functional>
#include <memory>

namespace korvain::app {

class BackgroundRunner;

struct ApiRequest {
  QUrl url;
  QJsonObject body;
  QMap<QString, QString> headers;  // header name -> value, set on every JSON request
};

class HttpUtils : public QObject {
  Q_OBJECT

 public:
  using SuccessCallback = std::function<void(const QJsonValue&)>;
  using FailureCallback = std::function<void(int code, const QString& text)>;
  using FinishedCallback = std::function<void(const QByteArray& data, const QString& fileName)>;
  using ProgressCallback = std::function<void(qint64 received, qint64 total)>;

  // A JSON request that sees no data for this long fails.
  static constexpr int kJsonTimeoutMs = 15000;
  // Error code of a request refused before it started or cut short here
  // (an address, a size or its deadline).
  static constexpr int kRefusedCode = -2;
  static constexpr int kMaxRedirects = 5;

  // Requests run on `runner`, which outlives this object's requests (its
  // stop() ends them).
  HttpUtils(QObject* parent, BackgroundRunner& runner);
  // Ends this object's requests; their callbacks do not run.
  ~HttpUtils() override;

  // ApiBaseUrl + "api/latest-software-versions" with "langCode" first, then
  // one "swSnCodes" per id in order.
  static ApiRequest getLatestSoftwareVersions(const QStringList& ids, const QString& langCode);

  // GET of the request's url; the answer (object or array) to `onSuccess`.
  void sendJsonRequest(const ApiRequest& request, SuccessCallback onSuccess,
                       FailureCallback onFailure);

  // GET of `url` (https only; a failure for anything else).  At most
  // `expectedBytes` when that is positive, else the cap of the setting.
  // `onProgress` gets the bytes so far and the announced size (-1 unknown).
  void download(const QUrl& url, ProgressCallback onProgress, FinishedCallback onFinished,
                FailureCallback onFailure, qint64 expectedBytes = 0);

  // The name a download is saved under: Content-Disposition's file name,
  // else the last part of the address's path, else "download_<time>.<ext>"
  // by the content type; the characters \ / : * ? " < > | become "_".
  static QString fileNameFor(const QUrl& url, const QByteArray& contentDisposition,
                             const QString& contentType);
  // The user text for a failure ("UnknownError", "CannotConnectServerRetryTip",
  // "ServerError", "RequestFailedRetryTip").
  static QString userErrorText(const QString& text);

  // The limits from the settings.
  static qint64 downloadCapBytes();
  static int downloadIdleMs();
  static int downloadDeadlineMs();
  static qint64 jsonCapBytes();
  static int jsonDeadlineMs();

 private:
  struct Exchange;
  void start(std::shared_ptr<Exchange> exchange, ProgressCallback onProgress,
             FinishedCallback onFinished, FailureCallback onFailure);

  BackgroundRunner& runner_;
  // Set by the destructor; the requests under way share it.
  const std::shared_ptr<std::atomic<bool>> gone_;
};

}  // namespace korvain::app
