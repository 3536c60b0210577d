// The driver page's small asynchronous web client, on Qt's network access on
// the GUI thread: the latest versions of the driver packages, and package
// downloads.  Every failure reaches the failure callback once, as one short
// user text.  Callbacks run from the event loop, never before the request
// function returns; an empty callback is skipped.
//
// JSON requests end at their deadline from the request to the last byte
// (setting "DriverRequestDeadlineMs", default 30000), after a spell without
// data (kJsonTimeoutMs) and as soon as the answer grows past a cap (setting
// "DriverRequestMaxBytes", default 1 MiB).  Downloads take https addresses
// only (a redirect may not lead elsewhere), end at their deadline (setting
// "DriverDownloadDeadlineMs", default 7200000: two hours), after a spell
// without data (setting "DriverDownloadIdleMs", default 30000) and when the
// body grows past a cap (setting "DriverDownloadMaxBytes", default 1 GiB, or
// the size the caller expects).  A request ended here fails with
// kRefusedCode.  Certificates are checked against the program's CA setting.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class QNetworkAccessManager;
class QNetworkReply;

namespace korvain::app {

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

  explicit HttpUtils(QObject* parent);
  ~HttpUtils() override;

  // ApiBaseUrl + "api/latest-software-versions" with "langCode" first, then
  // one "swSnCodes" per id in order.
  static ApiRequest getLatestSoftwareVersions(const QStringList& ids, const QString& langCode);

  // GET of the request's url; the answer (object or array) to `onSuccess`.
  QNetworkReply* sendJsonRequest(const ApiRequest& request, SuccessCallback onSuccess,
                                 FailureCallback onFailure);
  void handleJsonResponse(QNetworkReply* reply, SuccessCallback onSuccess,
                          FailureCallback onFailure);

  // GET of `url` (https only; null and a failure for anything else).  At most
  // `expectedBytes` when that is positive, else the cap of the setting.
  QNetworkReply* download(const QUrl& url, ProgressCallback onProgress, FinishedCallback onFinished,
                          FailureCallback onFailure, qint64 expectedBytes = 0);
  // The common end of both kinds of request; deletes the reply later.
  void handleReply(QNetworkReply* reply, FinishedCallback onFinished, FailureCallback onFailure);

  // The name a download is saved under: Content-Disposition's file name,
  // else the last part of the address's path, else "download_<time>.<ext>";
  // the characters \ / : * ? " < > | become "_".
  static QString fileNameFromReply(QNetworkReply* reply);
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
  QNetworkAccessManager* manager_;
};

}  // namespace korvain::app
