// The identity the tests' launchers have: the module and login that the
// tests' daemons serve (rsync_daemon.h), the game "Jogo.exe" and its
// "data.qar".
#pragma once

#include "app/system/identity.h"

namespace testing_util {

inline launcher::Identity testIdentity() {
  launcher::Identity identity;
  identity.id = "kelmo";
  identity.title = "Launcher do Kelmo";
  identity.game = "Jogo.exe";
  identity.requiredFile = "data.qar";
  identity.host = "127.0.0.1";
  identity.port = 12001;
  identity.module = "rs_kelmo";
  identity.user = "user";
  identity.password = "lamp";
  identity.instanceName = "Launcher";
  identity.version = "0";
  return identity;
}

}  // namespace testing_util
