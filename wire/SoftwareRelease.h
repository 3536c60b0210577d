// The web API's latest-release query and the PC program's own release, as
// the main program asks for it and the web API double answers: the query's
// path, the program's software code, and the installer archive with the
// maker's upgrader inside it.
#pragma once

namespace korvain::wire {

// GET <API root><path>?langCode=CN|EN&swSnCode=CODE[&testHwSnCode=SN]
constexpr const char* kLatestVersionPath = "/api/software-product-versions/latest-byswcode";

// The PC program's software code.
constexpr const char* kAppSoftwareCode = "Korvain_PC_zip";

// The installer archive as downloaded, its detached signature beside it
// (FirmwareImages.h: kSignatureSuffix), the folder it is unpacked into, and
// the upgrader program at the top of the archive, which is started with
// that folder as its one argument.
constexpr const char* kInstallerArchive = "KorvainInstall.zip";
constexpr const char* kInstallerUnpackFolder = "KorvainSerial";
constexpr const char* kUpgraderProgram = "Hopvane";

}  // namespace korvain::wire
