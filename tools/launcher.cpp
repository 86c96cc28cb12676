// launcher: starts the agent the way its broker does.
//
//   launcher [--port N] <agent> [agent arguments...]
//
// Binds a TCP listening socket and a UDP socket on 127.0.0.1, both on port N
// (or on one port the kernel chooses), and starts the agent in a child process
// with the TCP socket as descriptor 3 and the UDP socket as descriptor 4, an
// empty signal mask, default signal dispositions and the arguments
//   <agent> +internal tcp=3,udp=4 [agent arguments...]
// Once the agent runs, one line goes to standard output:
//   launcher: port=<N> pid=<agent pid>
// INT, TERM, QUIT and HUP sent to the launcher are passed on to the agent.
// The launcher exits with the agent's exit status (128 + the signal number
// when the agent was killed by a signal), or 2 when it could not start it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kTcpDescriptor = 3;
constexpr int kUdpDescriptor = 4;
constexpr int kStartFailure = 2;
constexpr int kPortAttempts = 20;  // kernel-chosen TCP ports whose UDP twin may be taken

volatile sig_atomic_t agent_pid = 0;

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "launcher: %s: %s\n", what, strerror(errno));
  exit(kStartFailure);
}

[[noreturn]] void usage() {
  fprintf(stderr, "usage: launcher [--port N] <agent> [agent arguments...]\n");
  exit(kStartFailure);
}

sockaddr_in loopback(uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

int bound_socket(int type, uint16_t port) {
  int fd = socket(AF_INET, type, 0);
  if (fd < 0) fail("socket");
  int on = 1;
  if (type == SOCK_STREAM) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = loopback(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

uint16_t port_of(int fd) {
  sockaddr_in address{};
  socklen_t len = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &len) != 0) fail("getsockname");
  return ntohs(address.sin_port);
}

// A listening TCP socket and a UDP socket on one port.
void bind_pair(uint16_t wanted, int* out_tcp, int* out_udp) {
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    int tcp = bound_socket(SOCK_STREAM, wanted);
    if (tcp < 0) fail("bind (tcp)");
    if (listen(tcp, 32) != 0) fail("listen");
    int udp = bound_socket(SOCK_DGRAM, port_of(tcp));
    if (udp >= 0) {
      *out_tcp = tcp;
      *out_udp = udp;
      return;
    }
    close(tcp);
    if (wanted != 0) break;
  }
  fail("bind (udp)");
}

// In the child: the sockets as descriptors 3 and 4, nothing else inherited
// beyond the standard streams, signals as new.
[[noreturn]] void exec_agent(int tcp, int udp, char** agent_argv) {
  // Out of the way first, so that dup2 onto 3 and 4 cannot clobber either.
  int high_tcp = fcntl(tcp, F_DUPFD, 10);
  int high_udp = fcntl(udp, F_DUPFD, 10);
  if (high_tcp < 0 || high_udp < 0) _exit(kStartFailure);
  if (dup2(high_tcp, kTcpDescriptor) < 0 || dup2(high_udp, kUdpDescriptor) < 0) {
    _exit(kStartFailure);
  }
  close_range(kUdpDescriptor + 1, ~0u, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
  execv(agent_argv[0], agent_argv);
  fprintf(stderr, "launcher: exec %s: %s\n", agent_argv[0], strerror(errno));
  _exit(kStartFailure);
}

void pass_on(int signal_number) {
  if (agent_pid > 0) kill(agent_pid, signal_number);
}

int wait_for_agent(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) fail("waitpid");
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return kStartFailure;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  long port = 0;
  if (argc > 2 && strcmp(argv[1], "--port") == 0) {
    char* end = nullptr;
    port = strtol(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || port < 0 || port > 65535) usage();
    first = 3;
  }
  if (first >= argc) usage();

  int tcp = -1;
  int udp = -1;
  bind_pair(static_cast<uint16_t>(port), &tcp, &udp);
  const unsigned bound_port = port_of(tcp);

  std::vector<char*> agent_argv;
  agent_argv.push_back(argv[first]);
  agent_argv.push_back(const_cast<char*>("+internal"));
  agent_argv.push_back(const_cast<char*>("tcp=3,udp=4"));
  for (int i = first + 1; i < argc; ++i) agent_argv.push_back(argv[i]);
  agent_argv.push_back(nullptr);

  for (int s : {SIGINT, SIGTERM, SIGQUIT, SIGHUP}) signal(s, pass_on);
  fflush(stdout);
  pid_t pid = fork();
  if (pid < 0) fail("fork");
  if (pid == 0) exec_agent(tcp, udp, agent_argv.data());
  agent_pid = pid;
  close(tcp);
  close(udp);
  printf("launcher: port=%u pid=%d\n", bound_port, static_cast<int>(pid));
  fflush(stdout);
  return wait_for_agent(pid);
}
