// Cloudtalker: the cloud library's face to the main program.
//
// Account calls of the web API (verification codes by SMS and e-mail,
// registration, password reset, login by SMS code or password), the latest
// software version of a device, a local table of VCIs, and the download of
// one file at a time on a worker thread whose status the caller polls.
// Every call but the download runs on the caller's thread and blocks it.
//
// Settings (platform/Settings.h): "CloudApiUrl" the API root (default
// "https://api.korvain.example"), "CloudWebHost" the public web site whose
// name resolution InternetOk tests, "CloudCaFile" the CA file that checks
// the servers' certificates (default: the system's roots; checking is always
// on), "CloudVersionDeadlineMs" (the latest-version query, default 30000),
// "CloudRequestMaxBytes" (its largest answer, default 1048576),
// "CloudDownloadTimeoutMs" (default 30000), "CloudDownloadDeadlineMs"
// (a whole download, default 7200000) and "CloudDownloadMaxMiB" (largest
// file, default 8192).  Every exchange runs on the project's HTTP client
// (platform/HttpExchange.h).  Downloads take the system's proxy (as libcurl
// reads the environment: https_proxy, no_proxy, ...); the other calls go
// direct.  Passwords, codes and
// tokens are never logged.  No exception leaves a member.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>

#include "cloud/CVqHttp.h"

// The latest release of one software code, as GetHttpJsonInfo fills it.
struct ST_APP_INFO_HTTP {
  std::string name;
  std::string reserved1;  // left as the caller passed it
  std::string versionNo;
  std::string size;         // MiB with two decimals (cut, not rounded) and "M"
  std::string updatedDate;  // the time stamp up to its first "T"
  std::string url;          // download address of the package
  std::string reserved6;    // left as the caller passed it
  std::string summary;
};

// GetDownloadFileStatus values.
enum DownloadFileStatus : uint32_t {
  DOWNLOAD_IDLE = 0xFFFFFFFFu,  // no download started since construction
  DOWNLOAD_RUNNING = 0,
  DOWNLOAD_DONE = 1,         // the whole body of a 200 answer is in the file
  DOWNLOAD_ERR_OPEN = 2,     // the session could not be set up (CA file)
  DOWNLOAD_ERR_CONNECT = 3,  // no connection (also: an address that does not parse)
  DOWNLOAD_ERR_REQUEST = 4,  // the request could not be made
  DOWNLOAD_ERR_SEND = 5,     // TLS, certificate check or sending failed
  DOWNLOAD_ERR_RECEIVE = 6,  // no answer, an error answer, or a cut body
  DOWNLOAD_ERR_FILE = 7,     // the target file could not be written
};

struct CloudtalkerImpl;

class KORVAIN_CLOUD_EXPORT Cloudtalker {
 public:
  // The API root comes from the settings; the VCI table is empty and the
  // download status DOWNLOAD_IDLE.
  Cloudtalker();
  // Ends a running download at once and waits for its worker.
  ~Cloudtalker();
  Cloudtalker(const Cloudtalker&) = delete;
  Cloudtalker& operator=(const Cloudtalker&) = delete;

  // True when the public web site's host name resolves within 5 s (the wait
  // ends then, however long the name servers take).
  static bool InternetOk();
  // The API root.
  std::string GetGloableUrl();

  // GET /api/code/sms?mobile=...: 200 code sent; 400 "mobileexist", 404
  // "mobilenotfound"; else the HTTP status (0: no answer).
  unsigned long GetSMSAuthCode(std::string& mobile);
  // GET /api/code/email?email=...&userMust=true|false: 200 code sent; 400
  // "emailexists", 404 "emailnotfound"; else the HTTP status (0: no answer).
  unsigned long GetEmailAuthCode(const std::string& email, bool userMust);
  // POST /api/register; the HTTP status (0: no answer).
  unsigned long EmailUserRegister(const std::string& email, const std::string& password,
                                  const std::string& code);
  // POST /api/account/reset-password; the HTTP status (0: no answer).
  unsigned long EmailUserResetPassword(const std::string& email, const std::string& newPassword,
                                       const std::string& code);
  // POST /api/login/sms.  True with the answer's "id_token" in `token`;
  // only a 2xx answer counts (a 401 is sent once more first): `token` is
  // untouched when no JSON answer of such a status came.
  bool UserLogin(std::string& userName, std::string& code, std::string& token);
  // POST /api/authenticate, as UserLogin.
  bool UserLoginEmail(const std::string& userName, const std::string& password, std::string& token);

  // Latest release of `swCode` for the device `hwSn`; the member `key` of
  // the answer into `value`: 0 set, 1 empty, 2 status not 200, 3 no JSON,
  // 4 an empty argument (nothing sent), 999 no answer.
  unsigned int keyGetValue(std::string hwSn, std::string swCode, std::string key,
                           std::string& value);
  // The same request read into `info`; true when filled.
  bool GetHttpJsonInfo(std::string hwSn, std::string swCode, ST_APP_INFO_HTTP& info);

  // A text value of HKEY_LOCAL_MACHINE\subKey (at most 1024 bytes); empty
  // when it cannot be read.
  std::string GetRegValue(const char* subKey, const char* valueName);
  // free() for blocks the library's callers got from the C run-time.
  static void DestroyMem(void* block);

  // The local VCI table (safe to use from several threads): added with
  // status 1 when the serial number is new.
  void AddVci(std::string sn, std::string text1, std::string text2);
  // A null `sn` empties the table.
  void DelVci(const char* sn);
  // False when `sn` is not in the table.
  bool SetVCIStatus_SN(std::string sn, int status);

  // Downloads the latest package of `swCode` for a VCI of the table.
  bool DownloadFile(const char* sn, const char* swCode, const char* filePath);
  // The same with a cap of its own: see the capped download by address.
  bool DownloadFile(const char* sn, const char* swCode, const char* filePath, uint64_t maxBytes);
  // Downloads https://host[:port]/path into `filePath` on the worker.  False,
  // with nothing started, for an empty URL or while a download runs.  The
  // file appears under its name only when a 200 answer's whole body arrived,
  // stored as sent (a content coding is not undone) and within the size
  // cap.  Temporary files that killed processes left beside `filePath` are
  // removed first.
  bool DownloadFile(std::string url, std::string filePath);
  // The same with a cap of this download's own, checked as the body arrives:
  // an answer announcing more than `maxBytes`, or a body growing past it,
  // ends the download with DOWNLOAD_ERR_RECEIVE and leaves no file.  The
  // "CloudDownloadMaxMiB" setting still holds when it is smaller; 0 means
  // that setting alone.
  bool DownloadFile(std::string url, std::string filePath, uint64_t maxBytes);
  // DOWNLOAD_IDLE, DOWNLOAD_RUNNING or the end of the last download (1 to 7).
  unsigned int GetDownloadFileStatus();
  // Ends the running download at once, as the destructor does, without
  // waiting: its status turns to the failed step and its temporary file goes
  // (the target is not touched).  The next DownloadFile starts afresh.
  void CancelDownload();
  // The worker's body: fetches `path` (without its leading '/') from `host`
  // ("name" or "name:port", port 443 by default) over TLS into `filePath`,
  // storing its progress in `*status`.
  void ThreadDownloadFile(std::wstring path, std::wstring host, std::string filePath,
                          unsigned int* status);

 private:
  // Writes a JSON value to standard output, member by member.
  static void print_json(Json::Value& value);
  static std::wstring CharToWchar(const char* text, unsigned int codePage);

  CloudtalkerImpl* impl_;
};
