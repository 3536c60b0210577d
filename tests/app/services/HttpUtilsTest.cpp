// The driver web client against the web API double over HTTPS: the version
// query, JSON answers and failures, downloads and their limits, file names
// and user texts.
#include <gtest/gtest.h>
#include <signal.h>

#include <QJsonArray>
#include <QNetworkReply>
#include <QUrlQuery>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "DriverTestSupport.h"
#include "app/core/BackgroundRunner.h"
#include "app/services/HttpUtils.h"
#include "support/GonePeer.h"
#include "support/HostilePeer.h"

namespace korvain::app {
namespace {

QString T(const char* key) { return QCoreApplication::translate("QObject", key); }

// One request's outcome, as its callbacks saw it.
struct Outcome {
  int successes = 0;
  int failures = 0;
  int code = 0;
  QString text;
  QJsonValue value;
  QByteArray data;
  QString fileName;
  qint64 lastTotal = -1;
  DownloadFailure why;  // a download's failure
  bool done() const { return successes + failures > 0; }
};

class HttpUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!cloud_.ok()) GTEST_SKIP() << "no test certificates or the double did not start";
  }
  Outcome Json(const QString& path) {
    return JsonAt(QUrl(QString::fromStdString(cloud_.url(path.toStdString()))));
  }
  Outcome JsonAt(const QUrl& url) {
    Outcome o;
    HttpUtils http(nullptr, runner_);
    ApiRequest request;
    request.url = url;
    http.sendJsonRequest(
        request,
        [&o](const QJsonValue& v) {
          ++o.successes;
          o.value = v;
        },
        [&o](int code, const QString& text) {
          ++o.failures;
          o.code = code;
          o.text = text;
        });
    EXPECT_TRUE(test::WaitFor([&o] { return o.done(); }));
    return o;
  }
  Outcome Download(const QString& url, qint64 expected = 0,
                   std::shared_ptr<DownloadSink> sink = std::make_shared<MemorySink>()) {
    Outcome o;
    HttpUtils http(nullptr, runner_);
    auto* memory = dynamic_cast<MemorySink*>(sink.get());
    http.download(
        QUrl(url), sink, [&o](qint64, qint64 total) { o.lastTotal = total; },
        [&o, memory](const QString& name) {
          ++o.successes;
          if (memory) o.data = memory->bytes();
          o.fileName = name;
        },
        [&o](int code, const QString& text, const DownloadFailure& why) {
          ++o.failures;
          o.code = code;
          o.text = text;
          o.why = why;
        },
        expected);
    EXPECT_EQ(o.done(), false) << "callbacks come from the event loop";
    EXPECT_TRUE(test::WaitFor([&o] { return o.done(); }));
    QTest::qWait(50);  // nothing more arrives
    return o;
  }
  QString Url(const std::string& path) { return QString::fromStdString(cloud_.url(path)); }

  test::TempRoot root_;
  test::DriverCloud cloud_;
  BackgroundRunner runner_;
};

TEST_F(HttpUtilsTest, VersionQueryCarriesLanguageAndEveryId) {
  const ApiRequest r = HttpUtils::getLatestSoftwareVersions({"Korvain_BMW", "Korvain_VW"}, "EN");
  EXPECT_EQ(r.url.query(), "langCode=EN&swSnCodes=Korvain_BMW&swSnCodes=Korvain_VW");
  EXPECT_EQ(r.url.path(), "/api/latest-software-versions");
  EXPECT_TRUE(r.url.toString().startsWith(Url("/")));

  ASSERT_TRUE(cloud_.AddPackage("Korvain_BMW", {}, "1.2.0"));
  ASSERT_TRUE(cloud_.AddPackage("Korvain_GM", {}));
  Outcome o;
  HttpUtils http(nullptr, runner_);
  http.sendJsonRequest(
      HttpUtils::getLatestSoftwareVersions({"Korvain_BMW", "Korvain_VW", "Korvain_GM"}, "CN"),
      [&o](const QJsonValue& v) {
        ++o.successes;
        o.value = v;
      },
      nullptr);
  ASSERT_TRUE(test::WaitFor([&o] { return o.done(); }));
  const QJsonArray answer = o.value.toArray();
  ASSERT_EQ(answer.size(), 2);
  EXPECT_EQ(answer[0]["name"].toString(), "Korvain_BMW");
  EXPECT_EQ(answer[0]["versionNo"].toString(), "1.2.0");
  EXPECT_EQ(answer[1]["versionNo"].toString(), "1.0.0");
  EXPECT_TRUE(answer[1]["url"].toString().endsWith("/packages/Korvain_GM"));
  const auto requests = cloud_.server().Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().target,
            "/api/latest-software-versions?langCode=CN&swSnCodes=Korvain_BMW&swSnCodes=Korvain_VW"
            "&swSnCodes=Korvain_GM");
}

TEST_F(HttpUtilsTest, JsonAnswersAndFailuresGiveOneCallbackWithTheUserText) {
  const QString hostText = T("CannotConnectServerRetryTip");
  const struct {
    const char* mode;  // the double's answer to the version request
    bool ok;
    int code;
    QString text;
  } cases[] = {
      {"status:200:[{\"name\":\"Korvain_VW\"}]", true, 0, {}},
      {"status:200:{\"name\":\"Korvain_VW\"}", true, 0, {}},
      {"malformed", false, -1, T("RequestFailedRetryTip")},
      {"status:200:\"text\"", false, -1, T("RequestFailedRetryTip")},
      {"status:500:{\"error\":\"Internal Server Fault\"}", false,
       QNetworkReply::InternalServerError, T("ServerError")},
      {"status:400:{\"error\":\"bad parameter\"}", false,
       QNetworkReply::ProtocolInvalidOperationError, T("RequestFailedRetryTip")},
      // Qt's own text names the request's host, one of the maker's servers.
      {"status:404:{}", false, QNetworkReply::ContentNotFoundError, hostText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_TRUE(cloud_.server().SetAnswer("drivers", c.mode));
    const Outcome o = Json("/api/latest-software-versions?langCode=EN");
    EXPECT_EQ(o.successes + o.failures, 1);
    EXPECT_EQ(o.successes == 1, c.ok);
    if (c.ok) {
      EXPECT_TRUE(o.value.isArray() || o.value.isObject());
    } else {
      EXPECT_EQ(o.code, c.code);
      EXPECT_EQ(o.text, c.text);
    }
  }
}

TEST_F(HttpUtilsTest, DownloadsAreHttpsOnlyBoundedAndNamed) {
  ASSERT_TRUE(cloud_.AddPackage("Korvain_VW", {}, "2.0.1"));
  Outcome good = Download(Url("/packages/Korvain_VW"));
  ASSERT_EQ(good.successes, 1) << good.text.toStdString();
  EXPECT_EQ(good.fileName, "Korvain_VW_2.0.1.zip");
  EXPECT_EQ(good.lastTotal, good.data.size());

  using Refusal = DownloadFailure::Refusal;
  const struct {
    const char* label;
    QString url;
    qint64 expected;
    const char* cap;  // the setting "DriverDownloadMaxBytes" (null: none)
    int status;       // the server's, as the failure tells it (0: none)
    Refusal refused;  // ... or what ended it here
  } refused[] = {
      {"plain http", "http://" + QString(test::kDriverCloudAddress) + "/packages/Korvain_VW", 0,
       nullptr, 0, Refusal::kNone},
      {"no address", "", 0, nullptr, 0, Refusal::kNone},
      {"file", "file:///etc/passwd", 0, nullptr, 0, Refusal::kNone},
      {"larger than expected", Url("/dl/good?size=300000"), 1000, nullptr, 0,
       Refusal::kLargerThanExpected},
      {"expected past the cap, larger than the cap", Url("/dl/good?size=6000"), 6000, "5000", 0,
       Refusal::kLargerThanCap},
      {"nothing expected, larger than the cap", Url("/dl/good?size=6000"), 0, "5000", 0,
       Refusal::kLargerThanCap},
      {"expected is the cap, larger than both", Url("/dl/good?size=6000"), 5000, "5000", 0,
       Refusal::kLargerThanExpected},
      {"redirect to http", Url("/dl/redirect-http?size=100"), 0, nullptr, 0,
       Refusal::kRedirectNotHttps},
      {"404 page", Url("/dl/missing"), 0, nullptr, 404, Refusal::kNone},
      {"404 page past the size expected", Url("/dl/missing"), 10, nullptr, 404, Refusal::kNone},
      {"404 page past the cap", Url("/dl/missing"), 0, "10", 404, Refusal::kNone},
      {"500 page", Url("/dl/status?code=500"), 0, nullptr, 500, Refusal::kNone},
      {"302 without a Location", Url("/dl/status?code=302"), 0, nullptr, 302, Refusal::kNone},
      {"cut short", Url("/dl/short?size=200000"), 0, nullptr, 0, Refusal::kNone},
  };
  test::ScopedEnv env;
  for (const auto& c : refused) {
    SCOPED_TRACE(c.label);
    if (c.cap)
      env.Setting("DriverDownloadMaxBytes", c.cap);
    else
      env.ClearSetting("DriverDownloadMaxBytes");
    const Outcome o = Download(c.url, c.expected);
    EXPECT_EQ(o.successes, 0);
    EXPECT_EQ(o.failures, 1);
    EXPECT_FALSE(o.text.isEmpty());
    EXPECT_EQ(o.why.status, c.status);
    EXPECT_EQ(o.why.refused, c.refused);
  }

  // The cap of the setting, and the time-out without data.  The caps hold
  // the answer that carries the file, not a redirect's own head and body.
  env.Setting("DriverDownloadMaxBytes", "5000");
  EXPECT_EQ(Download(Url("/dl/good?size=4000")).successes, 1);
  for (const qint64 expected : {qint64(0), qint64(4000)}) {
    SCOPED_TRACE(expected);
    const Outcome redirected = Download(Url("/dl/redirect?size=4000&body=6000000"), expected);
    EXPECT_EQ(redirected.successes, 1) << redirected.text.toStdString();
    EXPECT_EQ(redirected.data.size(), 4000);
  }
  env.ClearSetting("DriverDownloadMaxBytes");
  env.Setting("DriverDownloadIdleMs", "300");
  const Outcome stalled = Download(Url("/dl/stall"));
  env.ClearSetting("DriverDownloadIdleMs");
  EXPECT_EQ(stalled.failures, 1);
}

// What a download gave its sink, as the sink saw it (on the runner's thread).
class RecordingSink : public DownloadSink {
 public:
  // `refuseAt`: begin() refuses when 0, write() once past that many bytes;
  // -1: never.
  explicit RecordingSink(qint64 refuseAt = -1) : refuseAt_(refuseAt) {}
  bool begin(const QString& fileName, qint64 announced) override {
    std::lock_guard<std::mutex> guard(lock_);
    ++begins_;
    fileName_ = fileName;
    announced_ = announced;
    return refuseAt_ != 0;
  }
  bool write(const char* data, size_t length) override {
    std::lock_guard<std::mutex> guard(lock_);
    for (size_t i = 0; i < length; ++i)
      sameBytes_ &= static_cast<uint8_t>(data[i]) == tools::CloudDouble::ContentByte(bytes_ + i);
    bytes_ += static_cast<qint64>(length);
    ++writes_;
    return refuseAt_ < 0 || bytes_ <= refuseAt_;
  }
  bool finish() override {
    std::lock_guard<std::mutex> guard(lock_);
    ++finishes_;
    return true;
  }
  struct Seen {
    int begins, writes, finishes;
    QString fileName;
    qint64 announced, bytes;
    bool sameBytes;
  };
  Seen seen() const {
    std::lock_guard<std::mutex> guard(lock_);
    return {begins_, writes_, finishes_, fileName_, announced_, bytes_, sameBytes_};
  }

 private:
  const qint64 refuseAt_;
  mutable std::mutex lock_;
  int begins_ = 0, writes_ = 0, finishes_ = 0;
  QString fileName_;
  qint64 announced_ = -2, bytes_ = 0;
  bool sameBytes_ = true;
};

// The body reaches the sink piece by piece as it arrives, and only the
// final answer's body: a redirect or an error page never begins it, and a
// sink that refuses ends the download.
TEST_F(HttpUtilsTest, DownloadGoesToItsSinkPieceByPiece) {
  const struct {
    const char* label;
    std::string path;
    qint64 refuseAt;
    bool ok;
    int begins;
    qint64 bytes;  // -1: some, fewer than the whole
    int finishes;
    const char* fileName;  // as begin() was told
  } cases[] = {
      {"whole", "/dl/good?size=3000000", -1, true, 1, 3000000, 1, "good"},
      {"after a redirect", "/dl/redirect?size=5000", -1, true, 1, 5000, 1, "good"},
      {"error page", "/dl/missing", -1, false, 0, 0, 0, ""},
      {"cut short", "/dl/short?size=3000000", -1, false, 1, -1, 0, "short"},
      {"refused at its head", "/dl/good?size=3000000", 0, false, 1, 0, 0, "good"},
      {"refused on the way", "/dl/good?size=3000000", 100000, false, 1, -1, 0, "good"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto sink = std::make_shared<RecordingSink>(c.refuseAt);
    const Outcome o = Download(Url(c.path), 0, sink);
    const RecordingSink::Seen seen = sink->seen();
    EXPECT_EQ(o.successes, c.ok ? 1 : 0);
    EXPECT_EQ(o.failures, c.ok ? 0 : 1);
    EXPECT_EQ(seen.begins, c.begins);
    EXPECT_EQ(seen.finishes, c.finishes);
    EXPECT_TRUE(seen.sameBytes);
    if (c.bytes >= 0) {
      EXPECT_EQ(seen.bytes, c.bytes);
    } else {
      EXPECT_GT(seen.bytes, c.refuseAt);
      EXPECT_LT(seen.bytes, 3000000);
    }
    if (c.refuseAt >= 0) {
      EXPECT_EQ(o.code, HttpUtils::kRefusedCode);
    }
    if (c.begins > 0) {
      EXPECT_EQ(seen.fileName, c.fileName);
      EXPECT_EQ(seen.announced, c.ok ? c.bytes : 3000000);
    }
    if (c.ok) {
      EXPECT_EQ(o.fileName, c.fileName);
    }
    if (c.bytes > 1000000) {
      EXPECT_GT(seen.writes, 1) << "in pieces, as they arrive";
    }
  }
}

TEST_F(HttpUtilsTest, FileNameOfAReply) {
  const struct {
    const char* url;
    QByteArray disposition;  // null: no header
    const char* type;
    const char* name;  // null: "download_<time>.<ext>"
    const char* extension;
  } cases[] = {
      {"https://h/x", "attachment; filename*=UTF-8''J2534%20pkg.zip", "", "J2534 pkg.zip", ""},
      {"https://h/x", "attachment; filename=\"a/b:c.zip\"", "", "a_b_c.zip", ""},
      {"https://h/x", "attachment; filename=\"..\"", "", "..", ""},
      {"https://h/files/Korvain_VW.zip?x=1", QByteArray(), "", "Korvain_VW.zip", ""},
      {"https://h/files/a%2Fb.zip", QByteArray(), "", "b.zip", ""},  // the decoded path's last part
      {"https://h", QByteArray(), "application/zip", nullptr, "zip"},
      {"https://h/dir/", QByteArray(), "image/png; x=1", nullptr, "png"},
      {"https://h", QByteArray(), "", nullptr, "bin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    const QString name = HttpUtils::fileNameFor(QUrl(c.url), c.disposition, c.type);
    if (c.name) {
      EXPECT_EQ(name, QString::fromUtf8(c.name));
    } else {
      EXPECT_TRUE(
          QRegularExpression(QStringLiteral("^download_\\d{8}_\\d{6}\\.") + c.extension + "$")
              .match(name)
              .hasMatch())
          << name.toStdString();
    }
  }
}

TEST_F(HttpUtilsTest, UserTextForAFailure) {
  test::ScopedEnv env;
  env.Setting("MakerMirrorHost", "mirror.example.org");
  env.Setting("FileStorageHost", "");
  const struct {
    QString text;
    QString expected;
  } cases[] = {
      {"", T("UnknownError")},
      {"Host mirror.example.org not found", T("CannotConnectServerRetryTip")},
      {"Error transferring " + Url("/x") + " - server replied", T("CannotConnectServerRetryTip")},
      {"Host MIRROR.example.org not found", T("RequestFailedRetryTip")},  // case counts
      {"Internal SERVER error", T("ServerError")},
      {"Connection refused", T("RequestFailedRetryTip")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(HttpUtils::userErrorText(c.text), c.expected);
  }
}

// Counts the SIGPIPEs that reach this process while it lives: under the
// default action the first would end the test program.
class SigpipeCounter {
 public:
  SigpipeCounter() {
    count_ = 0;
    struct sigaction action {};
    action.sa_handler = [](int) { ++count_; };
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, &old_);
  }
  ~SigpipeCounter() { ::sigaction(SIGPIPE, &old_, nullptr); }
  int count() const { return count_; }

 private:
  static inline volatile sig_atomic_t count_ = 0;
  struct sigaction old_ {};
};

// A download host that goes away mid-exchange fails the download with a
// user text and raises no SIGPIPE.
TEST_F(HttpUtilsTest, DownloadHostThatGoesAwayFailsTheDownloadWithoutSigpipe) {
  const test::DriverTestCa& ca = test::DriverTestCa::Get();
  test::ScopedEnv env;
  env.Setting("DriverDownloadIdleMs", "1000");
  const SigpipeCounter sigpipes;
  for (test::PeerEnd end : {test::PeerEnd::kSilent, test::PeerEnd::kCloseAfterHello,
                            test::PeerEnd::kCloseAfterHandshake, test::PeerEnd::kResetInBody}) {
    SCOPED_TRACE(test::PeerEndName(end));
    test::GonePeer peer(test::kDriverCloudAddress, end, ca.cert(), ca.key());
    ASSERT_TRUE(peer.ok());
    const Outcome o = Download(
        QString("https://%1:%2/dl/file.bin").arg(test::kDriverCloudAddress).arg(peer.port()));
    EXPECT_EQ(o.successes, 0);
    EXPECT_EQ(o.failures, 1);
    EXPECT_FALSE(o.text.isEmpty());
    EXPECT_GE(peer.connections(), 1);
  }
  EXPECT_EQ(sigpipes.count(), 0);
}

// The lines the program logs meanwhile (from any thread).
class LogLines {
 public:
  LogLines() {
    Lock(), Text().clear();
    previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& m) {
      std::lock_guard<std::mutex> guard(Lock());
      Text() += m.toStdString() + "\n";
    });
  }
  ~LogLines() { qInstallMessageHandler(previous_); }
  std::string Take() {
    std::lock_guard<std::mutex> guard(Lock());
    std::string text;
    text.swap(Text());
    return text;
  }

 private:
  static std::mutex& Lock() {
    static std::mutex lock;
    return lock;
  }
  static std::string& Text() {
    static std::string text;
    return text;
  }
  QtMessageHandler previous_;
};

// Every request, JSON or download, ends at its deadline setting with a
// failure however the server holds it, and holds no more than its caps:
// the body's, and the head's (the one of every HTTP client) for a server
// that sends a head past it, whose refusal names the head, not the body.
// A status line of 30,000 bytes followed by a whole answer may be taken or
// refused; a whole answer counts with the status libcurl read: only a 2xx
// is a list or a file (an error status or a 302 without a Location fails,
// whatever list it carries; a 2xx without a body is no list); one that
// breaks the protocol (a 101 nobody asked for) fails at once.
TEST_F(HttpUtilsTest, HostileServersEndEveryRequestWithinItsDeadlineAndCap) {
  const test::DriverTestCa& ca = test::DriverTestCa::Get();
  constexpr int kDeadlineMs = 1500;
  // Room for a loaded machine; the peers hold a request without its bounds
  // for far longer (the trickle for good).
  constexpr int kSlackMs = 5000;
  test::ScopedEnv env;
  env.Setting("DriverRequestDeadlineMs", std::to_string(kDeadlineMs));
  env.Setting("DriverDownloadDeadlineMs", std::to_string(kDeadlineMs));
  env.Setting("DriverRequestMaxBytes", "65536");
  env.Setting("DriverDownloadMaxBytes", "1048576");
  LogLines log;
  // What the peers answer: a list of driver packages.
  const std::string list = R"([{"name":"Korvain_VW","versionNo":"9.9.9"}])";
  for (const auto& c : test::kHostileCases) {
    for (const bool json : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (json ? " (JSON request)" : " (download)"));
      test::HostilePeer peer(test::kDriverCloudAddress, c.kind, ca.cert(), ca.key(),
                             std::chrono::milliseconds(100), list);
      ASSERT_TRUE(peer.ok());
      const QString url =
          QString("https://%1:%2/dl/file.bin").arg(test::kDriverCloudAddress).arg(peer.port());
      const long before = test::ResetPeakResident();
      const bool peakReset = before >= 0;
      log.Take();
      QElapsedTimer timer;
      timer.start();
      const Outcome o = json ? JsonAt(QUrl(url)) : Download(url);
      const qint64 took = timer.elapsed();
      // What this exchange alone made the process hold at its peak.
      const long grown = test::PeakResidentKiB() - before;
      const std::string said = log.Take();
      EXPECT_LT(took, kDeadlineMs + kSlackMs);
      EXPECT_GE(peer.connections(), 1);
      if (peakReset) {
        EXPECT_LT(grown, 64 * 1024);
      }
      if (test::EndOf(c.kind) == test::HostileEnd::kWhole) {
        EXPECT_EQ(o.successes + o.failures, 1);
        continue;
      }
      // A whole answer counts with the status libcurl read.
      if (test::EndOf(c.kind) == test::HostileEnd::kTaken) {
        EXPECT_EQ(o.successes, 1);
        EXPECT_EQ(o.failures, 0);
        if (json) {
          EXPECT_EQ(o.value.toArray().size(), 1);
        } else {
          EXPECT_EQ(o.data, QByteArray::fromStdString(list));
        }
        continue;
      }
      // A 2xx without a body is no list, and an empty file.
      if (test::EndOf(c.kind) == test::HostileEnd::kEmpty) {
        EXPECT_EQ(o.successes, json ? 0 : 1);
        EXPECT_EQ(o.failures, json ? 1 : 0);
        if (json) {
          EXPECT_EQ(o.code, -1);
        } else {
          EXPECT_TRUE(o.data.isEmpty());
        }
        continue;
      }
      EXPECT_EQ(o.successes, 0);
      EXPECT_EQ(o.failures, 1);
      EXPECT_FALSE(o.text.isEmpty());
      switch (test::EndOf(c.kind)) {
        case test::HostileEnd::kTime:
          EXPECT_EQ(o.code, HttpUtils::kRefusedCode);
          EXPECT_GE(took, kDeadlineMs * 9 / 10);
          EXPECT_NE(said.find("no whole answer within"), std::string::npos) << said;
          break;
        case test::HostileEnd::kBodyCap:
          EXPECT_EQ(o.code, HttpUtils::kRefusedCode);
          EXPECT_NE(said.find("larger than"), std::string::npos) << said;
          EXPECT_EQ(said.find("head"), std::string::npos) << said;
          break;
        case test::HostileEnd::kHeadCap:
          // Ended by the head's cap (64 KiB) or a line's bound, long before
          // the deadline.
          EXPECT_EQ(o.code, HttpUtils::kRefusedCode);
          EXPECT_NE(said.find("answer head larger than 65536 bytes"), std::string::npos) << said;
          if (peakReset) {
            EXPECT_LT(grown, 8 * 1024);
          }
          break;
        case test::HostileEnd::kRefused:
          // Qt's error for an error status; a redirect not followed is
          // refused here.
          if (test::StatusOf(c.kind) == 500) {
            EXPECT_EQ(o.code, QNetworkReply::InternalServerError);
          } else if (test::StatusOf(c.kind) < 400) {
            EXPECT_EQ(o.code, HttpUtils::kRefusedCode);
          } else {
            EXPECT_GT(o.code, 0);
          }
          // A download's failure tells the status.
          if (!json) {
            EXPECT_EQ(o.why.status, test::StatusOf(c.kind));
          }
          break;
        case test::HostileEnd::kBroken:
          // Seen in the head, at once: the peer would hold the connection.
          EXPECT_LT(took, kDeadlineMs * 9 / 10);
          break;
        case test::HostileEnd::kCut:
        case test::HostileEnd::kWhole:
        case test::HostileEnd::kTaken:
        case test::HostileEnd::kEmpty:
          break;
      }
    }
  }
}

}  // namespace
}  // namespace korvain::app
