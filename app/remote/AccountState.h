// The signed-in account as the pages see it.
#pragma once

#include <atomic>

namespace korvain::app {

class AccountState {
 public:
  std::atomic<bool> loggedIn{false};
};

}  // namespace korvain::app
