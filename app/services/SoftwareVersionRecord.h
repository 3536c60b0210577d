// One release of one software product as the web API describes it, and the
// query that fills it for the PC program itself.
#pragma once

#include <cstdint>
#include <string>

namespace korvain::app {

// A part of the web API's release record that this program keeps with it
// but neither fills nor reads.
struct SoftwareVersionDetail {
  std::string text1, text2, text3, text4, text5;
  int32_t number1 = 0;
  std::string text6;
  int32_t number2 = 1;
  std::string text7;
  int32_t number3 = 1;
  double value = 0.0;
};

// The first eight texts have the order of the cloud library's
// ST_APP_INFO_HTTP.
struct SoftwareVersionRecord {
  std::string name;         // product or release name shown to the user
  std::string code;         // the product's software code ("swProduct"."code")
  std::string versionNo;    // "1.1.29.0"; empty, or a text isVersionText accepts
  std::string sizeText;     // "2.86M": mebibytes, cut after two decimals
  std::string updatedDate;  // the release's time stamp up to its first "T"
  std::string url;          // address of the installer archive
  std::string reserved;     // never filled
  std::string summary;      // release notes, several lines
  SoftwareVersionDetail detail;
};

// One query of the latest release of the PC program (software code
// "Korvain_PC_zip", in the interface's language) at the web API's root
// (setting "CloudApiUrl", certificates checked against "CloudCaFile").
// Fills `record` and returns 1 on success; otherwise returns the HTTP status
// of the reply -- 0 when none arrived, 200 when the reply was unusable (not a
// JSON object, a member of another type than expected, or a "versionNo"
// that is no version text) -- and leaves `record` as it was.  Blocks the
// calling thread for the request (bounded by the client's time-outs).
int GetAuthApp(SoftwareVersionRecord& record);

// The size text of a byte count: mebibytes in single precision, printed with
// six decimals and cut (not rounded) after the second, then "M"
// (3000000 -> "2.86M", 1048575 -> "0.99M", 0 -> "0.00M").
std::string appSizeText(double bytes);

}  // namespace korvain::app
