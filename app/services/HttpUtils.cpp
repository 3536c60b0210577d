#include "app/services/HttpUtils.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>
#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "app/core/BackgroundRunner.h"
#include "app/core/Constants.h"
#include "app/core/Logging.h"
#include "app/core/NetworkAccess.h"
#include "cloud/CloudSettings.h"
#include "platform/HttpExchange.h"
#include "platform/Settings.h"
#include "wire/DriverPackages.h"

namespace korvain::app {

namespace {

using Clock = std::chrono::steady_clock;
using platform::HttpExchange;

// The two further hosts of the maker's servers that only the error texts name.
constexpr const char* kPortalHostSetting = "MakerPortalHost";
constexpr const char* kPortalHostDefault = "portal.korvain.example";
constexpr const char* kMirrorHostSetting = "MakerMirrorHost";
constexpr const char* kMirrorHostDefault = "mirror.korvain.example";

constexpr const char* kCapSetting = wire::kDriverPackageCapSetting;
constexpr qint64 kCapDefault = static_cast<qint64>(wire::kDriverPackageCapDefault);
constexpr const char* kIdleSetting = "DriverDownloadIdleMs";
constexpr int kIdleDefault = 30000;
constexpr const char* kDownloadDeadlineSetting = "DriverDownloadDeadlineMs";
constexpr int kDownloadDeadlineDefault = 2 * 3600 * 1000;
constexpr const char* kJsonDeadlineSetting = "DriverRequestDeadlineMs";
constexpr int kJsonDeadlineDefault = 30000;
constexpr const char* kJsonCapSetting = "DriverRequestMaxBytes";
constexpr qint64 kJsonCapDefault = 1024 * 1024;
// Progress reaches the page at most this often (and once at the end).
constexpr int kProgressEveryMs = 100;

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

int PositiveMs(const char* key, int fallback) {
  const int ms = platform::Settings::GetInt(key, fallback);
  return ms > 0 ? ms : fallback;
}

qint64 PositiveBytes(const char* key, qint64 fallback) {
  const std::string text = platform::Settings::Get(key);
  const long long bytes = text.empty() ? 0 : std::strtoll(text.c_str(), nullptr, 10);
  return bytes > 0 ? bytes : fallback;
}

// The error Qt's own client reports for an HTTP status of 400 and above.
int ErrorOfStatus(int status) {
  switch (status) {
    case 400:
    case 418:
      return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
      return QNetworkReply::AuthenticationRequiredError;
    case 403:
      return QNetworkReply::ContentAccessDenied;
    case 404:
      return QNetworkReply::ContentNotFoundError;
    case 405:
      return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
      return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
      return QNetworkReply::ContentConflictError;
    case 410:
      return QNetworkReply::ContentGoneError;
    case 500:
      return QNetworkReply::InternalServerError;
    case 501:
      return QNetworkReply::OperationNotImplementedError;
    case 503:
      return QNetworkReply::ServiceUnavailableError;
    default:
      return status > 500 ? QNetworkReply::UnknownServerError : QNetworkReply::UnknownContentError;
  }
}

}  // namespace

// One request: what it asks, and what came of it.  Made on the GUI thread,
// filled on the runner's, read on the GUI thread again once the job ended.
struct HttpUtils::Exchange {
  // The request.
  QUrl url;
  QMap<QString, QString> headers;
  bool download = false;
  // A download's body goes here, never into `body`.
  std::shared_ptr<DownloadSink> sink;
  qint64 cap = 0;
  // The cap is the size the caller expects (else the setting's).
  bool capExpected = false;
  // The most of a failed download's error page kept for its text.
  qint64 pageCap = 0;
  int idleMs = 0;
  int deadlineMs = 0;
  Clock::time_point deadline;
  std::function<bool()> cancel;
  // Called on the runner's thread with the bytes so far and the announced size.
  std::function<void(qint64, qint64)> progress;

  // The outcome.
  bool ok = false;
  int code = 0;
  DownloadFailure why;
  QString error;  // a failure's text (Qt's wording)
  QString contentType;
  QByteArray body;  // a JSON answer, or a failed download's error page
  QString fileName;

  void refuse(const QString& why) {
    code = kRefusedCode;
    error = why;
    qCWarning(lcDrivers).noquote() << "request ended:" << why;
  }

  // The whole request, with the redirects a download follows.
  void run() {
    for (int round = 0;; ++round) {
      if (!attempt()) return;
      if (!redirectTo.isValid()) return;
      if (round >= kMaxRedirects) {
        code = QNetworkReply::TooManyRedirectsError;
        error = QStringLiteral("Too many redirects");
        return;
      }
      if (redirectTo.scheme() != QLatin1String("https")) {
        refuse(QStringLiteral("redirect refused"));
        why.refused = DownloadFailure::Refusal::kRedirectNotHttps;
        return;
      }
      url = redirectTo;
      redirectTo = QUrl();
      body.clear();
    }
  }

 private:
  QUrl redirectTo;

  // One exchange with `url`; false when the request has ended (well or
  // not), true when it goes on at `redirectTo`.
  bool attempt() {
    const bool tls = url.scheme() == QLatin1String("https");
    QString host = url.host(QUrl::FullyEncoded);
    const int port = url.port(tls ? 443 : 80);
    if (host.isEmpty() || port <= 0 || port > 65535) {
      refuse(QStringLiteral("address refused"));
      return false;
    }
    if (host.contains(QLatin1Char(':'))) host = QLatin1Char('[') + host + QLatin1Char(']');
    QString target = url.path(QUrl::FullyEncoded);
    if (target.isEmpty()) target = QStringLiteral("/");
    if (url.hasQuery()) target += QLatin1Char('?') + url.query(QUrl::FullyEncoded);

    HttpExchange::Request request;
    request.url = (url.scheme() + QStringLiteral("://") + host + QLatin1Char(':') +
                   QString::number(port) + target)
                      .toStdString();
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
      request.headers.emplace_back(it.key().toStdString(), it.value().toStdString());
    request.caFile = cloud::CloudSettings::CaFile();
    // A JSON answer is taken decoded; a download is stored as sent.
    request.decode = !download;
    request.deadline = deadline;
    request.idle = std::chrono::milliseconds(idleMs);
    request.cancel = cancel;
    // A download's cap is the file's: only the answer that carries it is
    // held to it (the length its head announces, then its bytes).  A
    // redirect that is followed ends at its head, its body unread; any
    // other answer is kept as an error page up to its own cap.
    request.maxBody = download ? HttpExchange::kNoCap : static_cast<uint64_t>(cap);
    int status = 0;
    qint64 announced = -1;
    qint64 received = 0;
    bool toSink = false;       // this answer's body goes to the sink
    bool sinkRefused = false;  // ... which refused it or a piece of it
    bool tooLarge = false;     // ... which is larger than the cap
    bool redirect = false;     // a redirect to follow: the answer ends at its head
    bool pageCut = false;      // an error page past its cap: the rest is not read
    request.onHead = [&](const HttpExchange::Head& head) {
      status = head.status;
      contentType = QString::fromStdString(head.Value("Content-Type"));
      announced = head.contentLength;
      if (!download) return true;
      if (head.status >= 300 && head.status < 400 && !head.Value("Location").empty()) {
        redirect = true;
        return false;
      }
      if (head.status < 200 || head.status >= 300) return true;
      if (announced > cap) {
        tooLarge = true;
        return false;
      }
      fileName = fileNameFor(url, QByteArray::fromStdString(head.Value("Content-Disposition")),
                             contentType);
      toSink = true;
      sinkRefused = !sink->begin(fileName, announced);
      return !sinkRefused;
    };
    Clock::time_point lastProgress{};
    request.onBody = [&](const char* data, size_t length) {
      if (toSink) {
        if (qint64(length) > cap - received) {
          tooLarge = true;
          return false;
        }
        if (!sink->write(data, length)) {
          sinkRefused = true;
          return false;
        }
      } else if (download && body.size() + qint64(length) > pageCap) {
        pageCut = true;
        return false;
      } else {
        body.append(data, static_cast<int>(length));
      }
      received += static_cast<qint64>(length);
      const Clock::time_point now = Clock::now();
      if (progress && now - lastProgress >= std::chrono::milliseconds(kProgressEveryMs)) {
        lastProgress = now;
        progress(received, announced);
      }
      return true;
    };
    const HttpExchange::Result result = HttpExchange::Run(request);

    if (sinkRefused) {
      refuse(QStringLiteral("download not stored"));
      return false;
    }
    // An error page cut short here, and a redirect ended at its head, end
    // as if whole: the status tells what failed, the Location where to go.
    switch (pageCut || redirect ? HttpExchange::End::kDone
            : tooLarge          ? HttpExchange::End::kBodyTooLarge
                                : result.end) {
      case HttpExchange::End::kDone:
        break;
      case HttpExchange::End::kHeadTooLarge:
        refuse(QStringLiteral("answer head larger than %1 bytes").arg(request.maxHead));
        return false;
      case HttpExchange::End::kBodyTooLarge:
        refuse(QStringLiteral("larger than %1 bytes").arg(cap));
        why.refused = capExpected ? DownloadFailure::Refusal::kLargerThanExpected
                                  : DownloadFailure::Refusal::kLargerThanCap;
        return false;
      case HttpExchange::End::kDeadline:
        refuse(QStringLiteral("no whole answer within %1 ms").arg(deadlineMs));
        return false;
      case HttpExchange::End::kCancelled:
      case HttpExchange::End::kIdle:
        // As Qt reports an abort, and its transfer time-out.
        code = QNetworkReply::OperationCanceledError;
        error = QStringLiteral("Operation canceled");
        return false;
      case HttpExchange::End::kLookup:
      case HttpExchange::End::kConnect:
        // No address, or none that took the connection.
        code = QNetworkReply::ConnectionRefusedError;
        error = QStringLiteral("Connection to %1 failed").arg(url.host());
        return false;
      case HttpExchange::End::kTls:
      case HttpExchange::End::kSetup:
        code = QNetworkReply::SslHandshakeFailedError;
        error = QStringLiteral("SSL handshake failed");
        return false;
      default:
        code = QNetworkReply::RemoteHostClosedError;
        error = QStringLiteral("Connection closed");
        return false;
    }
    if (redirect) {
      redirectTo = url.resolved(QUrl(QString::fromStdString(result.head.Value("Location"))));
      return true;
    }
    // No final status (none at all, or a 1xx) is never success.
    if (result.head.status < 200) {
      code = QNetworkReply::ProtocolFailure;
      error = QStringLiteral("Server replied with no final status");
      return false;
    }
    if (status >= 400) {
      why.status = status;
      code = ErrorOfStatus(status);
      error =
          QStringLiteral("Error transferring %1 - server replied: %2")
              .arg(url.toString(QUrl::RemoveUserInfo), QString::fromStdString(result.head.reason));
      return false;
    }
    // Only a 2xx answer is one: a redirect that is not followed (a JSON
    // request follows none, a download none without a Location) is no list
    // and no file, whatever its body holds.
    if (status >= 300) {
      refuse(QStringLiteral("redirect not followed (status %1)").arg(status));
      why.status = status;
      return false;
    }
    if (download && !toSink) {
      refuse(QStringLiteral("no file in the answer (status %1)").arg(status));
      why.status = status;
      return false;
    }
    if (download && !sink->finish()) {
      refuse(QStringLiteral("download not stored"));
      return false;
    }
    ok = true;
    if (progress) progress(received, announced >= 0 ? announced : received);
    return false;
  }
};

HttpUtils::HttpUtils(QObject* parent, BackgroundRunner& runner)
    : QObject(parent), runner_(runner), gone_(std::make_shared<std::atomic<bool>>(false)) {}

HttpUtils::~HttpUtils() { gone_->store(true); }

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

void HttpUtils::sendJsonRequest(const ApiRequest& request, SuccessCallback onSuccess,
                                FailureCallback onFailure) {
  auto exchange = std::make_shared<Exchange>();
  exchange->url = request.url;
  exchange->headers = request.headers;
  exchange->cap = jsonCapBytes();
  exchange->idleMs = kJsonTimeoutMs;
  exchange->deadlineMs = jsonDeadlineMs();
  start(
      exchange, nullptr,
      [onSuccess, onFailure](const Exchange& done) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(done.body, &error);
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
      [onFailure](int code, const QString& text, const DownloadFailure&) {
        if (onFailure) onFailure(code, text);
      });
}

bool HttpUtils::isDownloadAddress(const QUrl& url) {
  return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

void HttpUtils::download(const QUrl& url, std::shared_ptr<DownloadSink> sink,
                         ProgressCallback onProgress, FinishedCallback onFinished,
                         DownloadFailureCallback onFailure, qint64 expectedBytes) {
  auto exchange = std::make_shared<Exchange>();
  exchange->url = url;
  exchange->download = true;
  exchange->sink = std::move(sink);
  const qint64 cap = downloadCapBytes();
  exchange->capExpected = expectedBytes > 0 && expectedBytes <= cap;
  exchange->cap = exchange->capExpected ? expectedBytes : cap;
  exchange->pageCap = jsonCapBytes();
  exchange->idleMs = downloadIdleMs();
  exchange->deadlineMs = downloadDeadlineMs();
  const bool https = isDownloadAddress(url);
  if (!https || !exchange->sink) {
    qCWarning(lcDrivers).noquote() << (https ? "download refused, nowhere to store it:"
                                             : "download refused, not an https address:")
                                   << url.toDisplayString(QUrl::RemoveQuery);
    QTimer::singleShot(0, this, [onFailure] {
      if (onFailure)
        onFailure(kRefusedCode, userErrorText(QStringLiteral("address refused")),
                  DownloadFailure());
    });
    return;
  }
  start(
      exchange, std::move(onProgress),
      [onFinished = std::move(onFinished)](const Exchange& done) {
        if (onFinished) onFinished(done.fileName);
      },
      std::move(onFailure));
}

void HttpUtils::start(std::shared_ptr<Exchange> exchange, ProgressCallback onProgress, Done onDone,
                      DownloadFailureCallback onFailure) {
  exchange->deadline = Clock::now() + std::chrono::milliseconds(exchange->deadlineMs);
  BackgroundRunner* runner = &runner_;
  exchange->cancel = [runner, gone = gone_] { return runner->stopping() || gone->load(); };
  if (onProgress) {
    // The runner outlives the job (its stop() waits for it).
    QPointer<QObject> self(this);
    exchange->progress = [runner, self, onProgress](qint64 received, qint64 total) {
      runner->deliver(self, [onProgress, received, total] { onProgress(received, total); });
    };
  }
  const bool started = runner_.run<std::shared_ptr<Exchange>>(
      this,
      [exchange] {
        try {
          exchange->run();
        } catch (...) {
          exchange->ok = false;
          exchange->code = QNetworkReply::UnknownNetworkError;
          exchange->error = QString();
        }
        return exchange;
      },
      [onDone, onFailure](std::shared_ptr<Exchange> done) {
        if (done->ok) {
          onDone(*done);
          return;
        }
        if (!onFailure) return;
        QString text = done->error;
        if (done->contentType.contains(QLatin1String("application/json"))) {
          QJsonParseError error{};
          const QJsonDocument document = QJsonDocument::fromJson(done->body, &error);
          const QString serverText = document.object().value(QStringLiteral("error")).toString();
          if (error.error == QJsonParseError::NoError && document.isObject() &&
              !serverText.isEmpty())
            text = serverText;
        }
        onFailure(done->code, userErrorText(text), done->why);
      });
  if (!started) {
    QTimer::singleShot(0, this, [onFailure] {
      if (onFailure)
        onFailure(kRefusedCode, userErrorText(QStringLiteral("closing")), DownloadFailure());
    });
  }
}

QString HttpUtils::fileNameFor(const QUrl& url, const QByteArray& contentDisposition,
                               const QString& contentType) {
  if (!contentDisposition.isEmpty()) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(filename\*?=['"]?(?:UTF-8'')?([^;'"]+)['"]?)"));
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(contentDisposition));
    if (match.hasMatch())
      return ReplaceUnsafeCharacters(QUrl::fromPercentEncoding(match.captured(1).toUtf8()));
  }
  const QString path = url.path(QUrl::FullyDecoded);
  const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  if (!path.isEmpty() && !last.isEmpty()) return ReplaceUnsafeCharacters(last);
  static const char* const kTypes[][2] = {{"image/jpeg", "jpg"},
                                          {"image/png", "png"},
                                          {"application/pdf", "pdf"},
                                          {"text/plain", "txt"},
                                          {"application/zip", "zip"}};
  QString extension = QStringLiteral("bin");
  for (const auto& t : kTypes) {
    if (contentType.contains(QLatin1String(t[0]))) {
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
