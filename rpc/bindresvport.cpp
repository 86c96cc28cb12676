// bindresvport: bind a socket to a free reserved port (600..1023).
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "rpc/svc.h"

namespace vnh {
namespace {

// The first reserved port tried by the loop below; together with kLastPort it bounds the range
// that the port counter cycles through.
constexpr uint16_t kFirstPort = 600;
constexpr uint16_t kLastPort = 1023;
constexpr int kPortCount = kLastPort - kFirstPort + 1;  // 424

std::mutex g_port_mutex;
uint16_t g_next_port = 0;  // guarded by g_port_mutex; 0 until the first call

}  // namespace

int bindresvport(int socket, sockaddr_in* address) {
  sockaddr_in any{};
  if (address == nullptr) {
    any.sin_family = AF_INET;
    address = &any;
  } else if (address->sin_family != AF_INET) {
    errno = EPFNOSUPPORT;
    return -1;
  }
  std::lock_guard<std::mutex> lock(g_port_mutex);
  // Seeds the shared counter once per process from the pid, so that processes start at different
  // ports: pid 1000 gives 600 + 1000 % 424 = 752.
  if (g_next_port == 0) g_next_port = static_cast<uint16_t>(kFirstPort + getpid() % kPortCount);
  int result = -1;
  // Lets the first try pass the loop test. Later tries run only while bind failed with EADDRINUSE;
  // any other error ends the loop at once.
  errno = EADDRINUSE;
  for (int tries = 0; tries < kPortCount && result < 0 && errno == EADDRINUSE; ++tries) {
    address->sin_port = htons(g_next_port);
    // Advances even after a successful bind and wraps 1023 back to 600, so the next call starts
    // past the port just taken.
    g_next_port = g_next_port == kLastPort ? kFirstPort : static_cast<uint16_t>(g_next_port + 1);
    result = bind(socket, reinterpret_cast<sockaddr*>(address), sizeof *address);
  }
  // If all 424 ports were busy, this is -1 with errno EADDRINUSE.
  return result;
}

}  // namespace vnh
