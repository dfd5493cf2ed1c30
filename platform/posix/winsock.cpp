#include "platform/winsock.h"

namespace plat {

// Sockets need no start-up here.
int winsock_start(int *code) {
    if (code) *code = 0;
    return ws_ok;
}

}  // namespace plat
