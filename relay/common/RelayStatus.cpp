#include "relay/common/RelayStatus.h"

namespace korvain::relay {

namespace haven {
const char* StatusName(int32_t status) {
  switch (status) {
    case SER_SOCKET_STATUS_NO_ERR:
      return "SER_SOCKET_STATUS_NO_ERR";
    case SER_SOCKET_STATUS_CONN_OK:
      return "SER_SOCKET_STATUS_CONN_OK";
    case SER_SOCKET_STATUS_CONN_ERR:
      return "SER_SOCKET_STATUS_CONN_ERR";
    case SER_SOCKET_STATUS_CONN_RET:
      return "SER_SOCKET_STATUS_CONN_RET";
    case SER_SOCKET_STATUS_NO_FIND:
      return "SER_SOCKET_STATUS_NO_FIND";
    case SER_SOCKET_STATUS_ERR_KEY:
      return "SER_SOCKET_STATUS_ERR_KEY";
    case SER_SOCKET_STATUS_DISCONN:
      return "SER_SOCKET_STATUS_DISCONN";
    case SER_SOCKET_STATUS_NO_INIT:
      return "SER_SOCKET_STATUS_NO_INIT";
    default:
      return "unknown";
  }
}
}  // namespace haven

namespace rover {
const char* StatusName(int32_t status) {
  switch (status) {
    case SER_SOCKET_STATUS_NO_ERR:
      return "SER_SOCKET_STATUS_NO_ERR";
    case SER_SOCKET_STATUS_CONN_OK:
      return "SER_SOCKET_STATUS_CONN_OK";
    case SER_SOCKET_STATUS_CONN_ERR:
      return "SER_SOCKET_STATUS_CONN_ERR";
    case SER_SOCKET_STATUS_CTRL_CONN:
      return "SER_SOCKET_STATUS_CTRL_CONN";
    case SER_SOCKET_STATUS_WAIT_CTRL_CONN:
      return "SER_SOCKET_STATUS_WAIT_CTRL_CONN";
    case SER_SOCKET_STATUS_CTRL_DISCONN:
      return "SER_SOCKET_STATUS_CTRL_DISCONN";
    case SER_SOCKET_STATUS_READ:
      return "SER_SOCKET_STATUS_READ";
    case SER_SOCKET_STATUS_DISCONN:
      return "SER_SOCKET_STATUS_DISCONN";
    case SER_SOCKET_STATUS_NO_INIT:
      return "SER_SOCKET_STATUS_NO_INIT";
    default:
      return "unknown";
  }
}
}  // namespace rover

namespace shadow {
const char* StatusName(int32_t status) {
  switch (status) {
    case REMOTE_STATUS_NOERROR:
      return "REMOTE_STATUS_NOERROR";
    case REMOTE_SOCKET_STATUS_CONN_OK:
      return "REMOTE_SOCKET_STATUS_CONN_OK";
    case REMOTE_SOCKET_STATUS_CONN_ERR:
      return "REMOTE_SOCKET_STATUS_CONN_ERR";
    case REMOTE_SOCKET_STATUS_CONN_RET:
      return "REMOTE_SOCKET_STATUS_CONN_RET";
    case REMOTE_SOCKET_STATUS_NO_FIND:
      return "REMOTE_SOCKET_STATUS_NO_FIND";
    case REMOTE_SOCKET_STATUS_ERR_KEY:
      return "REMOTE_SOCKET_STATUS_ERR_KEY";
    case REMOTE_SOCKET_STATUS_DISCONN:
      return "REMOTE_SOCKET_STATUS_DISCONN";
    case REMOTE_SOCKET_STATUS_NO_INIT:
      return "REMOTE_SOCKET_STATUS_NO_INIT";
    case REMOTE_STATUS_LOAD_PASSTHRU_ERR:
      return "REMOTE_STATUS_LOAD_PASSTHRU_ERR";
    default:
      return "UNKNOW";
  }
}
}  // namespace shadow

}  // namespace korvain::relay
