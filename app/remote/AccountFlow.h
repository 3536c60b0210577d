// What every account page works with, and how it calls the cloud: each call
// runs on the window's background runner through the window's one cloud
// client, and its answer comes back to the page on the GUI thread while the
// page and the runner still exist.  Teardown does not wait for a call.  A second request of the
// same kind while one is on its way is dropped, as clicks on a window that waits for an answer are.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <set>
#include <string>
#include <utility>

#include "app/core/PageHost.h"
#include "app/core/SharedCloud.h"

class Ui_KorvainClass;

namespace korvain::app {

class AccountState;
class AccountStore;

struct AccountContext {
  Ui_KorvainClass& ui;
  PageHost& host;
  SharedCloud& cloud;
  AccountState& state;
  const AccountStore& store;
};

// The answer to a login: accepted, with the token.
struct LoginAnswer {
  bool accepted = false;
  std::string token;
};

class AccountFlow : public QObject {
 public:
  explicit AccountFlow(const AccountContext& context) : ctx_(context) {}

  // The interface language decides the account: SMS (Chinese) or e-mail.
  static bool chinese();

 protected:
  // Runs `call` off the GUI thread, then `done` with its result; false when
  // nothing was started (a request of `kind` is on its way, or the runner
  // stopped).
  template <class Result>
  bool callCloud(const char* kind, std::function<Result(Cloudtalker&)> call,
                 std::function<void(Result)> done) {
    if (!pending_.insert(kind).second) return false;
    // The exchange may sit in a name lookup or behind a slow server until
    // its deadline: teardown leaves it behind, the job sharing the client,
    // and its late answer is dropped.
    const bool started = ctx_.host.runner().runAbandonable<Result>(
        this, [cloud = ctx_.cloud.calls(), call = std::move(call)] { return cloud.with(call); },
        [this, kind, done = std::move(done)](Result result) {
          pending_.erase(kind);
          done(std::move(result));
        });
    if (!started) pending_.erase(kind);
    return started;
  }
  bool requestPending(const char* kind) const { return pending_.count(kind) != 0; }
  // The e-mail login of `user` with `password`, as callCloud.
  bool callEmailLogin(const char* kind, const QString& user, const QString& password,
                      std::function<void(LoginAnswer)> done);

  AccountContext ctx_;

 private:
  std::set<std::string> pending_;
};

}  // namespace korvain::app
