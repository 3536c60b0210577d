#include "service/ServiceHooks.h"

#include <memory>

#include "platform/CodeSignature.h"
#include "platform/LocalUsers.h"
#include "platform/RootPath.h"
#include "service/CompanionInbox.h"
#include "service/CompanionKeeper.h"
#include "service/DriverAppManager.h"
#include "service/DriverChangeIntent.h"
#include "service/DriverPackageRequests.h"
#include "service/ServiceInbox.h"
#include "service/ServiceLog.h"

namespace korvain::service {

namespace {

void LogLine(const std::string& line) { SERVICE_LOG("%s", line.c_str()); }

}  // namespace

DiscoveryHooks MakeServiceHooks() {
  DiscoveryHooks hooks;
  // atStart: end a companion program left running from before.
  hooks.atStart = [](VciDiscovery&) { CompanionKeeper::EndLeftoverCompanion(); };

  // keepCompanion: keep the companion program running while the VCI's USB
  // device is present.  The keeper is made at the first cycle and lives with
  // the hooks; its pauses end early when the service stops.
  auto keeper = std::make_shared<std::unique_ptr<CompanionKeeper>>();
  hooks.keepCompanion = [keeper](VciDiscovery&, StopSignal& stop) {
    if (!*keeper) {
      CompanionKeeper::Ops ops;
      StopSignal* s = &stop;
      ops.sleep = [s](uint32_t ms) { return s->WaitFor(ms); };
      ops.log = LogLine;
      *keeper = std::make_unique<CompanionKeeper>(
          platform::ExecutableDir(),
          platform::CodeSignature::ConfiguredKeyPath(CompanionKeeper::kKeySetting), std::move(ops));
    }
    (*keeper)->KeepCompanion();
  };

  // companionInbox: the service's inbox, served on a thread of its own:
  // requests from root and the members of the service's group, by kind (a
  // new companion build, for the keeper to install; a change of the driver
  // packages).
  hooks.companionInbox = [](VciDiscovery&, StopSignal& stop) {
    const std::string serviceDir = platform::ExecutableDir();
    const std::string companionKey =
        platform::CodeSignature::ConfiguredKeyPath(CompanionKeeper::kKeySetting);
    DriverPackageRequests::Options drivers;
    drivers.publicKeyPath =
        platform::CodeSignature::ConfiguredKeyPath(platform::CodeSignature::kPublisherKeySetting);
    DriverPackageRequests driverRequests(std::move(drivers));
    ServiceInbox::Options options;
    options.socketPath = platform::RunDir() + "/" + wire::kServiceInboxSocket;
    options.group = platform::LocalUsers::ServiceGroupId();
    options.log = LogLine;
    ServiceInbox inbox(std::move(options));
    inbox.AddKind(CompanionInbox::Kind(serviceDir, companionKey));
    for (InboxKind& kind : driverRequests.Kinds()) inbox.AddKind(std::move(kind));
    CompanionInbox::RemoveLeftovers(serviceDir);
    // A change of a driver package that a kill ended is finished at the start.
    SettleDriverJobFolders();
    if (inbox.Open()) inbox.Serve(stop);
  };

  // driverAppLoop: start and end the driver packages' applications.
  hooks.driverAppLoop = [](VciDiscovery& discovery, StopSignal& stop) {
    DriverAppManager::Ops ops;
    ops.currentSerialNumber = [&discovery] { return discovery.CurrentSerialNumber(); };
    ops.wait = [&stop](uint32_t ms) { return stop.WaitFor(ms); };
    ops.log = LogLine;
    DriverAppManager(std::move(ops)).DriverAppLoop();
  };
  return hooks;
}

}  // namespace korvain::service
