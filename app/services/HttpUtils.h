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
// Downloads take https addresses only (a redirect may not lead elsewhere,
// and says so; at most kMaxRedirects), are stored as sent, end at their deadline
// (setting "DriverDownloadDeadlineMs", default 7200000: two hours), after a
// spell without data (setting "DriverDownloadIdleMs", default 30000) and
// when the body grows past a cap (the size the caller expects, or the
// setting "DriverDownloadMaxBytes", default 1 GiB, when that is smaller;
// the failure tells which).  A download's body is never held
// here: each piece goes to the caller's DownloadSink as it arrives; only a
// failed download's error page is kept, up to the JSON cap, for its text.
// Both end as soon as the answer's head passes the program's one head cap,
// "HttpHeadMaxBytes" (default 65536).  Only a 2xx answer succeeds: a 3xx
// that is not followed fails as one ended here, whatever its body holds.  A
// request ended here fails with kRefusedCode; other failures carry the
// QNetworkReply::NetworkError that Qt's own client reports for them.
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

// Where a download's body goes.  Called on the runner's thread, in this
// order and never at the same time: begin() once the final answer's head
// (2xx, after any redirects) says its body follows, write() with each piece
// of it as it arrives, and finish() once the whole body is in.  A false from
// any of them ends the download as failed (kRefusedCode).  Nothing is called
// for a redirect or an error answer, and nothing after a failure: what begin()
// set up is the sink's own to undo (its owner holds it after the download).
class DownloadSink {
 public:
  virtual ~DownloadSink() = default;
  // `fileName`: the name the body is saved under (HttpUtils::fileNameFor);
  // `announced`: its length from the head, -1 when none.
  virtual bool begin(const QString& fileName, qint64 announced) = 0;
  virtual bool write(const char* data, size_t length) = 0;
  virtual bool finish() = 0;
};

// A sink that keeps a small body in memory (a detached signature), bounded
// by its download's cap.  Read it on the GUI thread once the download
// finished.
class MemorySink : public DownloadSink {
 public:
  bool begin(const QString&, qint64) override {
    bytes_.clear();
    return true;
  }
  bool write(const char* data, size_t length) override {
    bytes_.append(data, static_cast<int>(length));
    return true;
  }
  bool finish() override { return true; }
  const QByteArray& bytes() const { return bytes_; }

 private:
  QByteArray bytes_;
};

// Why a download failed, beside Qt's code and the user text: what the
// person can be told of it.
struct DownloadFailure {
  // What ended the download here, each a reason of its own.
  enum class Refusal {
    kNone,
    kLargerThanExpected,  // the body grew past the size the caller expects
    kLargerThanCap,       // the body grew past "DriverDownloadMaxBytes" (below what is expected)
    kRedirectNotHttps,    // a redirect led to an address that is not https
  };
  // The server's status when its final answer was no file: a 3xx that is
  // not followed (one without a Location), a 4xx or 5xx; else 0.
  int status = 0;
  Refusal refused = Refusal::kNone;
};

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
  using DownloadFailureCallback =
      std::function<void(int code, const QString& text, const DownloadFailure& why)>;
  // A download is whole: its sink's finish() took it, under this name.
  using FinishedCallback = std::function<void(const QString& fileName)>;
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

  // Whether `url` is one download() takes: a valid https address with a
  // host.
  static bool isDownloadAddress(const QUrl& url);
  // GET of `url` (isDownloadAddress only; a failure for anything else) into
  // `sink`.  At
  // most `expectedBytes` when that is positive, and never past the cap of
  // the setting: bounds of the answer that carries the file only (a
  // redirect is followed from its head, its body unread; an error page is
  // kept up to the JSON cap for its text).
  // `onProgress` gets the bytes so far and the announced size (-1 unknown).
  // A failure says why as far as the person can be told (DownloadFailure).
  // The request holds `sink` until it ends.
  void download(const QUrl& url, std::shared_ptr<DownloadSink> sink, ProgressCallback onProgress,
                FinishedCallback onFinished, DownloadFailureCallback onFailure,
                qint64 expectedBytes = 0);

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
  using Done = std::function<void(const Exchange&)>;
  void start(std::shared_ptr<Exchange> exchange, ProgressCallback onProgress, Done onDone,
             DownloadFailureCallback onFailure);

  BackgroundRunner& runner_;
  // Set by the destructor; the requests under way share it.
  const std::shared_ptr<std::atomic<bool>> gone_;
};

}  // namespace korvain::app
