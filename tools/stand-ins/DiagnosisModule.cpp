// A stand-in for the maker's diagnosis modules: built once with every entry
// point (diag-module-standin.so) and once with none (diag-module-standin-bare.so),
// and copied into a module set under the names the host loads (Wirepal.dll,
// Sharewick.dll, Tallowy.dll, Vistamoor.dll, a brand's Diag.dll).  It uses
// the Qt of the process that loads it.
//
// Each load and each call appends one line to the file named by KORVAIN_DIAG_LOG (when
// set): the library's file name, the entry point, its text argument (or the
// host widget's object name) and "gui" or "worker" for the thread it came
// on, separated by tabs.  MakeStackWid puts a stacked widget named
// "diagStack" on the host widget; ClearStackWid removes it.  DiagEntry
// returns at once, or with KORVAIN_DIAG_HOLD set runs while that file
// exists (at most 120 s), so a test decides when the user leaves the
// diagnosis; it logs "DiagEntry" on entry and "DiagEntry-returned" when
// it returns.
#include <dlfcn.h>
#include <unistd.h>

#include <QApplication>
#include <QPointer>
#include <QStackedWidget>
#include <QThread>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "wire/DiagnosisModules.h"

namespace {

// The file name the library was loaded from; for a library loaded from an
// in-memory file, that file's name.
std::string LibraryName() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&LibraryName), &info) == 0 || !info.dli_fname) return "?";
  std::string name = info.dli_fname;
  if (name.rfind("/proc/self/fd/", 0) == 0) {
    char target[512];
    const ssize_t n = ::readlink(name.c_str(), target, sizeof target - 1);
    if (n > 0) name.assign(target, static_cast<size_t>(n));
    const std::string memfd = "/memfd:", deleted = " (deleted)";
    if (name.rfind(memfd, 0) == 0) name.erase(0, memfd.size());
    if (name.size() > deleted.size() &&
        name.compare(name.size() - deleted.size(), deleted.size(), deleted) == 0)
      name.erase(name.size() - deleted.size());
  }
  const size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

void Record(const char* entry, const std::string& argument = std::string()) {
  const char* path = std::getenv("KORVAIN_DIAG_LOG");
  if (!path) return;
  const bool gui = QCoreApplication::instance() &&
                   QThread::currentThread() == QCoreApplication::instance()->thread();
  if (FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\t%s\t%s\t%s\n", LibraryName().c_str(), entry, argument.c_str(),
                 gui ? "gui" : "worker");
    std::fclose(f);
  }
}

QPointer<QWidget> gHost;
QPointer<QStackedWidget> gStack;

// Every load of the library is logged, in both builds.
__attribute__((constructor)) void Loaded() { Record("loaded"); }

}  // namespace

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

// Present in both builds, so the bare one is a library with no entry point.
STANDIN_EXPORT int DiagStandInBuild() { return 1; }

#ifndef KORVAIN_DIAG_STANDIN_BARE

STANDIN_EXPORT void SetLanguage(std::string language) {
  Record(korvain::wire::kSetLanguage, language);
}

STANDIN_EXPORT void SetVehiclePath(std::string path) {
  Record(korvain::wire::kSetVehiclePath, path);
}

STANDIN_EXPORT void SetGloableWidget(QWidget* widget) {
  gHost = widget;
  Record(korvain::wire::kSetGloableWidget,
         widget ? widget->objectName().toStdString() : std::string("(null)"));
}

STANDIN_EXPORT void MakeStackWid() {
  Record(korvain::wire::kMakeStackWid);
  if (!gHost || gStack) return;
  gStack = new QStackedWidget(gHost);
  gStack->setObjectName(QStringLiteral("diagStack"));
  gStack->show();
}

STANDIN_EXPORT void SetVeh(std::string brand) { Record(korvain::wire::kSetVeh, brand); }

STANDIN_EXPORT void ClearStackWid() {
  Record(korvain::wire::kClearStackWid);
  delete gStack.data();
}

STANDIN_EXPORT void DiagEntry() {
  Record(korvain::wire::kDiagEntry);
  if (const char* hold = std::getenv("KORVAIN_DIAG_HOLD")) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (::access(hold, F_OK) == 0 && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Record("DiagEntry-returned");
}

#endif
