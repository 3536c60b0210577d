/*
 * Binds the Shadowlane library once per process and forwards this session's calls to its object.
 * load() fetches that object through the binder; open(), connectChannels() and enableForward()
 * then drive it in that order, and the Linkhaven getters read its figures. Every method but load()
 * and close() needs load() to have returned true first.
 */
#include "app/remote/ControlShadowlane.h"

#include <dlfcn.h>

#include <mutex>

#include "app/core/Logging.h"
#include "passthru/J2534.h"
#include "platform/RootPath.h"
#include "relay/shadowlane/Shadowlane.h"
#include "wire/ProgramNames.h"

namespace korvain::app {

namespace {

// The CAN pin pairs of the two channels.
constexpr uint32_t kFirstPins[] = {6, 14};
constexpr uint32_t kSecondPins[] = {3, 11};

std::mutex bindLock;
Shadowlane* bound = nullptr;  // the library's object once loaded; never unloaded

}  // namespace

ControlShadowlane::ControlShadowlane(Binder bind) : bind_(std::move(bind)) {}

Shadowlane* ControlShadowlane::bindLibrary() {
  return bindLibraryAt(platform::ProjectLibraryPath(wire::kShadowlaneLibrary));
}

Shadowlane* ControlShadowlane::bindLibraryAt(const std::string& path) {
  std::lock_guard<std::mutex> guard(bindLock);
  // Binding happens once, under bindLock; a failed load leaves bound null, so the next call tries
  // again.
  if (bound) return bound;
  // RTLD_NOW resolves every symbol at once, so an incomplete library fails here rather than at a
  // later call.
  void* library = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    qCWarning(lcRemote) << "cannot load" << path.c_str() << ":" << ::dlerror();
    return nullptr;
  }
  using Create = Shadowlane* (*)(void*);
  auto create = reinterpret_cast<Create>(::dlsym(library, wire::kShadowlaneCreate));
  bound = create ? create(nullptr) : nullptr;
  if (!bound) {
    qCWarning(lcRemote) << path.c_str() << "gives no session object";
    ::dlclose(library);
  }
  return bound;
}

bool ControlShadowlane::load() {
  // The binder runs only while no object is held; a null result lets a later load() try again.
  if (!lane_ && bind_) lane_ = bind_();
  return lane_ != nullptr;
}

int32_t ControlShadowlane::open(const char* server, const char* sn, const char* user,
                                uint32_t key) {
  return lane_->Open(server, sn, user, key);
}

void ControlShadowlane::connectChannels(uint32_t rate1, uint32_t rate2, uint32_t fdRate1,
                                        uint32_t fdRate2) {
  // id is zeroed before each Connect, so a channel the library does not report is kept as 0, not
  // as the earlier id.
  uint32_t id = 0;
  lane_->Connect(CAN, kFirstPins, 2, rate1, fdRate1, &id);
  channels_.push_back(id);
  id = 0;
  lane_->Connect(CAN, kSecondPins, 2, rate2, fdRate2, &id);
  channels_.push_back(id);
}

void ControlShadowlane::enableForward(int32_t ignitionPin) {
  lane_->EnableForward(static_cast<uint32_t>(ignitionPin));
}

void ControlShadowlane::close() {
  if (lane_) lane_->Close();
}

void ControlShadowlane::GetConnectionStatus(int32_t* status, char* address, char* user) {
  lane_->GetConnectionStatus(status, address, user);
}

void ControlShadowlane::GetClientSendLength(uint64_t* length) {
  *length = lane_->GetClientSendLength();
}

void ControlShadowlane::GetClientReadLength(uint64_t* length) {
  *length = lane_->GetClientReadLength();
}

void ControlShadowlane::GetPing(int32_t* own, int32_t* peer) {
  // The library reports unsigned milliseconds; the interface takes signed ints.
  uint32_t ownMs = 0, peerMs = 0;
  lane_->GetPing(&ownMs, &peerMs);
  *own = static_cast<int32_t>(ownMs);
  *peer = static_cast<int32_t>(peerMs);
}

}  // namespace korvain::app
