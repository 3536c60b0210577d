/*
 * Checks Cloudtalker, the account and version layer built on CVqHttp, against the CloudTest
 * double. It covers which request each call sends, how answers map to return codes and out
 * parameters, the VCI table under threads, registry reads, the cloudtalker-cli driver's output,
 * the double's secret-hiding log, and the shared library's exported symbols. Most tests pick the
 * double's answer for one route name ("sms", "latest", "login-email", "all") with SetAnswer, then
 * call and compare. Stopping the double turns later calls into transport failures, whose results
 * are 0, false or 999.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CloudFixture.h"
#include "ExportedNames.h"
#include "cloud/Cloudtalker.h"
#include "platform/Registry.h"

using korvain::test::CloudTest;

namespace {

// Each account call sends its request as given: verb, path, query, fields.
TEST_F(CloudTest, AccountCallsSendTheirRequests) {
  Cloudtalker cloud;
  // GetGloableUrl returns the API root that the fixture put in the CloudApiUrl setting.
  EXPECT_EQ(cloud.GetGloableUrl(), double_->BaseUrl());
  // The mobile number holds a space, an ampersand and an equals sign. In the query they are
  // percent-encoded ("%20", "%26", "%3D"), so they cannot start a new parameter, while the
  // login/sms JSON body carries the number as given.
  std::string mobile = "138 0&x=1";
  std::string code = "654321";
  std::string token;
  cloud.GetSMSAuthCode(mobile);
  // "+" is encoded as %2B and "@" is left as it is; the bool travels as the text userMust=false or
  // userMust=true.
  cloud.GetEmailAuthCode("a+b@c.d", false);
  cloud.GetEmailAuthCode("a@c.d", true);
  cloud.EmailUserRegister("a@c.d", "pw\"1", "111");
  cloud.EmailUserResetPassword("a@c.d", "new", "222");
  cloud.UserLogin(mobile, code, token);
  cloud.UserLoginEmail("a@c.d", "pw", token);

  struct Expected {
    const char* method;
    const char* target;
    const char* body;
  };
  // Reset-password sends the new password twice, as newPassword and as password. The email login
  // is refused because no user was added to the double in this test.
  const Expected expected[] = {
      {"GET", "/api/code/sms?mobile=138%200%26x%3D1", ""},
      {"GET", "/api/code/email?email=a%2Bb@c.d&userMust=false", ""},
      {"GET", "/api/code/email?email=a@c.d&userMust=true", ""},
      {"POST", "/api/register",
       "{\"code\":\"111\",\"codeType\":\"email\",\"login\":\"a@c.d\",\"password\":\"pw\\\"1\"}"},
      {"POST", "/api/account/reset-password",
       "{\"code\":\"222\",\"codeType\":\"email\",\"login\":\"a@c.d\",\"newPassword\":\"new\","
       "\"password\":\"new\"}"},
      {"POST", "/api/login/sms", "{\"code\":\"654321\",\"username\":\"138 0&x=1\"}"},
      // Refused (401) and so sent twice.
      {"POST", "/api/authenticate", "{\"password\":\"pw\",\"username\":\"a@c.d\"}"},
      {"POST", "/api/authenticate", "{\"password\":\"pw\",\"username\":\"a@c.d\"}"},
  };
  const auto log = double_->Requests();
  ASSERT_EQ(log.size(), std::size(expected));
  for (size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE(expected[i].target);
    EXPECT_EQ(log[i].method, expected[i].method);
    EXPECT_EQ(log[i].target, expected[i].target);
    EXPECT_EQ(log[i].body, expected[i].body);
    // Only the POSTs carry a JSON Content-Type; the GETs carry none.
    EXPECT_EQ(log[i].Header("Content-Type"),
              std::string(expected[i].method) == "POST" ? "application/json" : "");
  }
}

// Each code request maps its own error keys and passes other statuses through. For SMS,
// mobileexist gives 400 and mobilenotfound 404; for email, emailexists gives 400 and emailnotfound
// 404, whatever status came with the key. A key in a 200 answer is ignored, a key outside an
// object ("[\"emailexists\"]") counts for nothing, and a 401 stays 401 after its retry.
TEST_F(CloudTest, VerificationCodeAnswersMapToResults) {
  struct Case {
    const char* mode;
    unsigned long sms;
    unsigned long email;
  };
  const Case cases[] = {
      {"ok", 200, 200},
      {"error:mobileexist:409", 400, 409},
      {"error:mobilenotfound", 404, 400},
      {"error:emailexists:409", 409, 400},
      {"error:emailnotfound:500", 500, 404},
      {"error:mobileexist:200", 200, 200},  // 200 is a success whatever the body
      {"error:other:422", 422, 422},
      {"malformed:500", 500, 500},
      {"status:503:[\"emailexists\"]", 503, 503},
      {"401", 401, 401},
  };
  Cloudtalker cloud;
  std::string mobile = "13800000000";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_TRUE(double_->SetAnswer("all", c.mode));
    EXPECT_EQ(cloud.GetSMSAuthCode(mobile), c.sms);
    EXPECT_EQ(cloud.GetEmailAuthCode("a@b.c", false), c.email);
  }
  // The double's own account rules.
  ASSERT_TRUE(double_->SetAnswer("all", "ok"));
  // With userMust=false a known address is refused with 400. With userMust=true an unknown address
  // gives 404 and a known one 200.
  double_->AddUser("known@b.c", "pw");
  EXPECT_EQ(cloud.GetEmailAuthCode("known@b.c", false), 400u);
  EXPECT_EQ(cloud.GetEmailAuthCode("unknown@b.c", true), 404u);
  EXPECT_EQ(cloud.GetEmailAuthCode("known@b.c", true), 200u);
  double_->Stop();
  // Without an answer both calls return 0.
  EXPECT_EQ(cloud.GetSMSAuthCode(mobile), 0u);
  EXPECT_EQ(cloud.GetEmailAuthCode("a@b.c", true), 0u);
}

// The double accepts only code 123456, so "000000" gives 400, and a second registration of the
// same address gives 400 too. Resetting an unknown address gives 400. After a good reset the login
// with the new password succeeds, proving the reset took effect.
TEST_F(CloudTest, RegisterAndResetGiveTheHttpStatus) {
  Cloudtalker cloud;
  EXPECT_EQ(cloud.EmailUserRegister("n@b.c", "pw", "000000"), 400u);  // wrong code
  EXPECT_EQ(cloud.EmailUserRegister("n@b.c", "pw", "123456"), 200u);
  EXPECT_EQ(cloud.EmailUserRegister("n@b.c", "pw", "123456"), 400u);  // exists
  EXPECT_EQ(cloud.EmailUserResetPassword("x@b.c", "pw2", "123456"), 400u);
  EXPECT_EQ(cloud.EmailUserResetPassword("n@b.c", "pw2", "123456"), 200u);
  std::string token;
  EXPECT_TRUE(cloud.UserLoginEmail("n@b.c", "pw2", token));
  // A forced 500 on the "register" route comes back as 500; with the double stopped both calls
  // give 0.
  ASSERT_TRUE(double_->SetAnswer("register", "status:500"));
  EXPECT_EQ(cloud.EmailUserRegister("m@b.c", "pw", "123456"), 500u);
  double_->Stop();
  EXPECT_EQ(cloud.EmailUserRegister("m@b.c", "pw", "123456"), 0u);
  EXPECT_EQ(cloud.EmailUserResetPassword("n@b.c", "pw", "123456"), 0u);
}

// A token is taken only from a non-empty id_token string in a 2xx JSON object. A JSON 2xx answer
// without a usable token fails and clears the token to "". A body that is malformed, empty or the
// JSON null fails and leaves the token as it was. "401-once" succeeds after its retry.
TEST_F(CloudTest, LoginsTakeTheTokenOnlyFromAJsonAnswer) {
  struct Case {
    const char* mode;
    bool ok;
    const char* token;  // nullptr: left as it was
  };
  const Case cases[] = {
      {"ok", true, "test-token-0001"},
      {"401-once", true, "test-token-0001"},
      {"status:201:{\"id_token\":\"t201\"}", true, "t201"},  // any 2xx
      {"status:200:{}", false, ""},
      {"status:200:{\"id_token\":\"\"}", false, ""},
      {"status:200:{\"id_token\":17}", false, ""},
      {"status:200:[1]", false, ""},
      {"malformed", false, nullptr},
      {"status:200:null", false, nullptr},
      {"status:200:", false, nullptr},
  };
  Cloudtalker cloud;
  double_->AddUser("a@b.c", "pw");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_TRUE(double_->SetAnswer("login-sms", c.mode));
    ASSERT_TRUE(double_->SetAnswer("login-email", c.mode));
    // The token is reset to "before" ahead of each call, so the check shows whether that call
    // wrote it.
    std::string user = "13800000000", code = "123456", token = "before";
    EXPECT_EQ(cloud.UserLogin(user, code, token), c.ok);
    EXPECT_EQ(token, c.token ? c.token : "before");
    token = "before";
    EXPECT_EQ(cloud.UserLoginEmail("a@b.c", "pw", token), c.ok);
    EXPECT_EQ(token, c.token ? c.token : "before");
  }
  ASSERT_TRUE(double_->SetAnswer("all", "ok"));
  std::string user = "13800000000", code = "999999", token = "before";
  // A wrong code: 400 with an errorKey, which grants no token.
  EXPECT_FALSE(cloud.UserLogin(user, code, token));
  EXPECT_EQ(token, "before");
  // With the double stopped, the email login fails without touching the token.
  double_->Stop();
  token = "before";
  EXPECT_FALSE(cloud.UserLoginEmail("a@b.c", "pw", token));
  EXPECT_EQ(token, "before");
}

// keyGetValue returns codes. 0 means the member was found as a string. 1 means the answer was JSON
// but the member is missing, not a string, or the root is no object; the value is then set to "".
// 2 means a non-2xx status, 401 included after its retry. 3 means the body is not JSON, including
// an object followed by trailing text. 999 means no answer. 4 means an empty code, and nothing is
// sent. For 2, 3, 4 and 999 the value is left as it was.
TEST_F(CloudTest, LatestVersionMemberAndCodes) {
  Cloudtalker cloud;
  std::string value = "before";
  // The first argument goes into testHwSnCode and the second into swSnCode, both percent-encoded
  // ("SN&1" becomes "SN%261"), after a fixed langCode=CN.
  EXPECT_EQ(cloud.keyGetValue("SN&1", "SW 1", "versionNo", value), 0u);
  EXPECT_EQ(value, "V1.0.3");
  ASSERT_EQ(double_->RequestCount(), 1u);
  const auto request = double_->Requests()[0];
  EXPECT_EQ(request.target,
            "/api/software-product-versions/latest-byswcode?langCode=CN&swSnCode=SW%201"
            "&testHwSnCode=SN%261");
  EXPECT_EQ(request.body, "");

  struct Case {
    const char* mode;
    const char* key;
    unsigned int result;
    const char* value;
  };
  const Case cases[] = {
      {"ok", "url", 0, nullptr},
      {"ok", "size", 1, ""},  // a number, not a string
      {"ok", "nothing", 1, ""},
      {"status:200:[1]", "versionNo", 1, ""},
      {"status:404", "versionNo", 2, "before"},
      {"401", "versionNo", 2, "before"},
      {"malformed", "versionNo", 3, "before"},
      {"status:200:{\"versionNo\":\"V2\"} trailing", "versionNo", 3, "before"},
      {"huge", "versionNo", 999, "before"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.key);
    ASSERT_TRUE(double_->SetAnswer("latest", c.mode));
    value = "before";
    EXPECT_EQ(cloud.keyGetValue("SN1", "SW1", c.key, value), c.result);
    // The "url" case leaves value unchecked, since its text holds the double's port.
    if (c.value) {
      EXPECT_EQ(value, c.value);
    }
  }
  // The log is cleared, so a count of 0 below proves that empty codes send nothing.
  double_->ClearRequests();
  value = "before";
  EXPECT_EQ(cloud.keyGetValue("SN1", "", "versionNo", value), 4u);
  EXPECT_EQ(cloud.keyGetValue("", "SW1", "versionNo", value), 4u);
  EXPECT_EQ(value, "before");
  EXPECT_EQ(double_->RequestCount(), 0u);
  double_->Stop();
  EXPECT_EQ(cloud.keyGetValue("SN1", "SW1", "versionNo", value), 999u);
  EXPECT_EQ(value, "before");
}

// GetHttpJsonInfo fills the record from the "ok" answer and leaves the reserved fields as they
// were. Size is bytes divided by 1048576, cut to two decimals, with "M" after it: 3000000 /
// 1048576 = 2.861, giving "2.86M". The date keeps only its day.
TEST_F(CloudTest, SoftwareVersionRecord) {
  Cloudtalker cloud;
  ST_APP_INFO_HTTP info;
  info.reserved1 = "r1";
  info.reserved6 = "r6";
  ASSERT_TRUE(cloud.GetHttpJsonInfo("SN1", "SW1", info));
  EXPECT_EQ(info.name, "SW1");
  EXPECT_EQ(info.versionNo, "V1.0.3");
  EXPECT_EQ(info.size, "2.86M");  // 3000000 bytes, cut rather than rounded (2.861)
  EXPECT_EQ(info.updatedDate, "2024-03-01");
  EXPECT_EQ(info.url, double_->BaseUrl() + "/dl/good?size=3000000&name=SW1");
  EXPECT_EQ(info.summary, "Latest package of SW1");
  EXPECT_EQ(info.reserved1, "r1");
  EXPECT_EQ(info.reserved6, "r6");

  struct Case {
    const char* body;
    const char* size;
    const char* date;
  };
  // 1572863 / 1048576 = 1.4999990, which is cut to "1.49M". A size that is not a number, or no
  // size at all, gives "0.00M", and a date that is not a string gives "". The time part
  // "T08:00:00Z" is dropped.
  const Case cases[] = {
      {"{\"size\":1048576,\"updatedDate\":\"2024-03-01T08:00:00Z\"}", "1.00M", "2024-03-01"},
      {"{\"size\":1572863}", "1.49M", ""},  // 1.4999990 is not rounded up
      {"{\"size\":0,\"updatedDate\":\"2024-03-01\"}", "0.00M", "2024-03-01"},
      {"{\"size\":\"1048576\",\"updatedDate\":7}", "0.00M", ""},
      {"{}", "0.00M", ""},
      {"[1]", "0.00M", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    ASSERT_TRUE(double_->SetAnswer("latest", std::string("status:200:") + c.body));
    ST_APP_INFO_HTTP record;
    record.name = "old";
    ASSERT_TRUE(cloud.GetHttpJsonInfo("SN1", "SW1", record));
    EXPECT_EQ(record.size, c.size);
    EXPECT_EQ(record.updatedDate, c.date);
    // Every parsed answer rewrites name, so "old" becomes "" when the answer has no name.
    EXPECT_EQ(record.name, "");
  }
  // A 404 or a malformed body returns false and leaves the record untouched; an empty SN code also
  // returns false.
  for (const char* mode : {"status:404", "malformed"}) {
    ASSERT_TRUE(double_->SetAnswer("latest", mode));
    ST_APP_INFO_HTTP record;
    record.name = "old";
    EXPECT_FALSE(cloud.GetHttpJsonInfo("SN1", "SW1", record));
    EXPECT_EQ(record.name, "old");
  }
  ST_APP_INFO_HTTP record;
  EXPECT_FALSE(cloud.GetHttpJsonInfo("", "SW1", record));
}

// No account call, code or token travels over plain HTTP.
TEST_F(CloudTest, PlainHttpApiRootSendsNothing) {
  // With a plain-HTTP API root every call fails as if there were no answer (false, 0, 999), and
  // the token stays "before". The listener, which never accepts, has no connection waiting.
  korvain::test::SilentListener plain(korvain::test::kSilentAddress);
  env_.Setting("CloudApiUrl", "http://" + std::string(korvain::test::kSilentAddress) + ":" +
                                  std::to_string(plain.port()));
  Cloudtalker cloud;
  std::string user = "u", code = "123456", token = "before", value;
  EXPECT_FALSE(cloud.UserLogin(user, code, token));
  EXPECT_FALSE(cloud.UserLoginEmail("a@b.c", "pw", token));
  EXPECT_EQ(cloud.EmailUserRegister("a@b.c", "pw", "1"), 0u);
  EXPECT_EQ(cloud.GetSMSAuthCode(user), 0u);
  EXPECT_EQ(cloud.keyGetValue("SN1", "SW1", "versionNo", value), 999u);
  EXPECT_EQ(token, "before");
  EXPECT_FALSE(plain.connectionWaiting());
}

TEST(CloudtalkerTable, VciTable) {
  korvain::test::TempRoot root;
  Cloudtalker cloud;
  cloud.AddVci("SN1", "CN", "key1");
  // SetVCIStatus_SN returns whether the SN is in the table, so it doubles as a presence check.
  EXPECT_TRUE(cloud.SetVCIStatus_SN("SN1", 5));
  cloud.AddVci("SN1", "EN", "key2");  // kept as it was
  EXPECT_FALSE(cloud.SetVCIStatus_SN("SN2", 1));
  cloud.AddVci("SN2", "CN", "");
  EXPECT_TRUE(cloud.SetVCIStatus_SN("SN2", 1));
  cloud.DelVci("SN2");
  EXPECT_FALSE(cloud.SetVCIStatus_SN("SN2", 1));
  EXPECT_TRUE(cloud.SetVCIStatus_SN("SN1", 1));
  // DelVci(nullptr) removes the SN1 entry, the only one left at that point; deleting an SN that
  // was never added returns normally.
  cloud.DelVci(nullptr);
  EXPECT_FALSE(cloud.SetVCIStatus_SN("SN1", 1));
  cloud.DelVci("none");
}

// The main program uses the table from its monitor and from download
// jobs at the same time.
TEST(CloudtalkerTable, VciTableFromSeveralThreads) {
  // Four threads each work on their own 50 SNs for 2000 passes: add, set a status, and delete on
  // every third pass. Whatever order the threads interleave in, each SN's final presence follows
  // from its own thread's last pass alone.
  korvain::test::TempRoot root;
  Cloudtalker cloud;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&cloud, t] {
      for (int i = 0; i < 2000; ++i) {
        const std::string sn = "SN" + std::to_string(t) + "-" + std::to_string(i % 50);
        cloud.AddVci(sn, "CN", "");
        cloud.SetVCIStatus_SN(sn, i);
        if (i % 3 == 0) cloud.DelVci(sn.c_str());
      }
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t)
    for (int k = 0; k < 50; ++k) {
      // Each thread's last pass over k: i = 1950 + k; removed when i % 3 == 0.
      const std::string sn = "SN" + std::to_string(t) + "-" + std::to_string(k);
      // For example, k = 0 ends on i = 1950, with 1950 % 3 == 0, so the SN is gone. k = 1 ends on
      // 1951, with remainder 1, so it stays.
      EXPECT_EQ(cloud.SetVCIStatus_SN(sn, 1), (1950 + k) % 3 != 0) << sn;
    }
}

// InternetOk follows the CloudWebHost setting: localhost succeeds, and a host under the reserved
// .invalid domain fails.
TEST(CloudtalkerUtilities, InternetRegistryAndMemory) {
  korvain::test::TempRoot root;
  {
    korvain::test::ScopedEnv env;
    env.Setting("CloudWebHost", "localhost");
    EXPECT_TRUE(Cloudtalker::InternetOk());
    env.Setting("CloudWebHost", "no-such-host.invalid");
    EXPECT_FALSE(Cloudtalker::InternetOk());
  }

  using korvain::platform::RegHive;
  using korvain::platform::Registry;
  // The registry is written under the test's TempRoot. A 1025-character value reads back as "", as
  // do a missing value, a missing key and a null key.
  ASSERT_TRUE(Registry::CreateKey(RegHive::LocalMachine, "SOFTWARE\\Korvain"));
  ASSERT_TRUE(Registry::SetString(RegHive::LocalMachine, "SOFTWARE\\Korvain", "Path", "C:\\x"));
  ASSERT_TRUE(Registry::SetString(RegHive::LocalMachine, "SOFTWARE\\Korvain", "Long",
                                  std::string(1025, 'a')));
  Cloudtalker cloud;
  EXPECT_EQ(cloud.GetRegValue("SOFTWARE\\Korvain", "Path"), "C:\\x");
  EXPECT_EQ(cloud.GetRegValue("SOFTWARE\\Korvain", "Long"), "");
  EXPECT_EQ(cloud.GetRegValue("SOFTWARE\\Korvain", "None"), "");
  EXPECT_EQ(cloud.GetRegValue("SOFTWARE\\Nothing", "Path"), "");
  EXPECT_EQ(cloud.GetRegValue(nullptr, "Path"), "");
  // DestroyMem accepts memory from malloc and also a null pointer.
  Cloudtalker::DestroyMem(std::malloc(16));
  Cloudtalker::DestroyMem(nullptr);
}

// The driver reads passwords from standard input and prints no secret.
TEST_F(CloudTest, CliCallsEachOperationWithoutPrintingSecrets) {
  double_->AddUser("cli@b.c", "cli-secret-pw");
  // The token has 17 characters, which is the length the CLI reports; the token itself must never
  // be printed.
  double_->SetToken("cli-token-ABCDEFG");
  const std::string doubleLog = root_.path() + "/double.log";
  double_->SetLogFile(doubleLog);
  const std::string cli = "'" + korvain::test::BinPath("cloudtalker-cli") + "' --api '" +
                          double_->BaseUrl() + "' --ca '" + korvain::test::TestCa::Get().caFile() +
                          "' ";
  // The password reaches the CLI through standard input from printf, so it never appears on the
  // command line.
  const std::string login =
      korvain::test::CommandOutput("printf 'cli-secret-pw\\n' | " + cli + "login-email cli@b.c");
  EXPECT_EQ(login, "login-email: accepted, token received (17 characters)\n");
  const std::string sms = korvain::test::CommandOutput(cli + "login-sms 138 123456");
  EXPECT_EQ(sms, "login-sms: accepted, token received (17 characters)\n");
  const std::string reg =
      korvain::test::CommandOutput("printf 'n-pw\\n' | " + cli + "register new@b.c 123456");
  EXPECT_EQ(reg, "register: 200\n");
  EXPECT_EQ(korvain::test::CommandOutput(cli + "latest SN1 SW1"), "latest: 0 \"V1.0.3\"\n");
  const std::string file = root_.path() + "/cli.bin";
  const std::string download =
      korvain::test::CommandOutput(cli + "download '" + Url("/dl/good?size=5000") + "' " + file);
  // The download asks the double for 5000 bytes by query, and the written file must hold exactly
  // that many.
  EXPECT_NE(download.find("download: 1 (done)"), std::string::npos) << download;
  EXPECT_EQ(korvain::test::ReadFile(file).size(), 5000u);
  // None of the three outputs holds the password, the token or the SMS code.
  for (const std::string& out : {login, sms, reg}) {
    EXPECT_EQ(out.find("cli-secret-pw"), std::string::npos);
    EXPECT_EQ(out.find("cli-token"), std::string::npos);
    EXPECT_EQ(out.find("123456"), std::string::npos);
  }
  // The password travelled to the web API from standard input.
  const auto log = double_->Requests();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].body, "{\"password\":\"cli-secret-pw\",\"username\":\"cli@b.c\"}");
  // The double's own log file has one line per request.
  // (written when each answer has gone out)
  std::string lines;
  // Log lines are written once each answer has gone out, so the test polls up to 3000 ms until the
  // last request, /dl/good, shows up.
  korvain::test::PollUntil(
      [&] {
        lines = korvain::test::ReadFile(doubleLog);
        return lines.find("/dl/good") != std::string::npos;
      },
      3000);
  // Logins and registration are logged with their secrets hidden.
  const char* const shown[] = {
      " POST /api/authenticate -> 200 [application/json] "
      "{\"password\":\"***\",\"username\":\"cli@b.c\"}\n",
      " POST /api/login/sms -> 200 [application/json] {\"code\":\"***\",\"username\":\"138\"}\n",
      " POST /api/register -> 200 [application/json] "
      "{\"code\":\"***\",\"codeType\":\"email\",\"login\":\"new@b.c\",\"password\":\"***\"}\n",
      " GET "
      "/api/software-product-versions/latest-byswcode?langCode=CN&swSnCode=SW1&testHwSnCode=SN1 -> "
      "200\n",
      " GET /dl/good?size=5000 -> 200\n",
  };
  for (const char* line : shown) EXPECT_NE(lines.find(line), std::string::npos) << line << lines;
  // The registration password "n-pw" is checked as well as the login secrets.
  for (const char* secret : {"cli-secret-pw", "123456", "n-pw"})
    EXPECT_EQ(lines.find(secret), std::string::npos) << secret << lines;
}

// Whatever a request carries, the double's log file shows no secret: secret
// query parameters and JSON fields (nested too) as "***", a body that is not
// JSON only by its size.
// A call without an answer names why: a CA file that cannot be read, a CA
// that did not sign the server's certificate, a server that is not there.
// A server that answers refuses a login, by the status it names.
TEST_F(CloudTest, CliNamesTheReasonOfAFailure) {
  const auto& ca = korvain::test::TestCa::Get();
  const std::string api = double_->BaseUrl();
  // where is the double's address with its current port, the form the TLS and plain-HTTP messages
  // name.
  const std::string where = "127.0.9.1:" + std::to_string(double_->port());
  const int freePort = korvain::test::FreePort(korvain::test::kNobodyAddress);
  const std::string nobody =
      std::string(korvain::test::kNobodyAddress) + ":" + std::to_string(freePort);
  // This CA path lies in the test's own root and is never created, so reading it fails with "No
  // such file or directory".
  const std::string missingCa = root_.path() + "/no-ca.pem";
  const struct {
    std::string api, ca, command, out;
  } cases[] = {
      {api, missingCa, "sms 138",
       "sms: 0 (no answer: the CA file " + missingCa +
           " cannot be read: No such file or directory)\n"},
      {api, ca.dir() + "/foreign/ca.pem", "sms 138",
       "sms: 0 (no answer: TLS with " + where +
           " failed (is the CA file the one that signed its certificate, for this name?))\n"},
      {"https://" + nobody, ca.caFile(), "email a@b.c",
       "email: 0 (no answer: no connection to " + nobody + ")\n"},
      {"https://" + nobody, ca.caFile(), "login-sms 138 123456",
       "login-sms: failed (no answer: no connection to " + nobody + ")\n"},
      {"https://" + nobody, ca.caFile(), "latest SN1 SW1",
       "latest: 999 (no answer: no connection to " + nobody + ")\n"},
      {api, ca.caFile(), "login-sms 138 000000", "login-sms: refused (HTTP status code = 400)\n"},
      // The library sends nothing but https.
      {"http://" + where, ca.caFile(), "sms 138",
       "sms: 0 (no answer: the API root \"http://" + where + "\" is no https address)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const std::string out =
        korvain::test::CommandOutput("'" + korvain::test::BinPath("cloudtalker-cli") + "' --api '" +
                                     c.api + "' --ca '" + c.ca + "' " + c.command);
    EXPECT_EQ(out, c.out);
  }
}

TEST_F(CloudTest, DoubleLogFileHidesSecretsOfAnyRequest) {
  const std::string doubleLog = root_.path() + "/double.log";
  double_->SetLogFile(doubleLog);
  // An httplib SSL client, rather than Cloudtalker, sends requests of any shape, so the log's
  // hiding of secrets is checked apart from what the library would send.
  httplib::SSLClient client(korvain::test::kCloudAddress, double_->port());
  client.set_ca_cert_path(korvain::test::TestCa::Get().caFile().c_str());
  client.enable_server_certificate_verification(true);
  struct Row {
    const char* target;
    const char* body;  // nullptr: a GET
    const char* logged;
  };
  // Secret query parameters and JSON fields are hidden whatever their case or nesting ("Password",
  // device.apiKey, a token inside an array), and logged JSON comes out with sorted keys. The form
  // body "password=S6&login=u" is logged only as its 19 bytes.
  const Row rows[] = {
      {"/api/code/sms?mobile=139&code=S1&access_token=S2", nullptr,
       "GET /api/code/sms?mobile=139&code=***&access_token=***"},
      {"/api/authenticate",
       R"({"username":"u","Password":"S3","device":{"apiKey":"S4","sn":"V1"},"list":[{"token":"S5"}]})",
       R"({"Password":"***","device":{"apiKey":"***","sn":"V1"},"list":[{"token":"***"}],"username":"u"})"},
      {"/api/account/reset-password", "password=S6&login=u", "(19 bytes, not JSON)"},
      {"/api/register", R"({"code":"S7","newPassword":"S8","codeType":"email"})",
       R"({"code":"***","codeType":"email","newPassword":"***"})"},
  };
  for (const Row& row : rows) {
    const auto result =
        row.body ? client.Post(row.target, row.body, "application/json") : client.Get(row.target);
    ASSERT_TRUE(result) << row.target;
  }
  std::string lines;
  korvain::test::PollUntil(
      [&] {
        lines = korvain::test::ReadFile(doubleLog);
        // The poll ends once the log has one line per row, here four.
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n')) == std::size(rows);
      },
      3000);
  for (const Row& row : rows) EXPECT_NE(lines.find(row.logged), std::string::npos) << lines;
  for (const char* secret : {"S1", "S2", "S3", "S4", "S5", "S6", "S7", "S8"})
    EXPECT_EQ(lines.find(secret), std::string::npos) << secret << lines;
}

// The library's dynamic symbol table holds the two classes and, besides
// them, only the process-wide slot counter of name lookups, bound once for
// the whole process.
TEST(CloudtalkerExports, OnlyTheTwoClassesAreExported) {
  // nm lists the library's defined dynamic symbols demangled, one "ADDRESS TYPE NAME" line each.
  // The set drops identical full signatures, and overloads still differ by their parameter lists.
  const std::string out = korvain::test::CommandOutput(
      "nm -D --defined-only -C '" + korvain::test::BinPath("Cloudtalker.so") + "' 2>/dev/null");
  std::set<std::string> full;
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    start = end + 1;
    // "ADDRESS TYPE NAME"; absolute symbols (version nodes) do not count.
    const size_t a = line.find(' ');
    // A line without a space, or too short to hold a type letter and a name, is skipped along with
    // absolute symbols of type 'A'.
    if (a == std::string::npos || line.size() < a + 3 || line[a + 1] == 'A') continue;
    full.insert(line.substr(a + 3));
  }
  std::vector<std::string> names;
  for (std::string name : full) {
    // Cutting the parameter list makes overloads compare by name alone, so both constructors and
    // the four DownloadFile forms each appear as repeated entries.
    name = name.substr(0, name.find('('));
    const size_t tag = name.find("[abi:cxx11]");
    // 11 is the length of "[abi:cxx11]", the tag that some names carry in their demangled form.
    if (tag != std::string::npos) name.erase(tag, 11);
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  // Besides the members of the two classes, the only name allowed is
  // korvain::platform::lookupWorkers.
  std::vector<std::string> expected = {"CVqHttp::CVqHttp",
                                       "CVqHttp::CVqHttp",
                                       "CVqHttp::CharToWchar",
                                       "CVqHttp::GetErrorCode",
                                       "CVqHttp::GetJsonIntegerValue",
                                       "CVqHttp::GetJsonStringValue",
                                       "CVqHttp::GetPostData",
                                       "CVqHttp::GetPostHeader",
                                       "CVqHttp::GetRespCode",
                                       "CVqHttp::InsertPostData",
                                       "CVqHttp::SendHttpOrHttpsRequest",
                                       "CVqHttp::SendHttpRequest",
                                       "CVqHttp::SendHttpsRequest",
                                       "CVqHttp::SetPostHeader",
                                       "CVqHttp::ShowHttpRequestError",
                                       "CVqHttp::VqParseURLWeb",
                                       "CVqHttp::VqRelease",
                                       "CVqHttp::VqReleaseHandle",
                                       "CVqHttp::operator=",
                                       "CVqHttp::~CVqHttp",
                                       "Cloudtalker::AddVci",
                                       "Cloudtalker::CancelDownload",
                                       "Cloudtalker::CharToWchar",
                                       "Cloudtalker::Cloudtalker",
                                       "Cloudtalker::DelVci",
                                       "Cloudtalker::DestroyMem",
                                       "Cloudtalker::DownloadFile",
                                       "Cloudtalker::DownloadFile",
                                       "Cloudtalker::DownloadFile",  // the capped forms
                                       "Cloudtalker::DownloadFile",
                                       "Cloudtalker::EmailUserRegister",
                                       "Cloudtalker::EmailUserResetPassword",
                                       "Cloudtalker::GetDownloadFileStatus",
                                       "Cloudtalker::GetEmailAuthCode",
                                       "Cloudtalker::GetGloableUrl",
                                       "Cloudtalker::GetHttpJsonInfo",
                                       "Cloudtalker::GetRegValue",
                                       "Cloudtalker::GetSMSAuthCode",
                                       "Cloudtalker::InternetOk",
                                       "Cloudtalker::SetVCIStatus_SN",
                                       "Cloudtalker::ThreadDownloadFile",
                                       "Cloudtalker::UserLogin",
                                       "Cloudtalker::UserLoginEmail",
                                       "Cloudtalker::keyGetValue",
                                       "Cloudtalker::print_json",
                                       "Cloudtalker::~Cloudtalker",
                                       "korvain::platform::lookupWorkers"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected) << out;
  // 'u' is nm's letter for a GNU unique global symbol, the binding that gives one copy per
  // process.
  EXPECT_EQ(korvain::test::DynamicSymbolType(korvain::test::BinPath("Cloudtalker.so"),
                                             korvain::test::kLookupWorkersSymbol),
            'u');
}

}  // namespace
