/*
 * Reads the HTTPS proxy for one host from the environment. HttpsProxyFor first asks no_proxy
 * through Bypassed. If the host is not bypassed, it strips an http scheme, any path and any user
 * info from https_proxy and splits what is left with SplitHostPort. The small helpers do the text
 * work: Env prefers the lower-case variable, Trim drops spaces and tabs, and PercentDecode undoes
 * %XX escapes in the user and password. Nothing is cached, so each call sees the environment as it
 * is at that moment.
 */
#include "platform/HttpsProxy.h"

#include <cctype>
#include <cstdlib>

namespace korvain::platform {

namespace {

constexpr int kDefaultProxyPort = 1080;

// A lower-case variable that is set but empty falls through to the upper-case one, whose value is
// returned whether it is empty or not.
std::string Env(const char* lower, const char* upper) {
  const char* v = std::getenv(lower);
  if (!v || !*v) v = std::getenv(upper);
  return v ? std::string(v) : std::string();
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Fails on a '%' without two hex digits after it, as in "ab%4"; "p%40ss" becomes "p@ss".
bool PercentDecode(const std::string& in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out += in[i];
      continue;
    }
    if (i + 2 >= in.size()) return false;
    const int hi = HexValue(in[i + 1]), lo = HexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// "HOST", "HOST:PORT", "[V6]" or "[V6]:PORT" into host and port (0: none);
// false when it does not parse.
bool SplitHostPort(const std::string& text, std::string& host, int& port) {
  port = 0;
  std::string rest;
  if (!text.empty() && text[0] == '[') {
    const size_t close = text.find(']');
    if (close == std::string::npos) return false;
    host = text.substr(1, close - 1);
    rest = text.substr(close + 1);
  } else {
    const size_t colon = text.find(':');
    host = text.substr(0, colon);
    rest = colon == std::string::npos ? std::string() : text.substr(colon);
  }
  if (!rest.empty()) {
    // At most five digits fit in `rest`, so `value` cannot overflow before the 1-65535 check;
    // ":8080" gives 8080, while ":0" and ":" fail.
    if (rest[0] != ':' || rest.size() < 2 || rest.size() > 6) return false;
    long value = 0;
    for (size_t i = 1; i < rest.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return false;
      value = value * 10 + (rest[i] - '0');
    }
    if (value < 1 || value > 65535) return false;
    port = static_cast<int>(value);
  }
  return !host.empty();
}

// Whether no_proxy names `host`.
bool Bypassed(const std::string& host, const std::string& noProxy) {
  const std::string name = Lower(host);
  size_t start = 0;
  // The `<=` lets the entry after the final comma be read; an empty entry fails SplitHostPort
  // below and is skipped.
  while (start <= noProxy.size()) {
    size_t end = noProxy.find(',', start);
    if (end == std::string::npos) end = noProxy.size();
    std::string entry = Lower(Trim(noProxy.substr(start, end - start)));
    start = end + 1;
    if (entry == "*") return true;
    if (entry.rfind("*.", 0) == 0) entry.erase(0, 2);
    if (!entry.empty() && entry[0] == '.') entry.erase(0, 1);
    std::string entryHost;
    int ignoredPort = 0;
    // An IPv6 address without brackets has several colons and no port.
    if (entry.find(':') != entry.rfind(':') && entry[0] != '[')
      entryHost = entry;
    else if (!SplitHostPort(entry, entryHost, ignoredPort))
      continue;
    if (name == entryHost) return true;
    // A suffix match counts only at a dot: "example.org" covers "a.example.org" but not
    // "badexample.org".
    if (name.size() > entryHost.size() &&
        name.compare(name.size() - entryHost.size(), entryHost.size(), entryHost) == 0 &&
        name[name.size() - entryHost.size() - 1] == '.')
      return true;
  }
  return false;
}

}  // namespace

HttpsProxy HttpsProxyFor(const std::string& host) {
  HttpsProxy proxy;
  std::string text = Trim(Env("https_proxy", "HTTPS_PROXY"));
  if (text.empty() || Bypassed(host, Env("no_proxy", "NO_PROXY"))) return proxy;
  // From here on, every early return leaves use false and valid false: the variable is set for
  // this host but cannot be used.
  proxy.valid = false;
  const size_t scheme = text.find("://");
  if (scheme != std::string::npos) {
    if (Lower(text.substr(0, scheme)) != "http") return proxy;
    text.erase(0, scheme + 3);
  }
  const size_t slash = text.find('/');
  if (slash != std::string::npos) text.resize(slash);
  // The last '@' does the split, so an unescaped '@' in the password stays inside the user info.
  const size_t at = text.rfind('@');
  if (at != std::string::npos) {
    const std::string userInfo = text.substr(0, at);
    text.erase(0, at + 1);
    const size_t colon = userInfo.find(':');
    if (!PercentDecode(userInfo.substr(0, colon), proxy.user)) return proxy;
    if (colon != std::string::npos && !PercentDecode(userInfo.substr(colon + 1), proxy.password))
      return proxy;
  }
  if (!SplitHostPort(text, proxy.host, proxy.port)) return proxy;
  if (proxy.port == 0) proxy.port = kDefaultProxyPort;
  proxy.valid = true;
  proxy.use = true;
  return proxy;
}

}  // namespace korvain::platform
