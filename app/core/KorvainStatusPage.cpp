// The status page refresh: everything the window shows about the attached
// VCI and a running session, drawn on the GUI thread from the set the
// monitor published last.
#include <QPixmap>
#include <cstring>

#include "app/core/Constants.h"
#include "app/core/Korvain.h"
#include "app/core/StringUtils.h"
#include "wifi-module/Airtuner.h"
#include "wire/Endpoints.h"

namespace {

// Stack index of the session page, the only page besides 0 and 1 that SlotsUpdateThread redraws
// before showing it.
constexpr int kSessionPage = 7;
// Placeholder text shown wherever a value is missing or no VCI is attached.
const QString kNone = QStringLiteral("--");
// Red marks no VCI, Recovery and Occupied; green (next line) marks Idle and, for the internet
// label, Online.
const char* const kRed = "color: rgb(229, 0, 18);";
const char* const kGreen = "color: rgb(52, 199, 89);";

// Writes only on a change, so the refresh that runs every tick does not redo an update when
// nothing changed.
void SetText(QLabel* label, const QString& text) {
  if (label->text() != text) label->setText(text);
}
void SetText(QLineEdit* edit, const QString& text) {
  if (edit->text() != text) edit->setText(text);
}

// "--" for an empty text; else from its first "V" on, or the whole text.
QString VersionDisplay(const char* text) {
  // Examples: "" gives "--", "App V2.1" gives "V2.1", and "2.1" has no capital V, so it is shown
  // whole.
  const QString t = QString::fromUtf8(text);
  if (t.isEmpty()) return kNone;
  const int v = t.indexOf(QLatin1Char('V'));
  return v < 0 ? t : t.mid(v);
}

// Stricter than the first-byte test used elsewhere: the placeholder "--" in SN also counts as no
// serial number.
bool HasSn(const korvain::app::VciRecord& r) {
  return r.SN[0] != '\0' && std::strcmp(r.SN, "--") != 0;
}

void SetWindowTextColor(QLabel* label, const QColor& color) {
  // An invalid colour leaves the palette untouched, and an equal colour skips the palette copy and
  // reset.
  if (!color.isValid() || label->palette().color(QPalette::WindowText) == color) return;
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, color);
  label->setPalette(p);
}

// Integer division truncates: 1500 gives "1KB", 1048575 gives "1023KB" and 3000000 gives "2MB".
QString TrafficText(uint64_t bytes) {
  if (bytes < 1024) return QStringLiteral("%1B").arg(bytes);
  if (bytes < 1048576) return QStringLiteral("%1KB").arg(bytes / 1024);
  return QStringLiteral("%1MB").arg(bytes / 1048576);
}

// Up to 30 ms is green, 31 to 50 is yellow, and anything higher is red; for example 45 gives
// #FFCC00.
QString DelayStyle(int ms) {
  const char* color = ms <= 30 ? "#33CC00" : ms <= 50 ? "#FFCC00" : "#CC3300";
  return QStringLiteral(
             "font:16px;font-family:Microsoft YaHei UI;color:%1;background-color: rgb(255, 255, "
             "255);text-align: left;padding-left:18px;")
      .arg(QLatin1String(color));
}

// The cache `shown` keeps the same path from being reloaded every tick. It is updated before
// loading, so a file that fails to load is not retried either and the label is cleared instead.
// Otherwise the image is fitted into 200x247 with its aspect ratio kept.
void ShowPicture(QLabel* label, const QString& path, QString& shown) {
  if (path == shown) return;
  shown = path;
  const QPixmap picture(path);
  label->setPixmap(picture.isNull()
                       ? QPixmap()
                       : picture.scaled(200, 247, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

}  // namespace

void Korvain::SlotsUpdateThread() {
  // The flag byte is written outside this window. It is cleared before showing, so one request
  // moves and shows the window once.
  if (showWindowFlag && __atomic_load_n(showWindowFlag, __ATOMIC_ACQUIRE) != 0) {
    __atomic_store_n(showWindowFlag, 0, __ATOMIC_RELEASE);
    move(startPos);
    show();
    std::printf("show-window request served\n");
    std::fflush(stdout);
  }
  // One copy of the published set per tick, so every widget drawn in this pass shows the same
  // values.
  const MonitorSnapshot s = snapshot();
  refreshStatusBlock(s);
  // deviceState: an SN appearing moves any state except 1 and 2 to 1, and an empty SN drops any
  // state to 0. State 2 is never set here; it is only kept while the SN stays.
  const bool sn = s.record.SN[0] != '\0';
  if (deviceState != 1 && deviceState != 2 && sn)
    deviceState = 1;
  else if (deviceState != 0 && !sn)
    deviceState = 0;

  // Page 0 skips its redraw while a session is active. Page 1 skips its redraw while testIP equals
  // the wire address text. Pages 2–6, 9–18 and 20 are shown without a redraw. Any other page, such
  // as 8, 19, 21 or 22, leaves the stack untouched.
  const int page = currentPage;
  // This local lambda hides QWidget::show inside the method; it only switches the stack when the
  // index differs.
  auto show = [this](int n) {
    if (ui.Tab_Stack->currentIndex() != n) ui.Tab_Stack->setCurrentIndex(n);
  };
  if (page == 0) {
    if (!sessionActive) refreshDevicePage(s);
    show(0);
  } else if (page == 1) {
    if (std::strcmp(s.record.testIP, korvain::wire::kVciAddressText) != 0) refreshRemotePage(s);
    show(1);
  } else if (page == kSessionPage) {
    refreshSessionPage(s);
    show(kSessionPage);
  } else if ((page >= 2 && page <= 6) || (page >= 9 && page <= 18) || page == 20) {
    show(page);
  }
}

void Korvain::refreshStatusBlock(const MonitorSnapshot& s) {
  // Clears the style sheet each tick so the palette colour set below takes effect; this also drops
  // the red style that initUiState sets.
  ui.Label_OBD_Voltage->setStyleSheet(QString());
  if (ui.Label_OBD_Voltage->text() != s.batteryText) {
    ui.Label_OBD_Voltage->setText(s.batteryText);
    // A new battery reading stops a running power reminder through Sign_QTimerONOFF, which the
    // constructor connects to Slot_QTimerCtl.
    if (powerTipTimer && powerTipTimer->isActive())
      emit Sign_QTimerONOFF(powerTipTimer, QStringLiteral("OFF"));
  }
  SetWindowTextColor(ui.Label_OBD_Voltage, s.batteryColor);

  const bool sn = s.record.SN[0] != '\0';
  // The firmware button is only ever enabled here, and only with no session, a VCI present and
  // neither address being loopback. It is disabled in refreshDevicePage and refreshCodeBlock.
  if (!sessionActive && !ui.Btn_Firmware_Update->isEnabled() && sn &&
      std::strcmp(s.record.testIP, "127.0.0.1") != 0 &&
      std::strcmp(s.record.vciIP, "127.0.0.1") != 0)
    enableFirmwareButton(true);
  // Remote connect is usable only while no VCI is attached.
  ui.Btn_Remote_Connect->setEnabled(!sn);
  applyVciStateRule(s, false);
  applyInternetRule(s.internetConnected);
}

// Status 0, 1 and 2 map to Recovery, Idle and Occupied; any other status leaves the label as it
// was. With withRelease, releaseShown keeps the Release button from being shown or hidden again
// each tick. Statuses other than 1 and 2 leave the button alone.
void Korvain::applyVciStateRule(const MonitorSnapshot& s, bool withRelease) {
  QLabel* label = ui.Label_VCI_Status;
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
  if (s.record.status == 1 && releaseShown) {
    ui.Btn_Release->hide();
    releaseShown = false;
  } else if (s.record.status == 2 && !releaseShown) {
    ui.Btn_Release->show();
    releaseShown = true;
  }
}

void Korvain::applyInternetRule(bool connected) {
  QLabel* label = ui.label_Internet;
  const QString text = connected ? QObject::tr("Online") : QObject::tr("none");
  label->setStyleSheet(connected ? QLatin1String(kGreen) : QLatin1String("color: rgb(255, 0, 0);"));
  if (label->text() != text) {
    // The palette colour is only touched when the text changes, while the style sheet above is
    // reapplied each call.
    SetWindowTextColor(label, connected ? QColor(0, 255, 0) : QColor(255, 0, 0));
    label->setText(text);
  }
}

// remoteKey 0 means not known yet and -1 means unsupported, which also hides the copy and show
// buttons. Any other value is printed as unsigned, so -2 would read 4294967294.
void Korvain::applyCodeFieldRule() {
  const int key = remoteKey;
  if (key == 0) {
    SetText(ui.Edit_Remote_AuthCode, kNone);
  } else if (key == -1) {
    SetText(ui.Edit_Remote_AuthCode, QObject::tr("Remote is not supported"));
    ui.Btn_CodeCopy->hide();
    ui.Btn_Remote_Show->hide();
  } else {
    SetText(ui.Edit_Remote_AuthCode, QString::number(static_cast<uint32_t>(key)));
  }
}

void Korvain::applyCopyButtonsRule() {
  ui.Btn_snCopy->show();
  // This compares against the translated text, so it relies on applyCodeFieldRule having written
  // the same tr() result.
  const bool supported = ui.Edit_Remote_AuthCode->text() != QObject::tr("Remote is not supported");
  ui.Btn_CodeCopy->setVisible(supported);
  ui.Btn_Remote_Show->setVisible(supported);
}

// The VCI's remote code, asked on a worker: the WiFi-module call may wait
// for seconds and must not hold up the window.  A VCI that has no code gets
// the built-in default one.
void Korvain::requestRemoteKeyFromVci(const std::string& sn, const std::string& vciIp) {
  // exchange returns the previous flag, so a call while a request is in flight returns at once.
  // Only the posted result on the GUI thread clears the flag again.
  if (keyRequestRunning.exchange(true)) return;
  // The worker holds its own references to the client and the liveness token. The window pointer
  // is used only inside the posted lambda.
  auto client = airtuner;
  auto token = liveness_;
  std::thread([this, client, token, sn, vciIp] {
    std::string key;
    client->GetRemoteKey(sn.c_str(), vciIp, key);
    // The value is parsed before the default is written, so a VCI that had no code yields whatever
    // stringToInt gives for an empty string. The default written next is not read back.
    const int value = korvain::app::stringToInt(key, false);
    if (key.empty()) client->SetRemoteKey(sn.c_str(), vciIp, korvain::app::remoteDefaultCode());
    // The result reaches the window through the liveness token instead of the worker touching
    // widgets.
    token->post([this, value] {
      keyRequestRunning = false;
      // Only a non-zero value fills a still-unknown key, so a key set in the meantime is kept. The
      // immediate refresh then draws the code.
      if (value != 0 && remoteKey == 0) {
        remoteKey = value;
        SlotsUpdateThread();
      }
    });
  }).detach();
}

// The serial-number block of the device and remote pages.
void Korvain::refreshSerialBlock(const korvain::app::VciRecord& r) {
  // With no VCI, both serial labels are reset and all three copy and show buttons are hidden.
  if (deviceState == 0) {
    SetText(ui.Lable_VCIID, kNone);
    SetText(ui.label_SN_Remote, kNone);
    ui.Btn_snCopy->hide();
    ui.Btn_CodeCopy->hide();
    ui.Btn_Remote_Show->hide();
    return;
  }
  const QString shown = r.SN[0] ? QString::fromUtf8(r.SN) : kNone;
  SetText(ui.Lable_VCIID, shown);
  SetText(ui.label_SN_Remote, shown);
  applyCopyButtonsRule();
}

// The code block of the device page, or of the remote page, which neither
// asks the VCI nor touches the tool buttons.
void Korvain::refreshCodeBlock(const korvain::app::VciRecord& r, bool devicePage) {
  // States are handled in order 0, 2, 1; any other state returns without touching the code field.
  if (deviceState == 0) {
    SetText(ui.Edit_Remote_AuthCode, kNone);
    return;
  }
  // In state 2 the code field keeps its text. Only the device page rewrites the serial label and
  // shows its copy button.
  if (deviceState == 2) {
    if (devicePage) {
      ui.Btn_snCopy->show();
      SetText(ui.Lable_VCIID, r.SN[0] ? QString::fromUtf8(r.SN) : kNone);
    }
    applyCopyButtonsRule();
    return;
  }
  if (deviceState != 1) return;
  // A disabled remote stops before the VCI is asked for a key.
  if (remoteDisabled) {
    SetText(ui.Edit_Remote_AuthCode, QObject::tr("Remote assistance has been disabled"));
    return;
  }
  if (r.connCode == 3 || r.connCode == 2) {  // behind a router, or on WiFi: no code
    // On the device page, reboot and test stay usable while firmware and router are disabled. More
    // VCI is enabled only behind a router. Clearing firmwareUpdateAvailable there hides
    // Btn_Fir_Update at the end of refreshDevicePage.
    const bool route = r.connCode == 3;
    ui.Btn_SetAuthCode->setEnabled(false);
    ui.Btn_CodeCopy->hide();
    ui.Btn_Remote_Show->hide();
    SetText(ui.Edit_Remote_AuthCode, route ? QObject::tr("LAN verification codes disabled")
                                           : QObject::tr("Verification codes disabled"));
    if (!devicePage) return;
    enableRebootButton(true);
    enableTestButton(true);
    enableFirmwareButton(false);
    enableRouterButton(false);
    enableMoreVciButton(route);
    if (route) {
      ui.Btn_Remote_Connect->setEnabled(true);
      firmwareUpdateAvailable = false;
    } else {
      ui.Btn_Fir_Update->hide();
    }
    return;
  }
  // Only the device page asks the VCI, only while the key is unknown, and not for the two listed
  // port numbers; the remote page only displays.
  if (devicePage) {
    if (r.connCode == 0) enableMoreVciButton(false);
    if (remoteKey == 0 && std::strcmp(r.portNumber, "H8aT") != 0 &&
        std::strcmp(r.portNumber, "H81C") != 0)
      requestRemoteKeyFromVci(r.SN, r.vciIP);
  }
  applyCodeFieldRule();
}

void Korvain::refreshDevicePage(const MonitorSnapshot& s) {
  const auto& r = s.record;
  const bool sn = HasSn(r);
  // Tool buttons are enabled only for a real SN on connection code 0 (USB). The isEnabled checks
  // make the pending reboot toast appear only when the reboot button goes from disabled to
  // enabled.
  if (sn && r.connCode == 0) {
    if (!ui.Btn_Reboot_VCI->isEnabled()) {
      enableRebootButton(true);
      if (!pendingRebootMessage.isEmpty()) emit SignalsTMsg(pendingRebootMessage, 1200);
    }
    if (!ui.Btn_Test_VCI->isEnabled()) enableTestButton(true);
    if (!ui.Btn_Router_Connect->isEnabled()) enableRouterButton(true);
    if (!ui.Btn_SetAuthCode->isEnabled()) ui.Btn_SetAuthCode->setEnabled(true);
  } else {
    if (ui.Btn_Release->isVisible()) ui.Btn_Release->hide();
    // Reset together with hiding the button so applyVciStateRule can show it again later.
    releaseShown = false;
    if (ui.Btn_SetAuthCode->isEnabled()) ui.Btn_SetAuthCode->setEnabled(false);
    if (ui.Btn_Reboot_VCI->isEnabled()) enableRebootButton(false);
    if (ui.Btn_Test_VCI->isEnabled()) enableTestButton(false);
    if (ui.Btn_Firmware_Update->isEnabled()) enableFirmwareButton(false);
    if (ui.Btn_Router_Connect->isEnabled()) enableRouterButton(false);
    enableMoreVciButton(true);
  }
  // The raw SN, possibly empty, is written first; refreshSerialBlock below may replace it with
  // "--".
  const QString serial = QString::fromUtf8(r.SN);
  SetText(ui.label_SN_Remote, serial);

  SetText(ui.Label_VicSystemID, VersionDisplay(r.softVer));
  SetText(ui.Label_Vic_COMM_Library, VersionDisplay(r.DllVersion));
  SetText(ui.Label_Vic_Firmware_Value, VersionDisplay(r.FirmwareVersion));

  // Without a VCI the hardware id is "--". When logged in the VCI key is shown; otherwise it is
  // masked, and the tip and login button are shown.
  if (r.SN[0] == '\0') {
    SetText(ui.label_hardwareid, kNone);
    ui.label_AtuoCodeTip->hide();
    ui.vci_btnLogin->hide();
  } else if (loggedIn) {
    SetText(ui.label_hardwareid, r.key[0] ? QString::fromUtf8(r.key) : kNone);
    ui.label_AtuoCodeTip->hide();
    ui.vci_btnLogin->hide();
  } else {
    SetText(ui.label_hardwareid, QStringLiteral("******"));
    ui.label_AtuoCodeTip->show();
    ui.vci_btnLogin->show();
  }

  SetText(ui.Lable_DevType, korvain::app::deviceTypeName(r.SN));
  ShowPicture(ui.Lable_Print_VCI, korvain::app::deviceTypeImagePath(r.SN), shownPicturePath);

  // The serial block runs before the code block, because state 2 in the code block shows the copy
  // buttons again after the serial block.
  refreshSerialBlock(r);
  refreshCodeBlock(r, true);

  // Connection codes 0–3 index this table; for example 1 gives "RJ45". Any other code, or no real
  // SN, shows "--".
  static const char* const kConnNames[] = {"USB", "RJ45", "WIFI", "ROUTE"};
  const QString conn = sn && r.connCode >= 0 && r.connCode <= 3
                           ? QString::fromLatin1(kConnNames[r.connCode])
                           : kNone;
  SetText(ui.Label_Vic_Connection_Value, conn);

  applyVciStateRule(s, true);
  // The status block already applied internetConnected this tick; on the device page internetOk is
  // written after it and decides the label.
  applyInternetRule(s.internetOk);

  bool sessionHeld;
  {
    // The session handles are read under sessionLock, the same mutex the remote serial copy uses.
    std::lock_guard<std::mutex> guard(sessionLock);
    sessionHeld = remoteSession != nullptr;
  }
  // The upgrade button needs an SN, an available update and no held session.
  ui.Btn_Fir_Update->setVisible(r.SN[0] != '\0' && firmwareUpdateAvailable && !sessionHeld);
}

void Korvain::refreshRemotePage(const MonitorSnapshot& s) {
  const auto& r = s.record;
  // The serial block is skipped while remote is disabled, so the field keeps the disabled text
  // that refreshCodeBlock writes.
  ui.Btn_SetAuthCode->setEnabled(HasSn(r));
  const QString serial = QString::fromUtf8(r.SN);
  SetText(ui.label_SN_Remote, serial);
  if (!remoteDisabled) refreshSerialBlock(r);
  refreshCodeBlock(r, false);
  applyVciStateRule(s, true);
}

void Korvain::refreshSessionPage(const MonitorSnapshot& s) {
  bool server, client, relayClient, sessionHeld;
  {
    std::lock_guard<std::mutex> guard(sessionLock);
    server = p2pServer != nullptr;
    client = p2pClient != nullptr;
    relayClient = deviceRelayClient != nullptr;
    sessionHeld = remoteSession != nullptr;
  }
  // When a P2P server or client exists, only a P2P client makes the role client. Otherwise the
  // relay client decides, so no handle at all reads "Remote server".
  const bool isClient = (server || client) ? client : relayClient;
  SetText(ui.label_Remote_Role,
          isClient ? QObject::tr("Remote client") : QObject::tr("Remote server"));

  // In shadowlane mode the serial number comes from the button's "SN" property rather than from
  // the attached VCI.
  QString serial = shadowlaneMode ? ui.Btn_Shadowlane->property("SN").toString()
                                  : QString::fromUtf8(s.record.SN);
  if (serial.isEmpty()) serial = QStringLiteral("---");
  SetText(ui.label_Remote_Num, serial);

  // sessionStartMs is in epoch milliseconds. The start is shown in local time, and the duration
  // hours do not wrap, so 3725 s gives 01:02:05 and 100000 s gives 27:46:40.
  const QDateTime sessionStart = QDateTime::fromMSecsSinceEpoch(sessionStartMs);
  const QTime t = sessionStart.toLocalTime().time();
  ui.label_Remote_Time->setText(QStringLiteral("%1:%2:%3")
                                    .arg(t.hour(), 2, 10, QLatin1Char('0'))
                                    .arg(t.minute(), 2, 10, QLatin1Char('0'))
                                    .arg(t.second(), 2, 10, QLatin1Char('0')));
  const qint64 sec = sessionStart.secsTo(QDateTime::currentDateTime());
  ui.label_Remote_Duration->setText(QStringLiteral("%1:%2:%3")
                                        .arg(sec / 3600, 2, 10, QLatin1Char('0'))
                                        .arg((sec % 3600) / 60, 2, 10, QLatin1Char('0'))
                                        .arg(sec % 60, 2, 10, QLatin1Char('0')));

  // -1 means no measurement. B falls back to "--" only while a session is held, while C always
  // does. Styles are reapplied only when the text changes.
  if (s.delayB == -1) {
    if (sessionHeld) ui.label_Remote_Delay_B->setText(kNone);
  } else {
    const QString text = QStringLiteral("B:%1ms").arg(s.delayB);
    if (ui.label_Remote_Delay_B->text() != text) {
      ui.label_Remote_Delay_B->setStyleSheet(DelayStyle(s.delayB));
      ui.label_Remote_Delay_B->setText(text);
    }
  }
  if (s.delayC == -1) {
    ui.label_Remote_DelayC->setText(kNone);
  } else {
    const QString text = QStringLiteral("C:%1ms").arg(s.delayC);
    if (ui.label_Remote_DelayC->text() != text) {
      // The C label may be hidden; it is shown on its first measurement.
      if (ui.label_Remote_DelayC->isHidden()) ui.label_Remote_DelayC->show();
      ui.label_Remote_DelayC->setStyleSheet(DelayStyle(s.delayC));
      ui.label_Remote_DelayC->setText(text);
    }
  }
  SetText(ui.label_Remote_SendC, TrafficText(s.trafficC));
  SetText(ui.label_Remote_SendB, TrafficText(s.trafficB));

  // With no serial number this passes "---", which is not a real serial.
  const QByteArray sn = serial.toUtf8();
  ShowPicture(ui.label_Remote_usb, korvain::app::deviceTypeImagePath(sn.constData()),
              shownSessionPicturePath);
  applyInternetRule(s.internetOk);
  if (ui.Label_OBD_Voltage->text() != s.batteryText) ui.Label_OBD_Voltage->setText(s.batteryText);
  SetWindowTextColor(ui.Label_OBD_Voltage, s.batteryColor);

  QLabel* state = ui.Label_VCI_Status;
  // On the session page only Idle and Occupied come from the rule; any other status, Recovery
  // included, reads "None" in red.
  if (s.record.status == 1 || s.record.status == 2) {
    applyVciStateRule(s, true);
  } else {
    state->setStyleSheet(QLatin1String(kRed));
    SetText(state, QObject::tr("None"));
  }
}
