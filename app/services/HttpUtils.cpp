#include "app/services/HttpUtils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>
#include <algorithm>
#include <cstdlib>

#include "app/core/Constants.h"
#include "app/core/Logging.h"
#include "app/core/NetworkAccess.h"
#include "platform/Settings.h"

namespace korvain::app {

namespace {

// The two further hosts of the maker's servers that only the error texts name.
constexpr const char* kPortalHostSetting = "MakerPortalHost";
constexpr const char* kPortalHostDefault = "portal.korvain.example";
constexpr const char* kMirrorHostSetting = "MakerMirrorHost";
constexpr const char* kMirrorHostDefault = "mirror.korvain.example";

constexpr const char* kCapSetting = "DriverDownloadMaxBytes";
constexpr qint64 kCapDefault = qint64(1) << 30;
constexpr const char* kIdleSetting = "DriverDownloadIdleMs";
constexpr int kIdleDefault = 30000;
constexpr const char* kDownloadDeadlineSetting = "DriverDownloadDeadlineMs";
constexpr int kDownloadDeadlineDefault = 2 * 3600 * 1000;
constexpr const char* kJsonDeadlineSetting = "DriverRequestDeadlineMs";
constexpr int kJsonDeadlineDefault = 30000;
constexpr const char* kJsonCapSetting = "DriverRequestMaxBytes";
constexpr qint64 kJsonCapDefault = 1024 * 1024;
constexpr int kMaxRedirects = 5;

// Why this side ended a reply (an address or a size it refuses).
constexpr const char* kRefusedProperty = "korvainRefused";

QString Text(const char* key) { return QCoreApplication::translate("QObject", key); }

QString SettingText(const char* key, const char* fallback) {
  return QString::fromStdString(platform::Settings::Get(key, fallback));
}

QStringList ServerHosts() {
  QStringList hosts = {
      QUrl(webApiRoot()).host(),
      SettingText(kTechnicianHostSetting, kTechnicianHostDefault),
      SettingText(kFileHostSetting, kFileHostDefault),
      SettingText(kPortalHostSetting, kPortalHostDefault),
      SettingText(kMirrorHostSetting, kMirrorHostDefault),
  };
  hosts.removeAll(QString());
  return hosts;
}

QString ReplaceUnsafeCharacters(QString name) {
  static const QRegularExpression unsafe(QStringLiteral(R"([\\/:*?"<>|])"));
  return name.replace(unsafe, QStringLiteral("_"));
}

void Refuse(QNetworkReply* reply, const QString& why) {
  if (reply->property(kRefusedProperty).isValid()) return;
  reply->setProperty(kRefusedProperty, why);
  qCWarning(lcDrivers).noquote() << "download ended:" << why;
  reply->abort();
}

int PositiveMs(const char* key, int fallback) {
  const int ms = platform::Settings::GetInt(key, fallback);
  return ms > 0 ? ms : fallback;
}

qint64 PositiveBytes(const char* key, qint64 fallback) {
  const std::string text = platform::Settings::Get(key);
  const long long bytes = text.empty() ? 0 : std::strtoll(text.c_str(), nullptr, 10);
  return bytes > 0 ? bytes : fallback;
}

// Ends `reply` once `deadlineMs` have passed since it was made, however
// slowly the server sends (the idle time-out alone would not).
void EndAtDeadline(QNetworkReply* reply, int deadlineMs) {
  auto* timer = new QTimer(reply);
  timer->setSingleShot(true);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, reply, [reply, deadlineMs] {
    if (reply->isFinished()) return;
    Refuse(reply, QStringLiteral("no whole answer within %1 ms").arg(deadlineMs));
  });
  timer->start(deadlineMs);
}

// True (and `reply` ended) once its body, as received or as announced,
// passes `cap`: checked as each piece arrives, so no more than the cap and
// one piece is ever held.
bool EndPastCap(QNetworkReply* reply, qint64 cap, qint64 received, qint64 total) {
  if (reply->property(kRefusedProperty).isValid()) return true;
  if (received <= cap && total <= cap) return false;
  Refuse(reply, QStringLiteral("larger than %1 bytes").arg(cap));
  return true;
}

}  // namespace

HttpUtils::HttpUtils(QObject* parent)
    : QObject(parent), manager_(new QNetworkAccessManager(this)) {}

HttpUtils::~HttpUtils() = default;

qint64 HttpUtils::downloadCapBytes() { return PositiveBytes(kCapSetting, kCapDefault); }

int HttpUtils::downloadIdleMs() { return PositiveMs(kIdleSetting, kIdleDefault); }

int HttpUtils::downloadDeadlineMs() {
  return PositiveMs(kDownloadDeadlineSetting, kDownloadDeadlineDefault);
}

qint64 HttpUtils::jsonCapBytes() { return PositiveBytes(kJsonCapSetting, kJsonCapDefault); }

int HttpUtils::jsonDeadlineMs() { return PositiveMs(kJsonDeadlineSetting, kJsonDeadlineDefault); }

ApiRequest HttpUtils::getLatestSoftwareVersions(const QStringList& ids, const QString& langCode) {
  ApiRequest request;
  QUrl url(ApiBaseUrl() + QStringLiteral("api/latest-software-versions"));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("langCode"), langCode);
  for (const QString& id : ids) query.addQueryItem(QStringLiteral("swSnCodes"), id);
  url.setQuery(query);
  request.url = url;
  return request;
}

QNetworkReply* HttpUtils::sendJsonRequest(const ApiRequest& request, SuccessCallback onSuccess,
                                          FailureCallback onFailure) {
  QNetworkRequest r(request.url);
  r.setTransferTimeout(kJsonTimeoutMs);
  for (auto it = request.headers.cbegin(); it != request.headers.cend(); ++it)
    r.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
  QNetworkReply* reply = manager_->get(r);
  EndAtDeadline(reply, jsonDeadlineMs());
  const qint64 cap = jsonCapBytes();
  connect(reply, &QNetworkReply::downloadProgress, this,
          [reply, cap](qint64 received, qint64 total) { EndPastCap(reply, cap, received, total); });
  handleJsonResponse(reply, std::move(onSuccess), std::move(onFailure));
  return reply;
}

void HttpUtils::handleJsonResponse(QNetworkReply* reply, SuccessCallback onSuccess,
                                   FailureCallback onFailure) {
  handleReply(
      reply,
      [onSuccess, onFailure](const QByteArray& body, const QString&) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(body, &error);
        if (error.error != QJsonParseError::NoError ||
            (!document.isObject() && !document.isArray())) {
          if (onFailure)
            onFailure(-1,
                      userErrorText(QStringLiteral("JSON parse error: ") + error.errorString()));
          return;
        }
        if (!onSuccess) return;
        if (document.isObject())
          onSuccess(QJsonValue(document.object()));
        else
          onSuccess(QJsonValue(document.array()));
      },
      onFailure);
}

QNetworkReply* HttpUtils::download(const QUrl& url, ProgressCallback onProgress,
                                   FinishedCallback onFinished, FailureCallback onFailure,
                                   qint64 expectedBytes) {
  if (!url.isValid() || url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
    qCWarning(lcDrivers).noquote()
        << "download refused, not an https address:" << url.toDisplayString(QUrl::RemoveQuery);
    QTimer::singleShot(0, this, [onFailure] {
      if (onFailure) onFailure(kRefusedCode, userErrorText(QStringLiteral("address refused")));
    });
    return nullptr;
  }
  QNetworkRequest r(url);
  r.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferCache);
  r.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                 QNetworkRequest::NoLessSafeRedirectPolicy);
  r.setMaximumRedirectsAllowed(kMaxRedirects);
  r.setTransferTimeout(downloadIdleMs());
  QNetworkReply* reply = manager_->get(r);
  EndAtDeadline(reply, downloadDeadlineMs());
  const qint64 cap =
      expectedBytes > 0 ? std::min(expectedBytes, downloadCapBytes()) : downloadCapBytes();
  connect(reply, &QNetworkReply::downloadProgress, this,
          [reply, cap, onProgress](qint64 received, qint64 total) {
            if (EndPastCap(reply, cap, received, total)) return;
            if (onProgress) onProgress(received, total);
          });
  connect(reply, &QNetworkReply::redirected, this, [reply](const QUrl& to) {
    if (to.scheme() != QLatin1String("https")) Refuse(reply, QStringLiteral("redirect refused"));
  });
  handleReply(reply, std::move(onFinished), std::move(onFailure));
  return reply;
}

void HttpUtils::handleReply(QNetworkReply* reply, FinishedCallback onFinished,
                            FailureCallback onFailure) {
  connect(reply, &QNetworkReply::finished, this, [reply, onFinished, onFailure] {
    const QVariant refused = reply->property(kRefusedProperty);
    const bool ok = reply->error() == QNetworkReply::NoError && !refused.isValid();
    QString errorText = refused.isValid() ? refused.toString() : reply->errorString();
    const int code = refused.isValid() ? kRefusedCode : static_cast<int>(reply->error());
    const QByteArray body = reply->isOpen() ? reply->readAll() : QByteArray();
    if (ok) {
      if (onFinished) onFinished(body, fileNameFromReply(reply));
    } else if (onFailure) {
      const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString();
      if (type.contains(QLatin1String("application/json"))) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(body, &error);
        const QString serverText = document.object().value(QStringLiteral("error")).toString();
        if (error.error == QJsonParseError::NoError && document.isObject() && !serverText.isEmpty())
          errorText = serverText;
      }
      onFailure(code, userErrorText(errorText));
    }
    reply->deleteLater();
  });
}

QString HttpUtils::fileNameFromReply(QNetworkReply* reply) {
  if (reply->hasRawHeader("Content-Disposition")) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(filename\*?=['"]?(?:UTF-8'')?([^;'"]+)['"]?)"));
    const QRegularExpressionMatch match =
        pattern.match(QString::fromUtf8(reply->rawHeader("Content-Disposition")));
    if (match.hasMatch())
      return ReplaceUnsafeCharacters(QUrl::fromPercentEncoding(match.captured(1).toUtf8()));
  }
  const QString path = reply->url().path(QUrl::FullyDecoded);
  const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  if (!path.isEmpty() && !last.isEmpty()) return ReplaceUnsafeCharacters(last);
  const QString type = reply->header(QNetworkRequest::ContentTypeHeader).toString();
  static const char* const kTypes[][2] = {{"image/jpeg", "jpg"},
                                          {"image/png", "png"},
                                          {"application/pdf", "pdf"},
                                          {"text/plain", "txt"},
                                          {"application/zip", "zip"}};
  QString extension = QStringLiteral("bin");
  for (const auto& t : kTypes) {
    if (type.contains(QLatin1String(t[0]))) {
      extension = QLatin1String(t[1]);
      break;
    }
  }
  return QStringLiteral("download_%1.%2")
      .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss")), extension);
}

QString HttpUtils::userErrorText(const QString& text) {
  if (text.isEmpty()) return Text("UnknownError");
  for (const QString& host : ServerHosts())
    if (text.contains(host, Qt::CaseSensitive)) return Text("CannotConnectServerRetryTip");
  if (text.toLower().contains(QLatin1String("server"))) return Text("ServerError");
  return Text("RequestFailedRetryTip");
}

}  // namespace korvain::app
