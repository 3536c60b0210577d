// The PC program's self-upgrade: a click on the update page's button hands
// the latest release's installer address to slot_update.  A small progress
// dialog follows the download of the installer archive and of its detached
// signature (the address with ".sig" appended) into a private folder
// (korvain-upgrade-XXXXXX, made with mkdtemp in $TMPDIR when that is the
// user's own, platform/UserFolder.h, else in /tmp); then, on the
// window's background runner, the archive is checked against the
// publisher's public key (setting "PublisherKeyFile", a PEM file only root
// or the user can change), unpacked with 7-Zip into "KorvainSerial" beside
// it, and the maker's upgrader "Hopvane" from the top of the archive is run
// from there with that folder as its one argument.
//
// Without a usable key nothing is downloaded or run and the dialog says
// why.  Closing the dialog ends the download, removes the partial file with
// the whole folder, and gives the button back (sig_updateFailed).  Any
// other failure is shown (the dialog's title for the download, a toast for
// the installation), removes the folder and gives the button back.  A
// successful run leaves the archive and the unpacked folder for the
// upgrader.  One attempt at a time; the object lives as long as the window.
#pragma once

#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "app/services/HttpServer.h"
#include "platform/CodeSignature.h"
#include "platform/PathGuard.h"

class QLabel;
class QProgressDialog;
class TMessageBox;

namespace korvain::app {

class BackgroundRunner;
class SharedCloud;

class GUI_Upgrade : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kKeySetting = platform::CodeSignature::kPublisherKeySetting;

  // The dialog's steps (ms).
  struct Timings {
    int startMs = 1500;      // from the click to the download
    int preparingMs = 1000;  // from the download's end to "Preparing for installation"
    int closeMs = 2000;      // from then (or a failure) to the dialog's end
    int closedMs = 300;      // from the user's closing to the dialog's end
    int toastMs = 2000;      // an installation failure's toast
  };
  struct Parts {
    SharedCloud& cloud;
    BackgroundRunner& runner;
    Timings timings;
    HttpServer::Limits limits = HttpServer::Limits::FromSettings();
  };

  // `window`: the main window, parent of this hidden widget and of the toast.
  GUI_Upgrade(QWidget* window, Parts parts);
  ~GUI_Upgrade() override;

  // An attempt runs (from slot_update until it failed or the upgrader ran).
  bool busy() const { return stage_ != Stage::Idle; }
  // The running attempt's private folder; empty when none is kept.
  QString folder() const { return folder_; }
  // The progress dialog and its title while they exist, for tests.
  QProgressDialog* dialog() const;
  QString titleText() const;
  TMessageBox* failureToast() const;

  // The installation step (off the GUI thread): checks the archive against
  // its signature "<zipPath>.sig" with the public key, unpacks it into
  // "KorvainSerial" beside it and runs the upgrader from there with that
  // folder as its argument, waiting for it until it ends or `stop` says so
  // (it then goes on alone).  Null on success, else the failure's text
  // (untranslated); when the guard refused 7-Zip or the upgrader (or the
  // folder it lies in), `refused` (when given) says where and why.
  static const char* installRelease(const std::string& zipPath, const std::string& publicKeyPem,
                                    qint64 maxArchiveBytes, std::function<bool()> stop,
                                    platform::GuardRefusal* refused = nullptr);

 signals:
  void sig_updateFailed();

 public slots:
  void slot_update(QString urlstr);
  void slot_installationNewProgram(QString zipPath);

 private:
  enum class Stage { Idle, Waiting, Archive, Signature, Preparing, Installing };

  void buildDialog();
  void setTitle(const QString& text);
  // Ends the dialog `ms` from now.
  void closeDialogIn(int ms);
  // Runs `step` `ms` from now unless the attempt ends first.
  void after(int ms, std::function<void()> step);
  void onDialogClosed();
  void onDownloadFinished(bool ok);
  void downloadFailed();
  void onInstalled(const char* failure, const platform::GuardRefusal& refused);
  // The attempt is over: its folder goes and the button comes back.
  void giveUp();
  QString archivePath() const;

  Parts parts_;
  Stage stage_ = Stage::Idle;
  QString url_;
  QString folder_;
  QPointer<QProgressDialog> dialog_;
  QPointer<QLabel> title_;
  QPointer<QLabel> progress_;
  HttpServer* downloader_ = nullptr;  // a child, one per attempt
  QTimer step_;
  std::function<void()> nextStep_;
  bool aborted_ = false;  // the user closed the dialog during a download
  QPointer<TMessageBox> failureToast_;
};

}  // namespace korvain::app
