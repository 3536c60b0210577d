/*
 * Checks CVqHttp, the client class that parses URLs, builds JSON POST bodies, reads JSON answers
 * and sends requests. The plain TEST cases call it directly. The TEST_F cases run it against the
 * web API double that CloudTest starts on kCloudAddress. They read the double's request log
 * (method, target, headers, body, arrival time) to see what travelled, and pick its answer for a
 * route with SetAnswer before each call. Each request resets the object's error code and status,
 * so one CVqHttp can serve several cases in a row and still show each outcome.
 */
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <string>

#include "CloudFixture.h"
#include "cloud/CVqHttp.h"

using korvain::test::CloudTest;

namespace {

TEST(CVqHttpUrl, SplitsSchemeHostPortAndPath) {
  struct Case {
    const char* url;
    const char* host;
    const char* path;
    unsigned short port;
    bool https;
  };
  // The scheme is read without regard to case, and an IPv6 literal comes back without its
  // brackets. Refused forms include a port of 99999 (above what an unsigned short holds), an empty
  // or non-numeric port, an empty host, user information, a space, CR LF in the path, and any
  // scheme but http and https.
  const Case cases[] = {
      {"https://host/api/register", "host", "/api/register", 443, true},
      {"http://10.0.0.5:8080/x?a=1", "10.0.0.5", "/x?a=1", 8080, false},
      {"https://host:8443/api/x", "host", "/api/x", 8443, true},
      {"http://host/api/x", "host", "/api/x", 80, false},
      // The host ends at the first '/', however short the URL.
      {"http://a/b/c", "a", "/b/c", 80, false},
      {"http://a/b", "a", "/b", 80, false},
      {"https://host", "host", "/", 443, true},
      {"https://host?q=1", "host", "/?q=1", 443, true},
      {"HTTPS://host/x", "host", "/x", 443, true},
      {"https://[::1]:8443/x", "::1", "/x", 8443, true},
      // Not a URL of the form scheme://host[:port]/path.
      {"https://host:99999/x", "", "", 0, false},
      {"https://host:/x", "", "", 0, false},
      {"https://host:8a/x", "", "", 0, false},
      {"https://:443/x", "", "", 0, false},
      {"https://user@host/x", "", "", 0, false},
      {"https://ho st/x", "", "", 0, false},
      {"https://host/a\r\nX: y", "", "", 0, false},
      {"ftp://host/x", "", "", 0, false},
      {"host/x", "", "", 0, false},
      {"x://", "", "", 0, false},
  };
  CVqHttp http;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Outputs start as "old" and 1, so the expected empty strings and port 0 prove that a refused
    // URL clears them rather than leaving them as they were.
    std::string host = "old", path = "old";
    unsigned short port = 1;
    EXPECT_EQ(http.VqParseURLWeb(c.url, host, path, port), c.https);
    EXPECT_EQ(host, c.host);
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(port, c.port);
  }
}

// GetPostData writes the members sorted by key, not in insertion order. A second insert of an
// existing key keeps the first value, so code stays "1". With nothing inserted the body is "{}".
TEST(CVqHttpPostData, KeyOrderFirstValueAndEscaping) {
  CVqHttp http;
  EXPECT_EQ(http.GetPostData(), "{}");
  http.InsertPostData("password", "p");
  http.InsertPostData("login", "l");
  http.InsertPostData("codeType", "email");
  http.InsertPostData("code", "1");
  http.InsertPostData("code", "2");
  EXPECT_EQ(http.GetPostData(),
            "{\"code\":\"1\",\"codeType\":\"email\",\"login\":\"l\",\"password\":\"p\"}");

  // A value cannot end its string or add members.
  CVqHttp tricky;
  // The value holds a quote, a comma, a backslash, a newline, a control byte and a two-byte UTF-8
  // sequence. It must come out escaped, parse as an object with one member, and read back byte for
  // byte as given.
  const std::string value = "a\",\"admin\":\"true\\\n\x01\xC3\xA9";
  tricky.InsertPostData("login", value);
  const std::string text = tricky.GetPostData();
  EXPECT_NE(text.find("a\\\",\\\"admin"), std::string::npos) << text;
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors)) << errors;
  EXPECT_EQ(root.getMemberNames(), std::vector<std::string>{"login"});
  EXPECT_EQ(root["login"].asString(), value);

  // The header starts as the JSON content type, and SetPostHeader replaces the whole text.
  EXPECT_EQ(http.GetPostHeader(), "Content-Type: application/json");
  http.SetPostHeader("Content-Type: text/plain");
  EXPECT_EQ(http.GetPostHeader(), "Content-Type: text/plain");
}

// Parse errors are ignored here; every text the tests pass is valid JSON.
Json::Value Parse(const std::string& text) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  reader->parse(text.data(), text.data() + text.size(), &root, &errors);
  return root;
}

// GetJsonIntegerValue gives the member only when it is a JSON integer that fits an int.
// 2147483647, the largest int, passes. 4294967296, a string, 401.5, even 401.0, null, true, a
// missing member or an array root all give the fallback 7.
TEST(CVqHttpJson, IntegerStringAndErrorKeyHelpers) {
  CVqHttp http;
  struct IntCase {
    const char* json;
    int expected;
  };
  const IntCase ints[] = {
      {"{\"status\":401}", 401},
      {"{\"status\":-5}", -5},
      {"{\"status\":\"401\"}", 7},
      {"{\"status\":4294967296}", 7},
      {"{\"status\":401.5}", 7},
      {"{\"status\":401.0}", 7},
      {"{\"status\":null}", 7},
      {"{\"status\":true}", 7},
      {"{}", 7},
      {"[401]", 7},
      {"{\"status\":2147483647}", 2147483647},
  };
  for (const auto& c : ints) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(http.GetJsonIntegerValue(Parse(c.json), "status", 7), c.expected);
  }
  // GetJsonStringValue is static and takes only a string member; a number, or an array root, gives
  // the fallback.
  EXPECT_EQ(CVqHttp::GetJsonStringValue(Parse("{\"id_token\":\"abc\"}"), "id_token", "x"), "abc");
  EXPECT_EQ(CVqHttp::GetJsonStringValue(Parse("{\"id_token\":5}"), "id_token", "x"), "x");
  EXPECT_EQ(CVqHttp::GetJsonStringValue(Parse("[\"a\"]"), "id_token", "x"), "x");
  // In these cases ShowHttpRequestError is false only for a non-empty errorKey string. An empty
  // key, a message without a key, and an array root are all true.
  EXPECT_FALSE(CVqHttp::ShowHttpRequestError(Parse("{\"errorKey\":\"mobileexist\"}")));
  EXPECT_TRUE(CVqHttp::ShowHttpRequestError(Parse("{\"errorKey\":\"\"}")));
  EXPECT_TRUE(CVqHttp::ShowHttpRequestError(Parse("{\"message\":\"x\"}")));
  EXPECT_TRUE(CVqHttp::ShowHttpRequestError(Parse("[1,2]")));
}

// The second argument names the code page of the input. With 0 the two UTF-8 bytes become one wide
// character, with 1252 the single byte does, and a null pointer gives an empty string.
TEST(CVqHttpText, CharToWchar) {
  CVqHttp http;
  EXPECT_EQ(http.CharToWchar("host/a", 0), L"host/a");
  EXPECT_EQ(http.CharToWchar("caf\xC3\xA9", 0), L"caf\u00E9");
  EXPECT_EQ(http.CharToWchar("caf\xE9", 1252), L"caf\u00E9");
  EXPECT_EQ(http.CharToWchar(nullptr, 0), L"");
}

// The request exactly as the web API receives it.
TEST_F(CloudTest, PostAndGetTravelAsGiven) {
  // AddUser gives the double an account matching this body, so /api/authenticate answers 200 with
  // the double's token.
  CVqHttp http;
  http.InsertPostData("username", "a@b.c");
  http.InsertPostData("password", "pw");
  const std::string body = http.GetPostData();
  double_->AddUser("a@b.c", "pw");
  const std::string text = http.SendHttpOrHttpsRequest(Url("/api/authenticate"), HTTP_REQUEST_POST,
                                                       http.GetPostHeader(), body);
  EXPECT_EQ(http.GetErrorCode(), HTTP_ERROR_NONE);
  EXPECT_EQ(http.GetRespCode(), 200u);
  EXPECT_EQ(text, "{\"id_token\":\"test-token-0001\"}");

  // The GET carries the caller's header text, one "Name: value" line, and no body.
  const std::string query = Url("/api/code/sms?mobile=13800000000");
  const std::string got = http.SendHttpOrHttpsRequest(query, HTTP_REQUEST_GET, "X-Trace: 7", "");
  EXPECT_EQ(http.GetRespCode(), 200u);
  EXPECT_EQ(got, "{}");

  const auto log = double_->Requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "POST");
  EXPECT_EQ(log[0].path, "/api/authenticate");
  EXPECT_EQ(log[0].body, "{\"password\":\"pw\",\"username\":\"a@b.c\"}");
  EXPECT_EQ(log[0].Header("Content-Type"), "application/json");
  // Content-Length is the body's exact size. An empty Header result means the double received no
  // such header, so the POST had no Expect and the GET no Content-Type.
  EXPECT_EQ(log[0].Header("Content-Length"), std::to_string(body.size()));
  EXPECT_EQ(log[0].Header("User-Agent"), "WinHTTP Example/1.0");
  // One exchange per connection: the server answers and closes at once.
  EXPECT_EQ(log[0].Header("Connection"), "close");
  EXPECT_EQ(log[0].Header("Expect"), "");
  EXPECT_EQ(log[1].method, "GET");
  EXPECT_EQ(log[1].target, "/api/code/sms?mobile=13800000000");
  EXPECT_EQ(log[1].Header("X-Trace"), "7");
  EXPECT_EQ(log[1].Header("Content-Type"), "");
  EXPECT_EQ(log[1].body, "");
  // Any kind other than GET is a POST, also with an empty body.
  http.SendHttpOrHttpsRequest(Url("/api/register"), static_cast<HttpRequest>(7),
                              http.GetPostHeader(), "");
  // WaitForRequests waits up to 2000 ms for the third log entry before Requests()[2] is read.
  ASSERT_TRUE(double_->WaitForRequests(3, 2000));
  EXPECT_EQ(double_->Requests()[2].method, "POST");
}

// A header text holding a blank line and a second request line is refused at the opening stage.
// The call returns nothing with HTTP_ERROR_OPEN, and the double logs no request at all.
TEST_F(CloudTest, HeaderTextCannotAddARequest) {
  CVqHttp http;
  const std::string text = http.SendHttpOrHttpsRequest(
      Url("/api/code/sms?mobile=1"), HTTP_REQUEST_GET, "X-A: 1\r\n\r\nGET /evil HTTP/1.1", "");
  EXPECT_EQ(text, "");
  EXPECT_EQ(http.GetErrorCode(), HTTP_ERROR_OPEN);
  EXPECT_EQ(double_->RequestCount(), 0u);
}

// A 401 answer, or a 200 answer whose JSON "status" is the integer 401, is
// sent once more 120 ms later; nothing else is, and never a third time.
TEST_F(CloudTest, Unauthorized401IsRetriedOnceAfter120Ms) {
  // Each mode sets how the double answers the "sms" route. "401" answers 401 both times, so two
  // requests end with 401 and no third. "json401" also makes two requests and ends on status 200.
  // A string "401", a float 401.0, and status 401 inside a 500 answer are not retried: one request
  // each.
  struct Case {
    const char* mode;
    size_t requests;
    unsigned long finalStatus;
  };
  const Case cases[] = {
      {"401-once", 2, 200},
      {"json401-once", 2, 200},
      {"401", 2, 401},
      {"json401", 2, 200},
      {"status:200:{\"status\":\"401\"}", 1, 200},
      {"status:200:{\"status\":401.0}", 1, 200},
      {"status:500:{\"status\":401}", 1, 500},
      {"status:403", 1, 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_TRUE(double_->SetAnswer("sms", c.mode));
    double_->ClearRequests();
    CVqHttp http;
    const std::string text =
        http.SendHttpOrHttpsRequest(Url("/api/code/sms?mobile=1"), HTTP_REQUEST_GET, "", "");
    EXPECT_EQ(http.GetRespCode(), c.finalStatus);
    EXPECT_EQ(http.GetErrorCode(), HTTP_ERROR_NONE);
    const auto log = double_->Requests();
    ASSERT_EQ(log.size(), c.requests);
    // The retry's arrival is timed against the first request's: at least 120 ms later, and under
    // 2000 ms.
    if (c.requests == 2) {
      EXPECT_GE(log[1].atMs - log[0].atMs, 120);
      EXPECT_LT(log[1].atMs - log[0].atMs, 2000);
    }
    if (std::string(c.mode) == "401") {
      // The second 401 comes back as it came.
      EXPECT_EQ(text, "{\"status\":401,\"message\":\"Unauthorized\"}");
    }
  }
}

// Each failure has its code; the code is reset by the next request, and so
// is the status: a failed request has none (never an earlier answer's) and
// asks for no retry.
TEST_F(CloudTest, TransportFailuresHaveTheirCodes) {
  // Three failing endpoints are set up. One is a double whose certificate names another address,
  // one is a listener that accepts but never answers, and one is a free port on kNobodyAddress
  // where nothing listens.
  const auto& ca = korvain::test::TestCa::Get();
  korvain::tools::CloudDouble wrongName(ca.wrongNameCert(), ca.wrongNameKey());
  ASSERT_TRUE(wrongName.Start(korvain::test::kWrongNameAddress, 0));
  korvain::test::SilentListener silent(korvain::test::kSilentAddress);
  ASSERT_GT(silent.port(), 0);
  const std::string nobody =
      "https://" + std::string(korvain::test::kNobodyAddress) + ":" +
      std::to_string(korvain::test::FreePort(korvain::test::kNobodyAddress)) + "/api/code/sms";

  CVqHttp http;
  std::string text;
  // An empty URL returns an empty text without throwing, and has an error code of its own.
  EXPECT_NO_THROW(text = http.SendHttpOrHttpsRequest("", HTTP_REQUEST_GET, "", ""));
  EXPECT_EQ(text, "");
  EXPECT_EQ(http.GetErrorCode(), HTTP_ERROR_EMPTY_URL);

  // A 401 answer first leaves status 401 in the object, after two requests (one retry). Each
  // failing case below must then report status 0 and cause no retry, which the double's count
  // staying at 2 confirms.
  ASSERT_TRUE(double_->SetAnswer("sms", "401"));
  http.SendHttpOrHttpsRequest(Url("/api/code/sms?mobile=1"), HTTP_REQUEST_GET, "", "");
  EXPECT_EQ(http.GetErrorCode(), HTTP_ERROR_NONE);
  EXPECT_EQ(http.GetRespCode(), 401u);
  ASSERT_EQ(double_->RequestCount(), 2u);

  struct Case {
    const char* name;
    std::string url;
    HttpInterfaceError error;
  };
  // A port that is no number fails at opening, before any connection. A certificate for another
  // name fails in the transfer, and the silent listener ends in a time-out.
  const Case cases[] = {
      {"nothing listening", nobody, HTTP_ERROR_CONNECT},
      {"certificate for another name", wrongName.BaseUrl() + "/api/code/sms?mobile=1",
       HTTP_ERROR_TRANSFER},
      {"port is no number", "https://127.0.9.1:44x/api", HTTP_ERROR_OPEN},
      {"listener that never answers",
       "https://" + std::string(korvain::test::kSilentAddress) + ":" +
           std::to_string(silent.port()) + "/api/code/sms",
       HTTP_ERROR_TIMEOUT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    text = http.SendHttpOrHttpsRequest(c.url, HTTP_REQUEST_GET, "", "");
    EXPECT_EQ(text, "");
    EXPECT_EQ(http.GetErrorCode(), c.error);
    // The last answer's 401 does not stay, and asks for no retry.
    EXPECT_EQ(http.GetRespCode(), 0u);
  }
  // The wrong-name double logs nothing because no request got past the handshake, while the silent
  // listener did receive a connection.
  EXPECT_EQ(wrongName.RequestCount(), 0u);
  EXPECT_TRUE(silent.connectionWaiting());
  EXPECT_EQ(double_->RequestCount(), 2u);

  // One good request after the failures brings back HTTP_ERROR_NONE and status 200.
  ASSERT_TRUE(double_->SetAnswer("sms", "ok"));
  http.SendHttpOrHttpsRequest(Url("/api/code/sms?mobile=1"), HTTP_REQUEST_GET, "", "");
  EXPECT_EQ(http.GetErrorCode(), HTTP_ERROR_NONE);
  EXPECT_EQ(http.GetRespCode(), 200u);
}

// Time-outs are told by the wait that ran out: an answer that never comes
// is a time-out after 2.5 s, a body cut 2.45 s into the exchange is a
// transfer failure, and a body that drips one byte every 2 s (no wait ever
// runs out) is ended by the exchange's 10 s deadline.
TEST_F(CloudTest, TimeOutsAreToldByTheWaitThatRanOut) {
  // The "stall" answer is reported as a time-out no sooner than 2450 ms after the call starts.
  CVqHttp http;
  ASSERT_TRUE(double_->SetAnswer("sms", "stall"));
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(http.SendHttpOrHttpsRequest(Url("/api/code/sms?mobile=1"), HTTP_REQUEST_GET, "", ""),
            "");
  EXPECT_EQ(http.GetErrorCode(), HTTP_ERROR_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2450));

  // A body cut off late in the exchange is a transfer failure, not a time-out.
  ASSERT_TRUE(double_->SetAnswer("sms", "late-cut"));
  EXPECT_EQ(http.SendHttpOrHttpsRequest(Url("/api/code/sms?mobile=1"), HTTP_REQUEST_GET, "", ""),
            "");
  EXPECT_EQ(http.GetErrorCode(), HTTP_ERROR_TRANSFER);

  ASSERT_TRUE(double_->SetAnswer("sms", "drip"));
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(http.SendHttpOrHttpsRequest(Url("/api/code/sms?mobile=1"), HTTP_REQUEST_GET, "", ""),
            "");
  // The drip runs into the 10 s deadline: the call takes at least 9900 ms and ends before 15 s.
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(http.GetErrorCode(), HTTP_ERROR_TIMEOUT);
  EXPECT_GE(took, std::chrono::milliseconds(9900));
  EXPECT_LT(took, std::chrono::seconds(15));
}

// A certificate for the right address, issued by a CA outside CloudCaFile, fails the handshake.
// The result is HTTP_ERROR_TRANSFER, and the foreign server logs no request.
TEST_F(CloudTest, UntrustedCaAndMissingCaFile) {
  const auto& ca = korvain::test::TestCa::Get();
  {
    // A certificate for the right name from a CA the client does not trust.
    double_->Stop();
    korvain::tools::CloudDouble foreign(ca.foreignCert(), ca.foreignKey());
    ASSERT_TRUE(foreign.Start(korvain::test::kCloudAddress, 0));
    CVqHttp http;
    http.SendHttpOrHttpsRequest(foreign.BaseUrl() + "/api/code/sms?mobile=1", HTTP_REQUEST_GET, "",
                                "");
    EXPECT_EQ(http.GetErrorCode(), HTTP_ERROR_TRANSFER);
    EXPECT_EQ(foreign.RequestCount(), 0u);
  }
  // With CloudCaFile naming a file that does not exist, the request fails at opening with
  // HTTP_ERROR_OPEN rather than with a connect error for port 1.
  env_.Setting("CloudCaFile", ca.dir() + "/no-such-ca.pem");
  CVqHttp http;
  http.SendHttpOrHttpsRequest("https://127.0.9.1:1/api", HTTP_REQUEST_GET, "", "");
  EXPECT_EQ(http.GetErrorCode(), HTTP_ERROR_OPEN);
}

// The double's "huge" answer ends as a transfer failure, and no text is returned.
TEST_F(CloudTest, OversizedAnswerEndsWithAnError) {
  ASSERT_TRUE(double_->SetAnswer("sms", "huge"));
  CVqHttp http;
  const std::string text =
      http.SendHttpOrHttpsRequest(Url("/api/code/sms?mobile=1"), HTTP_REQUEST_GET, "", "");
  EXPECT_EQ(text, "");
  EXPECT_EQ(http.GetErrorCode(), HTTP_ERROR_TRANSFER);
}

// The cloud library's build sends nothing over plain HTTP.
TEST_F(CloudTest, PlainHttpSendsNothingInTheLibrary) {
  // The listener never accepts, so any connection would still be waiting. None is, and the call
  // returns empty with status 0 even though the body holds a password.
  korvain::test::SilentListener plain(korvain::test::kSilentAddress);
  CVqHttp http;
  http.InsertPostData("password", "secret");
  const std::string text =
      http.SendHttpOrHttpsRequest("http://" + std::string(korvain::test::kSilentAddress) + ":" +
                                      std::to_string(plain.port()) + "/api/authenticate",
                                  HTTP_REQUEST_POST, http.GetPostHeader(), http.GetPostData());
  EXPECT_EQ(text, "");
  EXPECT_EQ(http.GetRespCode(), 0u);
  EXPECT_FALSE(plain.connectionWaiting());
}

// A failed request first sets the error code, so the copy is seen to keep it along with the body
// and the header.
TEST(CVqHttpCopy, CopiesKeepFieldsButNoHandles) {
  CVqHttp http;
  http.InsertPostData("k", "v");
  http.SetPostHeader("H: 1");
  http.SendHttpOrHttpsRequest("", HTTP_REQUEST_GET, "", "");
  CVqHttp copy(http);
  EXPECT_EQ(copy.GetPostData(), "{\"k\":\"v\"}");
  EXPECT_EQ(copy.GetPostHeader(), "H: 1");
  EXPECT_EQ(copy.GetErrorCode(), HTTP_ERROR_EMPTY_URL);
  CVqHttp assigned;
  assigned = copy;
  EXPECT_EQ(assigned.GetPostData(), "{\"k\":\"v\"}");
  // VqReleaseHandle on a null handle leaves it null, and VqRelease on an object that never
  // connected returns normally.
  void* none = nullptr;
  assigned.VqReleaseHandle(none);
  assigned.VqRelease();
  EXPECT_EQ(none, nullptr);
}

}  // namespace
