// Members of the main window that belong to pages and tools not built yet.
// Each is wired where the window's construction wires it and does nothing
// until its page exists; the session polls act only on session handles,
// which nothing sets yet.
#include "app/core/Korvain.h"

// VCI tools.
void Korvain::ClickButton_vciReboot() {}
void Korvain::ClickButton_requestBuzz() {}
void Korvain::Release_VCI_occupation() {}
// VCI list through a router.
void Korvain::SlotsVciAdd() {}
void Korvain::SlotsClickItem() {}
void Korvain::Slot_SelectStatus() {}
void Korvain::InitMoreVci() {}
// Start-up watcher: whether the VCI's USB network function is up.
bool Korvain::isUsbLanAdapterUp() { return false; }
// Firmware page and upgrade job.
void Korvain::Firmware_Init() {}
void Korvain::ClickButton_upAll() {}
// USB adapter drivers.
void Korvain::installW9Driver() {}
// WiFi page.
void Korvain::RountInit() {}
void Korvain::Btn_Modify_Router_clicked() {}
void Korvain::Btn_Route_Restor_clicked() {}
void Korvain::Btn_Save_Router_clicked() {}
void Korvain::on_SendRouteCmd(int, int, QString, QString) {}
void Korvain::SlotsUpdateDeviceInfo() {}
// PC program version check and self-upgrade.
void Korvain::UpdateStyle(bool) {}
void Korvain::UpdateDescription(bool) {}
void Korvain::ClickButton_Software_Update() {}
// Advertising carousel.
void Korvain::SlotsUpdateAD() {}
// Remote page, sessions and session records.
void Korvain::SetDisableRemoteStatus(bool) {}
void Korvain::postSessionEndRecord(const QString&) {}
void Korvain::stopShadowlane() {}
void Korvain::pollTechnicianSession(MonitorSnapshot&, bool&) {}
void Korvain::pollLanServer(MonitorSnapshot&, bool&) {}
void Korvain::pollLanClient(MonitorSnapshot&, bool&) {}
// Account pages.
void Korvain::ClickButton_UserLogInMain() {}
// Diagnosis host.
void Korvain::showDiagnosisEntry() {}
void Korvain::Solt_Lumbrano_Entry_Daig() {}
void Korvain::SlotsDiagTimeout() {}
