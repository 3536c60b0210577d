// The diagnosis host: the entry page with its brand tiles (page 2), the
// one-time question about the J2534 driver package, the loading of the
// maker's diagnosis module set, the calls into it in their fixed order, the
// run of a brand's diagnosis module and the return to the entry page when
// the run ends.
//
// A run: on the GUI thread the module set is loaded from the library folder
// (Wirepal, Sharewick, Tallowy, Vistamoor; a newer display and
// communication library fetched before is put in place first), the display
// library gets SetLanguage, SetVehiclePath, SetGloableWidget (the page
// `page_Diag`), MakeStackWid, SetVeh and SetVehiclePath again, and the
// timer starts.  On the runner the brand module is checked and downloaded
// when needed (DiagnosisModules); then the brand module is loaded and its
// DiagEntry called on an open-ended thread of the runner, since it returns
// only when the user leaves the diagnosis.  Its end reaches the GUI thread
// only through the shared run state, which the 500 ms timer polls; the
// timer's tick shows a failure of the brand module's load, calls
// ClearStackWid and shows the entry page again.
//
// Every library is loaded by absolute path from the host's folder in the
// user's own data folder (platform/UserFolder.h: only the user may change
// it) and only as its publisher signed it (platform::VerifiedLibrary,
// checked at the load itself); the module set's own Qt copies are never
// loaded, the process has its one Qt.  The libraries of the set stay loaded
// for the rest of the process; the brand module is unloaded after each run.
#pragma once

#include <QObject>
#include <QPoint>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "app/remote/DiagnosisModules.h"

class QDiagCarModel;
class Ui_KorvainClass;

namespace korvain::app {

class PageHost;
class SharedCloud;

class DiagnosisHost : public QObject {
  Q_OBJECT

 public:
  // The host's program folder, Windows spelling: in the user's own data
  // folder (the program's own folder is not the place for downloads here).
  static constexpr const char* kProgramFolder = "C:\\ProgramData\\Korvain\\Diagnosis";
  // diagState.
  static constexpr int kIdle = -1;
  static constexpr int kRunning = 1;
  static constexpr int kEnded = 0;

  struct Parts {
    SharedCloud& cloud;
    // The internet check (runs on the runner); none: connected.
    std::function<bool()> internetCheck;
    // A yes/no question, modal, where the window stands now: `besideWindow`
    // is set for the entry's driver question (250 px right of and 165 px
    // below the window's position), clear for the modules' questions
    // (centred over the window).  None: MessageYesNo.
    std::function<bool(const QString& question, bool besideWindow)> ask;
    // A plain message box with a caption, modal.  None: QMessageBox.
    std::function<void(const QString& text, const QString& caption)> alert;
    std::string programFolder = kProgramFolder;
    DiagnosisModules::Timings timings = DiagnosisModules::Timings();
    int timerMs = 500;
  };

  DiagnosisHost(Ui_KorvainClass& ui, PageHost& host, Parts parts);
  // A run whose module entry still blocks is left to it (see the runner's
  // open-ended jobs); waits of the run's other jobs end.
  ~DiagnosisHost() override;

  // The navigation button: the driver question once (driver records that
  // cannot be read are told as such, with the place and the reason, never
  // taken for a missing driver), the running page during a run, else the
  // entry page with the tiles (or the offline page).
  void showDiagnosisEntry();
  // Starts a run for the selected brand.
  void Solt_Lumbrano_Entry_Daig();
  // The timer's tick: the run's end.
  void SlotsDiagTimeout();
  // Picture and caption of every brand tile again (after a language change).
  void refreshBrandIcons();
  // Makes sure of the brand folders and builds the tiles once.
  void scanBrandModules();
  void createBrandTile(int index);

  // A click on a tile: its brand becomes the selected brand and a run starts.
  void selectTile(QDiagCarModel* tile);

  int diagState() const;
  const std::string& selectedBrand() const { return selectedBrand_; }
  int driverCheckState() const { return driverCheckState_; }
  const QTimer& diagTimer() const { return diagTimer_; }
  const DiagnosisModules& modules() const { return modules_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Run;
  bool ask(const QString& question, bool besideWindow);
  void alert(const QString& text);
  // Ends a start that could not load the module set: message, back to idle.
  void failStart(const char* library);
  void putDownloadedLibrariesInPlace();
  void callSetUp(const std::string& moduleBrand);
  void startRun(const std::string& moduleBrand);
  void enterModule(const std::string& moduleBrand);

  Ui_KorvainClass& ui_;
  PageHost& host_;
  Parts parts_;
  DiagnosisModules modules_;
  std::shared_ptr<Run> run_;
  std::string selectedBrand_;
  int driverCheckState_ = 1;
  bool brandTilesPending_ = true;
  QTimer diagTimer_;
};

}  // namespace korvain::app
