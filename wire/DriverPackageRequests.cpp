/*
 * Turns a DriverRequest into the bytes a sender writes and back again. Encode joins the fields
 * with "\n" after the kind's four bytes. Decode matches those bytes against each kind and hands
 * the rest to DecodeText, which splits the text at "\n" and checks the field count that kind
 * needs. DriverRequestText gives each answer byte a text for logs.
 */
#include "wire/DriverPackageRequests.h"

#include <cstring>
#include <vector>

namespace korvain::wire {

namespace {

// The kinds Decode tries, in turn, against a message's first four bytes.
constexpr DriverRequestKind kKinds[] = {DriverRequestKind::kInstall, DriverRequestKind::kSwitch,
                                        DriverRequestKind::kUninstall};

const char* KindBytesOf(DriverRequestKind kind) {
  switch (kind) {
    case DriverRequestKind::kInstall:
      return kDriverInstallRequest;
    case DriverRequestKind::kSwitch:
      return kDriverSwitchRequest;
    case DriverRequestKind::kUninstall:
      return kDriverUninstallRequest;
  }
  // Reached only for a value outside the enum, which gets the install bytes.
  return kDriverInstallRequest;
}

// Uninstall carries package and brand only; install adds the version and switch adds the on/off
// flag.
size_t Fields(DriverRequestKind kind) { return kind == DriverRequestKind::kUninstall ? 2 : 3; }

// A "\n" inside a field would split it into extra fields when decoded, and DecodeText refuses any
// NUL, so Encode refuses both.
bool PlainField(const std::string& field) {
  return field.find('\n') == std::string::npos && field.find('\0') == std::string::npos;
}

}  // namespace

std::string DriverRequest::Encode() const {
  // Package and brand always come first, so DecodeText can read them at indices 0 and 1 for every
  // kind.
  std::vector<std::string> fields = {package, brand};
  if (kind == DriverRequestKind::kInstall) fields.push_back(version);
  if (kind == DriverRequestKind::kSwitch) fields.push_back(enable ? "1" : "0");
  std::string text;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (!PlainField(fields[i])) return std::string();
    // An empty field still takes its place between separators: install of "BMW", brand "", version
    // "1.2.0" gives "BMW\n\n1.2.0".
    text += (i == 0 ? "" : "\n") + fields[i];
  }
  // The bound covers the text part only; with the four kind bytes added, the message stays within
  // kMaxInboxRequestBytes.
  if (text.size() > kMaxDriverRequestTextBytes) return std::string();
  return KindBytes(kind) + text;
}

bool DriverRequest::Decode(const char* bytes, size_t length, DriverRequest& out) {
  // Too short to hold a kind's bytes, so memcmp below never reads past the message.
  if (length < kDriverRequestKindBytes) return false;
  for (const DriverRequestKind kind : kKinds)
    if (std::memcmp(bytes, KindBytesOf(kind), kDriverRequestKindBytes) == 0)
      return DecodeText(
          kind, std::string(bytes + kDriverRequestKindBytes, length - kDriverRequestKindBytes),
          out);
  // The first four bytes match no kind.
  return false;
}

bool DriverRequest::DecodeText(DriverRequestKind kind, const std::string& text,
                               DriverRequest& out) {
  // The same bound Encode keeps, so text longer than any encoded request is refused before it is
  // split.
  if (text.size() > kMaxDriverRequestTextBytes || text.find('\0') != std::string::npos)
    return false;
  DriverRequest request;
  request.kind = kind;
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    // With no further "\n", substr takes the rest. So "BMW\n" yields "BMW" and "", a valid
    // uninstall with an empty brand, and an empty text yields one empty field.
    fields.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // A wrong field count, such as a switch with no flag or a stray trailing "\n", fails here before
  // fields[2] is read.
  if (fields.size() != Fields(kind)) return false;
  request.package = fields[0];
  request.brand = fields[1];
  if (kind == DriverRequestKind::kInstall) request.version = fields[2];
  if (kind == DriverRequestKind::kSwitch) {
    // Only the exact texts Encode writes are taken; "true" or "01" are refused.
    if (fields[2] != "0" && fields[2] != "1") return false;
    request.enable = fields[2] == "1";
  }
  // `out` is written only on success and is left as it was on every false return.
  out = request;
  return true;
}

std::string DriverRequest::KindBytes(DriverRequestKind kind) {
  // The kind arrays hold no terminating zero, so the length is given explicitly.
  return std::string(KindBytesOf(kind), kDriverRequestKindBytes);
}

const char* DriverRequestText(DriverRequestResult result) {
  using R = DriverRequestResult;
  switch (result) {
    case R::kDone:
      return "done";
    case R::kSenderRefused:
      return "the sender is neither root nor a member of the service's group";
    case R::kTooLarge:
      return "the package or its signature is too large";
    case R::kBadSignature:
      return "the signature does not verify";
    case R::kNoKey:
      return "the service has no usable key to verify packages";
    case R::kUnreadable:
      return "the package or its signature is no readable regular file";
    case R::kNotStored:
      return "the service cannot store the package or its record";
    case R::kBadRequest:
      return "malformed request";
    case R::kTooManyConnections:
      return "too many connections from the sender";
    case R::kUnknownPackage:
      return "no such package in the catalogue";
    case R::kUnpackFailed:
      return "the package cannot be unpacked";
    case R::kFolderUnsafe:
      return "the data folder can be changed by other users";
    case R::kNotInstalled:
      return "the package is not installed";
    case R::kStillOn:
      return "the package is still switched on";
    case R::kNotRemoved:
      return "not all of the package's folder could be removed";
    case R::kBusy:
      return "another change of the package is under way";
    case R::kOtherPackage:
      return "the signature is another package's";
    case R::kOtherVersion:
      return "the signature names another version";
    case R::kDigestMismatch:
      return "the package is not the one its signature names";
    case R::kOlderVersion:
      return "the version is below the one installed or the version floor";
    case R::kMalformedSignature:
      return "the signature names no package";
    case R::kNoService:
      return "the service is not running";
    case R::kNotTheService:
      return "the socket is not the service's";
    case R::kNoAnswer:
      return "no answer from the service";
    case R::kStopped:
      return "stopped";
  }
  // Reached for a byte outside the enum's values.
  return "unknown answer";
}

}  // namespace korvain::wire
