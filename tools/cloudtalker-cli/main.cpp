// cloudtalker-cli: calls one operation of the cloud library and prints its
// result.  Passwords are read from standard input (without echo on a
// terminal), never from the command line; passwords, codes and tokens are
// never printed.  A login refused by the status of its answer prints that
// status.  A call that got no answer also prints why: the CA file
// cannot be read, or how the call's own exchange ended (no connection, a
// TLS or certificate failure, no whole answer in time, an answer past its
// cap, a connection ended early).  The program runs its own copy of the
// library's code (korvain_cloudtalker), whose exchanges it watches
// (cloud/ExchangeWatch.h): no call is made twice to learn why.
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "cloud/Cloudtalker.h"
#include "cloud/ExchangeWatch.h"
#include "cloud/UrlParts.h"
#include "platform/HttpExchange.h"
#include "platform/NoSigpipe.h"
#include "platform/OwnEnvironment.h"
#include "platform/Settings.h"

namespace {

// Each command is accepted only with the argument counts shown here; any other count falls through
// Run to this text with status 2.
void Usage() {
  std::cerr << "usage: cloudtalker-cli [--api URL] [--ca FILE] [--web-host HOST] COMMAND ...\n"
               "  url                          the API root\n"
               "  internet                     does the public web site's name resolve\n"
               "  sms MOBILE                   ask for an SMS code\n"
               "  email ADDRESS [--user-must]  ask for an e-mail code\n"
               "  register EMAIL CODE          register (password from standard input)\n"
               "  reset EMAIL CODE             reset the password (new one from standard input)\n"
               "  login-sms MOBILE CODE        log in with an SMS code\n"
               "  login-email EMAIL            log in (password from standard input)\n"
               "  latest SN SWCODE [KEY]       one member of the latest release (versionNo)\n"
               "  info SN SWCODE               the latest-release record\n"
               "  download URL FILE            download a file, polling its status\n"
               "  download-sw SN SWCODE FILE   download the latest package of SWCODE for SN\n"
               "--api, --ca and --web-host set CloudApiUrl, CloudCaFile and CloudWebHost.\n";
}

// The value goes into the environment variable that Settings::EnvName gives for the key, replacing
// one already set (the third argument 1), and is set before Run builds the Cloudtalker.
void SetSetting(const std::string& key, const std::string& value) {
  ::setenv(korvain::platform::Settings::EnvName(key).c_str(), value.c_str(), 1);
}

// One line of standard input; echo is off while a terminal is read.
std::string ReadSecret(const char* prompt) {
  // Only a terminal gets the prompt and the echo change; piped input is read silently, so a script
  // can feed the password.
  const bool terminal = ::isatty(STDIN_FILENO);
  // Holds the terminal's own attributes, which are put back after the line is read, even when the
  // line is empty.
  termios saved{};
  if (terminal) {
    std::cerr << prompt << std::flush;
    ::tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    // Only ECHO is cleared, so line editing stays on and the read still ends at Enter; TCSAFLUSH
    // also drops input typed before the change.
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  std::string line;
  std::getline(std::cin, line);
  if (terminal) {
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The user's Enter was not echoed, so this newline keeps the next output off the prompt's
    // line.
    std::cerr << "\n";
  }
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
  // Trailing carriage returns are stripped, so "secret\r\n" from a file with Windows line ends
  // yields "secret".
  return line;
}

// Any status not listed here is printed as "unknown", always next to its number.
const char* StatusName(unsigned int status) {
  switch (status) {
    case DOWNLOAD_IDLE:
      return "idle";
    case DOWNLOAD_RUNNING:
      return "running";
    case DOWNLOAD_DONE:
      return "done";
    case DOWNLOAD_ERR_OPEN:
      return "session could not be set up";
    case DOWNLOAD_ERR_CONNECT:
      return "no connection";
    case DOWNLOAD_ERR_REQUEST:
      return "bad request";
    case DOWNLOAD_ERR_SEND:
      return "sending or TLS failed";
    case DOWNLOAD_ERR_RECEIVE:
      return "no whole answer";
    case DOWNLOAD_ERR_FILE:
      return "file could not be written";
    default:
      return "unknown";
  }
}

// Why the call watched by `watch` got no answer from the web API.
std::string NoAnswerReason(Cloudtalker& cloud, const korvain::cloud::ExchangeWatch& watch) {
  const std::string ca = korvain::platform::Settings::Get("CloudCaFile");
  // An unreadable CA file is reported before any exchange detail, with the reason taken from errno
  // as access set it.
  if (!ca.empty() && ::access(ca.c_str(), R_OK) != 0)
    return "the CA file " + ca + " cannot be read: " + std::strerror(errno);
  const std::string root = cloud.GetGloableUrl();
  // No exchange was recorded: either the root is no https address, which the library never sends
  // to, or the call stopped before sending.
  if (watch.exchanges() == 0) {
    // The library sends nothing but https.
    const korvain::cloud::UrlParts api = korvain::cloud::UrlParts::Parse(root + "/");
    if (!api.valid || !api.https()) return "the API root \"" + root + "\" is no https address";
    return "the call sent no request to " + api.host + ":" + std::to_string(api.port);
  }
  // Only the last exchange is used; a call that made several is judged by how its final one ended.
  const korvain::cloud::ExchangeWatch::Seen& seen = watch.last();
  const korvain::cloud::UrlParts parts = korvain::cloud::UrlParts::Parse(seen.url);
  const std::string where = parts.host + ":" + std::to_string(parts.port);
  using korvain::platform::HttpExchange;
  // kDone means the server did send a whole answer, yet the call still returned no result.
  switch (seen.end) {
    case HttpExchange::End::kDone:
      return "the server at " + where + " answers, but gave this call no answer";
    case HttpExchange::End::kLookup:
      return "the name " + parts.host + " has no address";
    case HttpExchange::End::kConnect:
      return "no connection to " + where;
    case HttpExchange::End::kTls:
      return "TLS with " + where +
             " failed (is the CA file the one that signed its certificate, for this name?)";
    // A deadline over the whole exchange and an idle timeout are reported alike.
    case HttpExchange::End::kDeadline:
    case HttpExchange::End::kIdle:
      return "no whole answer from " + where + " in time";
    case HttpExchange::End::kHeadTooLarge:
      return "the answer of " + where + " has a head or trailer past its cap (HttpHeadMaxBytes, " +
             std::to_string(seen.maxHead) + " bytes)";
    case HttpExchange::End::kBodyTooLarge:
      return "the answer of " + where + " is longer than its cap (CloudRequestMaxBytes, " +
             std::to_string(seen.maxBody) + " bytes)";
    case HttpExchange::End::kCut:
      return where + " ended the connection before the whole answer";
    case HttpExchange::End::kMalformed:
      return "the answer of " + where + " is no valid HTTP answer";
    case HttpExchange::End::kSend:
      return "the request could not be sent to " + where;
    // Every end not listed above is reported as a request that could not be set up.
    default:
      return "the request to " + where + " could not be set up";
  }
}

// Whether the watched call's last exchange brought a whole answer.
bool Answered(const korvain::cloud::ExchangeWatch& watch) {
  // Requires at least one exchange, since last() is read only after exchanges() is checked.
  return watch.exchanges() > 0 && watch.last().end == korvain::platform::HttpExchange::End::kDone;
}

// Prints the first status, polls every 100 ms while it is DOWNLOAD_RUNNING, with no limit of its
// own, then prints the final status; exit code 0 only for DOWNLOAD_DONE.
int WaitForDownload(Cloudtalker& cloud) {
  unsigned int status = cloud.GetDownloadFileStatus();
  std::cout << "download: " << status << " (" << StatusName(status) << ")" << std::endl;
  while (status == DOWNLOAD_RUNNING) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    status = cloud.GetDownloadFileStatus();
  }
  std::cout << "download: " << status << " (" << StatusName(status);
  // A session that could not be set up gets the extra hint when the CA file is unreadable.
  if (status == DOWNLOAD_ERR_OPEN) {
    const std::string ca = korvain::platform::Settings::Get("CloudCaFile");
    if (!ca.empty() && ::access(ca.c_str(), R_OK) != 0) std::cout << ": cannot read " << ca;
  }
  std::cout << ")" << std::endl;
  return status == DOWNLOAD_DONE ? 0 : 1;
}

// A result of 0 means the call got no answer and adds the reason; 200 and 201 give exit code 0,
// and any other status is printed with exit code 1.
int Code(Cloudtalker& cloud, const korvain::cloud::ExchangeWatch& watch, const char* what,
         unsigned long result) {
  std::cout << what << ": " << result;
  if (result == 0) std::cout << " (no answer: " << NoAnswerReason(cloud, watch) << ")";
  std::cout << std::endl;
  return result == 200 || result == 201 ? 0 : 1;
}

int Login(Cloudtalker& cloud, const korvain::cloud::ExchangeWatch& watch, const char* what, bool ok,
          const std::string& token) {
  std::cout << what << ": ";
  // Only the token's length is printed, never the token itself.
  if (ok) {
    std::cout << "accepted, token received (" << token.size() << " characters)" << std::endl;
    return 0;
  }
  // A server that answered refused the login: by its status, or by a 2xx
  // answer without a token.
  if (Answered(watch)) {
    const int status = watch.last().status;
    std::cout << "refused";
    // A refusal with a 2xx status is one without a token, so only a status outside 2xx is shown.
    if (status < 200 || status >= 300) std::cout << " (HTTP status code = " << status << ")";
  } else {
    std::cout << "failed (no answer: " << NoAnswerReason(cloud, watch) << ")";
  }
  std::cout << std::endl;
  return 1;
}

// a[0] is the command and n counts the arguments after it; main never calls Run with an empty
// vector.
int Run(const std::vector<std::string>& a) {
  const std::string& command = a[0];
  const size_t n = a.size() - 1;
  // Answered by a static call, before any Cloudtalker or watch exists.
  if (command == "internet" && n == 0) {
    const bool ok = Cloudtalker::InternetOk();
    std::cout << "internet: " << (ok ? "yes" : "no") << std::endl;
    return ok ? 0 : 1;
  }
  // Built for every other command, including an unknown one that then ends in Usage.
  Cloudtalker cloud;
  // Each call's exchanges, for the reason of a call without an answer.
  const korvain::cloud::ExchangeWatch watch;
  if (command == "url" && n == 0) {
    std::cout << cloud.GetGloableUrl() << std::endl;
    return 0;
  }
  if (command == "sms" && n == 1) {
    std::string mobile = a[1];
    return Code(cloud, watch, "sms", cloud.GetSMSAuthCode(mobile));
  }
  // "--user-must" is recognised only as the second argument and turns the flag on.
  if (command == "email" && (n == 1 || (n == 2 && a[2] == "--user-must"))) {
    return Code(cloud, watch, "email", cloud.GetEmailAuthCode(a[1], n == 2));
  }
  if (command == "register" && n == 2) {
    const std::string password = ReadSecret("password: ");
    return Code(cloud, watch, "register", cloud.EmailUserRegister(a[1], password, a[2]));
  }
  if (command == "reset" && n == 2) {
    const std::string password = ReadSecret("new password: ");
    return Code(cloud, watch, "reset", cloud.EmailUserResetPassword(a[1], password, a[2]));
  }
  if (command == "login-sms" && n == 2) {
    std::string user = a[1], code = a[2], token;
    const bool ok = cloud.UserLogin(user, code, token);
    return Login(cloud, watch, "login-sms", ok, token);
  }
  if (command == "login-email" && n == 1) {
    const std::string password = ReadSecret("password: ");
    std::string token;
    const bool ok = cloud.UserLoginEmail(a[1], password, token);
    return Login(cloud, watch, "login-email", ok, token);
  }
  if (command == "latest" && (n == 2 || n == 3)) {
    std::string value;
    // The key defaults to "versionNo"; results 0 and 1 print the value, 999 adds the no-answer
    // reason, and only 0 gives exit code 0.
    const unsigned int result = cloud.keyGetValue(a[1], a[2], n == 3 ? a[3] : "versionNo", value);
    std::cout << "latest: " << result;
    if (result <= 1) std::cout << " \"" << value << "\"";
    if (result == 999) std::cout << " (no answer: " << NoAnswerReason(cloud, watch) << ")";
    std::cout << std::endl;
    return result == 0 ? 0 : 1;
  }
  if (command == "info" && n == 2) {
    ST_APP_INFO_HTTP info;
    // On failure the watch tells whether the server answered without a release record or gave no
    // answer at all.
    if (!cloud.GetHttpJsonInfo(a[1], a[2], info)) {
      std::cout << "info: failed ("
                << (Answered(watch) ? "the server gave no release record"
                                    : "no answer: " + NoAnswerReason(cloud, watch))
                << ")" << std::endl;
      return 1;
    }
    std::cout << "name: " << info.name << "\nversionNo: " << info.versionNo
              << "\nsize: " << info.size << "\nupdatedDate: " << info.updatedDate
              << "\nurl: " << info.url << "\nsummary: " << info.summary << std::endl;
    return 0;
  }
  if (command == "download" && n == 2) {
    // False means the download never started; otherwise the status is polled until it leaves the
    // running state.
    if (!cloud.DownloadFile(a[1], a[2])) {
      std::cout << "download: not started" << std::endl;
      return 1;
    }
    return WaitForDownload(cloud);
  }
  if (command == "download-sw" && n == 3) {
    // The serial number is added with "CN" and an empty third argument before the three-argument
    // DownloadFile is called for it.
    cloud.AddVci(a[1], "CN", "");
    if (!cloud.DownloadFile(a[1].c_str(), a[2].c_str(), a[3].c_str())) {
      std::cout << "download: not started" << std::endl;
      return 1;
    }
    return WaitForDownload(cloud);
  }
  Usage();
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  korvain::platform::UseOwnEnvironment();
  korvain::platform::IgnoreSigpipe();  // a peer that goes away is an error, not an end
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // These three options are taken out wherever they stand, even after the command; one given
    // last without a value is passed to Run as an argument instead.
    if ((arg == "--api" || arg == "--ca" || arg == "--web-host") && i + 1 < argc) {
      SetSetting(arg == "--api"  ? "CloudApiUrl"
                 : arg == "--ca" ? "CloudCaFile"
                                 : "CloudWebHost",
                 argv[++i]);
    } else if (arg == "-h" || arg == "--help") {
      Usage();
      return 0;
    } else {
      args.push_back(arg);
    }
  }
  // Without a command there is nothing to run, so the usage text is printed with status 2.
  if (args.empty()) {
    Usage();
    return 2;
  }
  return Run(args);
}
