/*
 * Turns the VCI monitor's snapshot into the window's labels and buttons. refresh is the entry
 * point: it reads the snapshot through the host, updates the status block shared by all pages, and
 * moves deviceState_ between no VCI (0) and VCI seen (1). It then fills in the page currentPage()
 * names and keeps the stack showing that page. Remote, account and firmware state arrive in Parts
 * and are read and written here. The VCI's remote key is fetched on the host's runner, and a
 * generation check drops stale answers. Most setters compare before writing, so a refresh that
 * changes nothing leaves the widgets untouched.
 */
#include "app/window/StatusPage.h"

#include <QDateTime>
#include <QPixmap>
#include <QTimer>
#include <cstring>

#include "app/core/Constants.h"
#include "app/core/PageHost.h"
#include "app/core/StringUtils.h"
#include "app/core/ToolButtons.h"
#include "app/core/VciModel.h"
#include "app/remote/AccountState.h"
#include "app/remote/RemoteState.h"
#include "app/remote/VerificationCode.h"
#include "app/services/FirmwareCheck.h"
#include "ui_KorvainClass.h"
#include "wifi-module/Airtuner.h"
#include "wire/Endpoints.h"

namespace korvain::app {

namespace {

// Placeholder shown wherever a value is missing.
const QString kNone = QStringLiteral("--");
const char* const kRed = "color: rgb(229, 0, 18);";
const char* const kGreen = "color: rgb(52, 199, 89);";

// Writing only on change keeps an unchanged refresh from rewriting the widget. For QLineEdit this
// also leaves the cursor, selection and undo history alone.
void SetText(QLabel* label, const QString& text) {
  if (label->text() != text) label->setText(text);
}
void SetText(QLineEdit* edit, const QString& text) {
  if (edit->text() != text) edit->setText(text);
}

// "--" for an empty text; else from its first "V" on, or the whole text.
QString VersionDisplay(const char* text) {
  // For example, "Firmware V2.1" gives "V2.1", and "1.0" has no upper-case 'V' so it is shown
  // whole.
  const QString t = QString::fromUtf8(text);
  if (t.isEmpty()) return kNone;
  const int v = t.indexOf(QLatin1Char('V'));
  return v < 0 ? t : t.mid(v);
}

// A serial number of "--" counts as none, just like an empty one.
bool HasSn(const VciRecord& r) { return r.SN[0] != '\0' && std::strcmp(r.SN, "--") != 0; }

void SetWindowTextColor(QLabel* label, const QColor& color) {
  // An invalid color leaves the palette unchanged, and so does an equal one.
  if (!color.isValid() || label->palette().color(QPalette::WindowText) == color) return;
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, color);
  label->setPalette(p);
}

// Integer division truncates: 1536 bytes gives "1KB" and 3 145 728 gives "3MB".
QString TrafficText(uint64_t bytes) {
  if (bytes < 1024) return QStringLiteral("%1B").arg(bytes);
  if (bytes < 1048576) return QStringLiteral("%1KB").arg(bytes / 1024);
  return QStringLiteral("%1MB").arg(bytes / 1048576);
}

QString DelayStyle(int ms) {
  // Up to 30 ms is green and up to 50 ms is yellow; anything higher is red. For example, 42 ms
  // gives #FFCC00.
  const char* color = ms <= 30 ? "#33CC00" : ms <= 50 ? "#FFCC00" : "#CC3300";
  return QStringLiteral(
             "font:16px;font-family:Microsoft YaHei UI;color:%1;background-color: rgb(255, 255, "
             "255);text-align: left;padding-left:18px;")
      .arg(QLatin1String(color));
}

// The picture of the serial number's VCI, with its words in the language in
// force; drawn again only when another picture is due.
void ShowPicture(QLabel* label, const char* sn, QString& shown) {
  const QString path = deviceTypeImagePath(sn);
  // shown is kept per label, so the device page and the session page each remember their own
  // picture path.
  if (path == shown) return;
  shown = path;
  const QImage picture = deviceTypeImages(sn);
  // A null image clears the label rather than keeping the previous VCI's picture.
  label->setPixmap(picture.isNull()
                       ? QPixmap()
                       : QPixmap::fromImage(picture.scaled(200, 247, Qt::KeepAspectRatio,
                                                           Qt::SmoothTransformation)));
}

}  // namespace

StatusPage::StatusPage(Ui_KorvainClass& ui, PageHost& host, Parts parts)
    : ui_(ui), host_(host), parts_(std::move(parts)) {}

void StatusPage::refresh() {
  const MonitorSnapshot s = host_.snapshot();
  refreshStatusBlock(s);
  const bool sn = s.record.SN[0] != '\0';
  // A present serial number moves state 0 to 1 and leaves 1 or 2 alone. An absent one returns any
  // state to 0.
  if (deviceState_ != 1 && deviceState_ != 2 && sn)
    deviceState_ = 1;
  else if (deviceState_ != 0 && !sn)
    deviceState_ = 0;

  const Page page = host_.currentPage().get();
  // The index is set only when it differs, so an unchanged page is not switched again.
  auto show = [this](Page p) {
    if (ui_.Tab_Stack->currentIndex() != PageIndex(p)) ui_.Tab_Stack->setCurrentIndex(PageIndex(p));
  };
  // The pages that follow the current page on their own; the device, remote
  // and session pages are refreshed first.
  const int index = PageIndex(page);
  if (page == Page::Device) {
    // During a remote session the device page keeps its last values.
    if (!parts_.remote.sessionActive) refreshDevicePage(s);
    show(Page::Device);
  } else if (page == Page::Remote) {
    // When the VCI's test address equals kVciAddressText, the remote page is not refreshed but is
    // still shown.
    if (std::strcmp(s.record.testIP, korvain::wire::kVciAddressText) != 0) refreshRemotePage(s);
    show(Page::Remote);
  } else if (page == Page::RemoteSession) {
    refreshSessionPage(s);
    show(Page::RemoteSession);
  } else if ((index >= PageIndex(Page::Diagnosis) && index <= PageIndex(Page::ServiceVendor)) ||
             (index >= PageIndex(Page::SoftwareUpdate) &&
              index <= PageIndex(Page::DiagnosisNoInternet)) ||
             page == Page::LanSession) {
    show(page);
  }
}

void StatusPage::refreshStatusBlock(const MonitorSnapshot& s) {
  // The stylesheet is cleared so that the palette color set from batteryColor below can show. A
  // stylesheet color would override it.
  ui_.Label_OBD_Voltage->setStyleSheet(QString());
  if (ui_.Label_OBD_Voltage->text() != s.batteryText) {
    ui_.Label_OBD_Voltage->setText(s.batteryText);
    // Any change in the voltage text stops the power reminder timer.
    if (parts_.powerTipTimer && parts_.powerTipTimer->isActive()) parts_.powerTipTimer->stop();
  }
  SetWindowTextColor(ui_.Label_OBD_Voltage, s.batteryColor);

  const bool sn = s.record.SN[0] != '\0';
  // This only ever enables the firmware button. It needs no active session, a serial number, and
  // neither address set to the loopback.
  if (!parts_.remote.sessionActive && !ui_.Btn_Firmware_Update->isEnabled() && sn &&
      std::strcmp(s.record.testIP, "127.0.0.1") != 0 &&
      std::strcmp(s.record.vciIP, "127.0.0.1") != 0)
    setToolButtonEnabled(ui_.Btn_Firmware_Update, true);
  // The connect button is offered only while no VCI serial number is present.
  enableConnect(!sn);
  applyVciStateRule(s, false);
  applyInternetRule(s.internetConnected);
}

void StatusPage::enableConnect(bool enable) {
  // sessionSetupRunning may be empty, which counts as no setup running.
  const bool setup = parts_.sessionSetupRunning && parts_.sessionSetupRunning();
  ui_.Btn_Remote_Connect->setEnabled(enable && !setup &&
                                     parts_.remote.sessionKind == SessionKind::None);
}

// The code switch is usable once the VCI has named its code, and not while
// a switch is on its way: it never starts from "--".
bool StatusPage::codeKnown() const {
  return parts_.remote.remoteKey != 0 && !parts_.remote.keyTurns->switching();
}

// Status 0, 1 and 2 read Recovery, Idle and Occupied. Any other value leaves the label as it was.
// releaseShown_ mirrors the Release button, so it is shown only on Occupied and hidden only on
// Idle.
void StatusPage::applyVciStateRule(const MonitorSnapshot& s, bool withRelease) {
  QLabel* label = ui_.Label_VCI_Status;
  if (s.record.SN[0] == '\0') {
    label->setStyleSheet(QLatin1String(kRed));
    SetText(label, QObject::tr("None"));
    return;
  }
  switch (s.record.status) {
    case 0:
      label->setStyleSheet(QLatin1String(kRed));
      SetText(label, QObject::tr("Recovery"));
      break;
    case 1:
      label->setStyleSheet(QLatin1String(kGreen));
      SetText(label, QObject::tr("Idle"));
      break;
    case 2:
      label->setStyleSheet(QLatin1String(kRed));
      SetText(label, QObject::tr("Occupied"));
      break;
    default:
      break;
  }
  if (!withRelease) return;
  if (s.record.status == 1 && releaseShown_) {
    ui_.Btn_Release->hide();
    releaseShown_ = false;
  } else if (s.record.status == 2 && !releaseShown_) {
    ui_.Btn_Release->show();
    releaseShown_ = true;
  }
}

void StatusPage::showInternetState(bool connected) { applyInternetRule(connected); }

void StatusPage::applyInternetRule(bool connected) {
  QLabel* label = ui_.label_Internet;
  // The stylesheet is reset on every call. The palette is changed only when the text changes.
  const QString text = connected ? QObject::tr("Online") : QObject::tr("none");
  label->setStyleSheet(connected ? QLatin1String(kGreen) : QLatin1String("color: rgb(255, 0, 0);"));
  if (label->text() != text) {
    SetWindowTextColor(label, connected ? QColor(0, 255, 0) : QColor(255, 0, 0));
    label->setText(text);
  }
}

void StatusPage::applyCodeFieldRule() {
  // 0 means no code yet and -1 means remote is unsupported. Any other key is turned into a code by
  // VerificationCode::ofKey.
  const int key = parts_.remote.remoteKey;
  if (key == 0) {
    SetText(ui_.Edit_Remote_AuthCode, kNone);
  } else if (key == -1) {
    SetText(ui_.Edit_Remote_AuthCode, QObject::tr("Remote is not supported"));
    ui_.Btn_CodeCopy->hide();
    ui_.Btn_Remote_Show->hide();
  } else {
    SetText(ui_.Edit_Remote_AuthCode,
            QString::fromStdString(VerificationCode::ofKey(static_cast<uint32_t>(key))));
  }
}

void StatusPage::applyCopyButtonsRule() {
  ui_.Btn_snCopy->show();
  // The check compares translated text, so it relies on applyCodeFieldRule having written that
  // text in the same language.
  const bool supported = ui_.Edit_Remote_AuthCode->text() != QObject::tr("Remote is not supported");
  ui_.Btn_CodeCopy->setVisible(supported);
  ui_.Btn_Remote_Show->setVisible(supported);
}

// The VCI's remote code, asked on the runner: the WiFi-module call may wait
// for seconds and must not hold up the window.  A VCI that has no code gets
// the built-in default one, unless a failed code switch left it holding one
// of two codes.  Nothing is asked while a code switch runs, and an answer
// asked before a switch started or ended, or about another VCI, is dropped.
void StatusPage::requestRemoteKey(const std::string& sn, const std::string& vciIp) {
  const std::shared_ptr<RemoteKeyTurns> turns = parts_.remote.keyTurns;
  // Only one request runs at a time, and none runs during a code switch.
  if (keyRequestRunning_ || turns->switching()) return;
  keyRequestRunning_ = true;
  std::shared_ptr<Airtuner> client = parts_.airtuner;
  const uint32_t generation = turns->generation();
  // An empty ifNone means no default code is written.
  const std::string ifNone = parts_.remote.keyInDoubt ? std::string() : remoteDefaultCode();
  const bool queued = host_.runner().run<int>(
      this,
      [client, turns, sn, vciIp, generation, ifNone] {
        // readInTurn gives no value when the generation has moved on, and that becomes 0. The key
        // converted is the one read before any default was written.
        const auto value = turns->readInTurn(generation, [&] {
          std::string key;
          client->GetRemoteKey(sn.c_str(), vciIp, key);
          if (key.empty() && !ifNone.empty()) client->SetRemoteKey(sn.c_str(), vciIp, ifNone);
          return stringToInt(key, false);
        });
        return value.value_or(0);
      },
      [this, sn, generation](int value) {
        keyRequestRunning_ = false;
        // An answer is kept only if it is nonzero, no key is known yet, its generation is still
        // current, and the monitor still reports the same serial number.
        if (value != 0 && parts_.remote.remoteKey == 0 &&
            parts_.remote.keyTurns->current(generation) && host_.snapshot().record.SN == sn) {
          parts_.remote.remoteKey = value;
          parts_.remote.keyInDoubt = false;
          // The refresh runs again so the new code is shown at once.
          refresh();
        }
      });
  // When the job could not be queued, the flag is cleared so a later refresh can ask again.
  if (!queued) keyRequestRunning_ = false;
}

// The serial-number block of the device and remote pages.
void StatusPage::refreshSerialBlock(const VciRecord& r) {
  if (deviceState_ == 0) {
    SetText(ui_.Lable_VCIID, kNone);
    SetText(ui_.label_SN_Remote, kNone);
    ui_.Btn_snCopy->hide();
    ui_.Btn_CodeCopy->hide();
    ui_.Btn_Remote_Show->hide();
    return;
  }
  // The "--" text from refreshDevicePage is shown as is.
  const QString shown = r.SN[0] ? QString::fromUtf8(r.SN) : kNone;
  SetText(ui_.Lable_VCIID, shown);
  SetText(ui_.label_SN_Remote, shown);
  applyCopyButtonsRule();
}

// The code block of the device page, or of the remote page, which neither
// asks the VCI nor touches the tool buttons.
void StatusPage::refreshCodeBlock(const VciRecord& r, bool devicePage) {
  if (deviceState_ == 0) {
    SetText(ui_.Edit_Remote_AuthCode, kNone);
    return;
  }
  // State 2 shows the serial number and copy buttons but never asks for a key.
  if (deviceState_ == 2) {
    if (devicePage) {
      ui_.Btn_snCopy->show();
      SetText(ui_.Lable_VCIID, r.SN[0] ? QString::fromUtf8(r.SN) : kNone);
    }
    applyCopyButtonsRule();
    return;
  }
  if (deviceState_ != 1) return;
  // A disabled remote shows its notice and stops before any key request.
  if (parts_.remote.remoteDisabled) {
    SetText(ui_.Edit_Remote_AuthCode, QObject::tr("Remote assistance has been disabled"));
    return;
  }
  if (r.connCode == 3 || r.connCode == 2) {  // behind a router, or on WiFi: no code
    const bool route = r.connCode == 3;
    ui_.Btn_SetAuthCode->setEnabled(false);
    ui_.Btn_CodeCopy->hide();
    ui_.Btn_Remote_Show->hide();
    SetText(ui_.Edit_Remote_AuthCode, route ? QObject::tr("LAN verification codes disabled")
                                            : QObject::tr("Verification codes disabled"));
    if (!devicePage) return;
    setToolButtonEnabled(ui_.Btn_Reboot_VCI, true);
    setToolButtonEnabled(ui_.Btn_Test_VCI, true);
    setToolButtonEnabled(ui_.Btn_Firmware_Update, false);
    setToolButtonEnabled(ui_.Btn_Router_Connect, false);
    // More VCI stays usable only behind a router.
    setToolButtonEnabled(ui_.Btn_More_VCI, route);
    if (route) {
      enableConnect(true);
      parts_.firmware.setUpdateAvailable(false);
    } else {
      ui_.Btn_Fir_Update->hide();
    }
    return;
  }
  if (devicePage) {
    if (r.connCode == 0) setToolButtonEnabled(ui_.Btn_More_VCI, false);
    // No key is asked for the two port numbers listed here.
    if (parts_.remote.remoteKey == 0 && std::strcmp(r.portNumber, "H8aT") != 0 &&
        std::strcmp(r.portNumber, "H81C") != 0)
      requestRemoteKey(r.SN, r.vciIP);
  }
  applyCodeFieldRule();
}

void StatusPage::refreshDevicePage(const MonitorSnapshot& s) {
  const auto& r = s.record;
  const bool sn = HasSn(r);
  // A VCI on USB (connCode 0) with a real serial number gets the tool buttons. Each button is
  // enabled only if it was off.
  if (sn && r.connCode == 0) {
    if (!ui_.Btn_Reboot_VCI->isEnabled()) {
      setToolButtonEnabled(ui_.Btn_Reboot_VCI, true);
      // A pending reboot message is toasted once the reboot button comes back, and only when it
      // belongs to this serial number. It is then cleared either way.
      if (!pendingRebootMessage_.isEmpty() && pendingRebootSn_ == r.SN)
        host_.toast(pendingRebootMessage_);
      pendingRebootMessage_.clear();
      pendingRebootSn_.clear();
    }
    if (!ui_.Btn_Test_VCI->isEnabled()) setToolButtonEnabled(ui_.Btn_Test_VCI, true);
    if (!ui_.Btn_Router_Connect->isEnabled()) setToolButtonEnabled(ui_.Btn_Router_Connect, true);
    ui_.Btn_SetAuthCode->setEnabled(codeKnown());
  } else {
    if (ui_.Btn_Release->isVisible()) ui_.Btn_Release->hide();
    releaseShown_ = false;
    if (ui_.Btn_SetAuthCode->isEnabled()) ui_.Btn_SetAuthCode->setEnabled(false);
    if (ui_.Btn_Reboot_VCI->isEnabled()) setToolButtonEnabled(ui_.Btn_Reboot_VCI, false);
    if (ui_.Btn_Test_VCI->isEnabled()) setToolButtonEnabled(ui_.Btn_Test_VCI, false);
    if (ui_.Btn_Firmware_Update->isEnabled()) setToolButtonEnabled(ui_.Btn_Firmware_Update, false);
    if (ui_.Btn_Router_Connect->isEnabled()) setToolButtonEnabled(ui_.Btn_Router_Connect, false);
    setToolButtonEnabled(ui_.Btn_More_VCI, true);
  }
  const QString serial = QString::fromUtf8(r.SN);
  SetText(ui_.label_SN_Remote, serial);

  SetText(ui_.Label_VicSystemID, VersionDisplay(r.softVer));
  SetText(ui_.Label_Vic_COMM_Library, VersionDisplay(r.DllVersion));
  SetText(ui_.Label_Vic_Firmware_Value, VersionDisplay(r.FirmwareVersion));

  if (r.SN[0] == '\0') {
    SetText(ui_.label_hardwareid, kNone);
    ui_.label_AtuoCodeTip->hide();
    ui_.vci_btnLogin->hide();
  } else if (parts_.account.loggedIn) {
    SetText(ui_.label_hardwareid, r.key[0] ? QString::fromUtf8(r.key) : kNone);
    ui_.label_AtuoCodeTip->hide();
    ui_.vci_btnLogin->hide();
  } else {
    // The hardware key stays masked until the account is logged in, and the login button is
    // offered in its place.
    SetText(ui_.label_hardwareid, QStringLiteral("******"));
    ui_.label_AtuoCodeTip->show();
    ui_.vci_btnLogin->show();
  }

  SetText(ui_.Lable_DevType, deviceTypeName(r.SN));
  ShowPicture(ui_.Lable_Print_VCI, r.SN, shownPicturePath_);

  refreshSerialBlock(r);
  refreshCodeBlock(r, true);

  static const char* const kConnNames[] = {"USB", "RJ45", "WIFI", "ROUTE"};
  // connCode indexes kConnNames, so 2 gives "WIFI". A missing serial number or a value outside 0
  // to 3 gives "--".
  const QString conn = sn && r.connCode >= 0 && r.connCode <= 3
                           ? QString::fromLatin1(kConnNames[r.connCode])
                           : kNone;
  SetText(ui_.Label_Vic_Connection_Value, conn);

  applyVciStateRule(s, true);
  applyInternetRule(s.internetOk);

  const bool sessionHeld = parts_.remote.technicianSessionHeld();
  // The firmware update button shows only with a VCI, an update available, and no technician
  // session held.
  ui_.Btn_Fir_Update->setVisible(r.SN[0] != '\0' && parts_.firmware.updateAvailable() &&
                                 !sessionHeld);
}

void StatusPage::refreshRemotePage(const MonitorSnapshot& s) {
  const auto& r = s.record;
  // The code switch needs a real serial number and a known code that is not mid-switch.
  ui_.Btn_SetAuthCode->setEnabled(HasSn(r) && codeKnown());
  const QString serial = QString::fromUtf8(r.SN);
  SetText(ui_.label_SN_Remote, serial);
  if (!parts_.remote.remoteDisabled) refreshSerialBlock(r);
  refreshCodeBlock(r, false);
  applyVciStateRule(s, true);
}

void StatusPage::refreshSessionPage(const MonitorSnapshot& s) {
  bool server, client, relayClient;
  {
    // The session pointers are read under the remote lock and copied to flags, so the lock is not
    // held while the widgets are updated.
    std::lock_guard<std::mutex> guard(parts_.remote.lock);
    server = parts_.remote.p2pServer != nullptr;
    client = parts_.remote.p2pClient != nullptr;
    relayClient = parts_.remote.deviceRelayClient != nullptr;
  }
  // If either P2P end exists, the role follows the P2P client; otherwise it follows the relay
  // client.
  const bool isClient = (server || client) ? client : relayClient;
  SetText(ui_.label_Remote_Role,
          isClient ? QObject::tr("Remote client") : QObject::tr("Remote server"));

  // In shadowlane mode the serial number comes from the Shadowlane button's "SN" property, not
  // from the snapshot.
  QString serial = parts_.remote.shadowlaneMode ? ui_.Btn_Shadowlane->property("SN").toString()
                                                : QString::fromUtf8(s.record.SN);
  if (serial.isEmpty()) serial = QStringLiteral("---");
  SetText(ui_.label_Remote_Num, serial);

  const QDateTime sessionStart = QDateTime::fromMSecsSinceEpoch(parts_.remote.sessionStartMs);
  const QTime t = sessionStart.toLocalTime().time();
  ui_.label_Remote_Time->setText(QStringLiteral("%1:%2:%3")
                                     .arg(t.hour(), 2, 10, QLatin1Char('0'))
                                     .arg(t.minute(), 2, 10, QLatin1Char('0'))
                                     .arg(t.second(), 2, 10, QLatin1Char('0')));
  // For example, 3725 seconds reads "01:02:05".
  const qint64 sec = sessionStart.secsTo(QDateTime::currentDateTime());
  ui_.label_Remote_Duration->setText(QStringLiteral("%1:%2:%3")
                                         .arg(sec / 3600, 2, 10, QLatin1Char('0'))
                                         .arg((sec % 3600) / 60, 2, 10, QLatin1Char('0'))
                                         .arg(sec % 60, 2, 10, QLatin1Char('0')));

  // No figure yet (or none on this side): "--", never the form's sample.
  if (s.delayB == -1) {
    SetText(ui_.label_Remote_Delay_B, kNone);
  } else {
    const QString text = QStringLiteral("B:%1ms").arg(s.delayB);
    if (ui_.label_Remote_Delay_B->text() != text) {
      ui_.label_Remote_Delay_B->setStyleSheet(DelayStyle(s.delayB));
      ui_.label_Remote_Delay_B->setText(text);
    }
  }
  if (s.delayC == -1) {
    // The C label is written without the equality check, and it is shown only once a figure
    // arrives.
    ui_.label_Remote_DelayC->setText(kNone);
  } else {
    const QString text = QStringLiteral("C:%1ms").arg(s.delayC);
    if (ui_.label_Remote_DelayC->text() != text) {
      if (ui_.label_Remote_DelayC->isHidden()) ui_.label_Remote_DelayC->show();
      ui_.label_Remote_DelayC->setStyleSheet(DelayStyle(s.delayC));
      ui_.label_Remote_DelayC->setText(text);
    }
  }
  SetText(ui_.label_Remote_SendC, TrafficText(s.trafficC));
  SetText(ui_.label_Remote_SendB, TrafficText(s.trafficB));

  // The byte array is kept in a variable so that constData stays valid for the ShowPicture call.
  const QByteArray sn = serial.toUtf8();
  ShowPicture(ui_.label_Remote_usb, sn.constData(), shownSessionPicturePath_);
  applyInternetRule(s.internetOk);
  if (ui_.Label_OBD_Voltage->text() != s.batteryText) ui_.Label_OBD_Voltage->setText(s.batteryText);
  SetWindowTextColor(ui_.Label_OBD_Voltage, s.batteryColor);

  QLabel* state = ui_.Label_VCI_Status;
  // Only Idle and Occupied go through the shared rule. Any other status reads "None" on this page.
  if (s.record.status == 1 || s.record.status == 2) {
    applyVciStateRule(s, true);
  } else {
    state->setStyleSheet(QLatin1String(kRed));
    SetText(state, QObject::tr("None"));
  }
}

}  // namespace korvain::app
