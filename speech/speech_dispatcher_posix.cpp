#include "speech_dispatcher_posix.h"

#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace orvalin {
namespace {

constexpr char library_name[] = "libspeechd.so.2";
constexpr char client_name[] = "orvalin";

// The service answers every command at once; a service that stops answering
// costs a call at most this long before the connection counts as lost.
constexpr time_t reply_timeout_seconds = 5;

// libspeechd writes to its socket with write(): a service that went away
// would raise SIGPIPE, whose default action ends the game client. While one
// of these exists, SIGPIPE is blocked on this thread, and one raised
// meanwhile is taken off the thread again before the old mask returns.
class broken_pipe_quiet {
 public:
  broken_pipe_quiet() {
    sigemptyset(&pipe_only_);
    sigaddset(&pipe_only_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    was_pending_ = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
    blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_only_, &previous_) == 0;
  }
  ~broken_pipe_quiet() {
    if (!blocked_) return;
    if (!was_pending_) {
      const timespec no_wait = {0, 0};
      while (sigtimedwait(&pipe_only_, nullptr, &no_wait) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  broken_pipe_quiet(const broken_pipe_quiet&) = delete;
  broken_pipe_quiet& operator=(const broken_pipe_quiet&) = delete;

 private:
  sigset_t pipe_only_;
  sigset_t previous_;
  bool was_pending_ = false;
  bool blocked_ = false;
};

template <typename Entry>
Entry bind_entry(void* library, const char* name) {
  return reinterpret_cast<Entry>(dlsym(library, name));
}

// A connection that fails costs libspeechd a little memory it never frees; a
// service that accepts but never answers would hold libspeechd's first read
// forever, before a timeout can be set on its socket; and a reply that does
// not begin with a number makes libspeechd end the whole process. So before
// libspeechd connects to a Unix socket, a plain connection asks the service
// to QUIT and must get an SSIP answer (a 2xx code) within the reply timeout.
// Other addresses are left to libspeechd.
bool service_answers(const SPDConnectionAddress& address) {
  if (address.method != SPD_METHOD_UNIX_SOCKET) return true;
  sockaddr_un socket_address = {};
  socket_address.sun_family = AF_UNIX;
  if (!address.unix_socket_name || std::strlen(address.unix_socket_name) >= sizeof socket_address.sun_path) {
    return false;
  }
  std::strcpy(socket_address.sun_path, address.unix_socket_name);
  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  // Connecting to a Unix socket waits under the send timeout when the
  // service's backlog is full.
  const timeval timeout = {reply_timeout_seconds, 0};
  setsockopt(probe, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  static constexpr char quit[] = "QUIT\r\n";
  char reply[64];
  size_t received = 0;
  bool answered = false;
  if (::connect(probe, reinterpret_cast<const sockaddr*>(&socket_address), sizeof socket_address) == 0 &&
      send(probe, quit, sizeof quit - 1, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof quit - 1)) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const time_t deadline = now.tv_sec + reply_timeout_seconds;
    while (received < sizeof reply && !std::memchr(reply, '\n', received)) {
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec >= deadline) break;
      pollfd readable = {probe, POLLIN, 0};
      if (poll(&readable, 1, static_cast<int>((deadline - now.tv_sec) * 1000)) <= 0) break;
      ssize_t got = recv(probe, reply + received, sizeof reply - received, 0);
      if (got <= 0) break;
      received += static_cast<size_t>(got);
    }
    answered = received >= 4 && reply[0] == '2' && reply[1] >= '0' && reply[1] <= '9' && reply[2] >= '0' &&
               reply[2] <= '9' && (reply[3] == ' ' || reply[3] == '-');
  }
  close(probe);
  return answered;
}

}  // namespace

speech_dispatcher_client::~speech_dispatcher_client() {
  disconnect();
  if (library_) dlclose(library_);
}

bool speech_dispatcher_client::ready() {
  reconnections_left_ = 1;
  if (connection_ && connection_lost()) return reconnect();
  return connection_ || connect();
}

void speech_dispatcher_client::say(const char* text) {
  if (!connection_) return;
  broken_pipe_quiet quiet;
  if (entries_.say(connection_, SPD_TEXT, text) < 0 && reconnect()) entries_.say(connection_, SPD_TEXT, text);
}

void speech_dispatcher_client::cancel() {
  if (!connection_) return;
  broken_pipe_quiet quiet;
  if (entries_.cancel(connection_) != 0 && reconnect()) entries_.cancel(connection_);
}

bool speech_dispatcher_client::load_library() {
  if (library_) return true;
  if (library_missing_) return false;
  library_ = dlopen(library_name, RTLD_NOW | RTLD_LOCAL);
  if (library_) {
    entries_.default_address = bind_entry<decltype(entries_.default_address)>(library_, "spd_get_default_address");
    entries_.free_address = bind_entry<decltype(entries_.free_address)>(library_, "SPDConnectionAddress__free");
    entries_.open = bind_entry<decltype(entries_.open)>(library_, "spd_open2");
    entries_.close = bind_entry<decltype(entries_.close)>(library_, "spd_close");
    entries_.say = bind_entry<decltype(entries_.say)>(library_, "spd_say");
    entries_.cancel = bind_entry<decltype(entries_.cancel)>(library_, "spd_cancel");
    if (entries_.default_address && entries_.free_address && entries_.open && entries_.close && entries_.say &&
        entries_.cancel) {
      return true;
    }
    dlclose(library_);
    library_ = nullptr;
  }
  // Looked for once: a library installed later is found when the module loads again.
  library_missing_ = true;
  return false;
}

// The address comes from SPEECHD_ADDRESS or the user's runtime folder, as
// for every client of the service.
bool speech_dispatcher_client::connect() {
  if (!load_library()) return false;
  char* error = nullptr;
  SPDConnectionAddress* address = entries_.default_address(&error);
  std::free(error);
  if (!address) return false;
  if (service_answers(*address)) {
    error = nullptr;
    broken_pipe_quiet quiet;
    connection_ = entries_.open(client_name, "main", nullptr, SPD_MODE_SINGLE, address, /*autospawn=*/0, &error);
    std::free(error);
  }
  entries_.free_address(address);
  if (!connection_) return false;
  const timeval timeout = {reply_timeout_seconds, 0};
  setsockopt(connection_->socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  setsockopt(connection_->socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  return true;
}

void speech_dispatcher_client::disconnect() {
  if (!connection_) return;
  entries_.close(connection_);
  connection_ = nullptr;
}

bool speech_dispatcher_client::reconnect() {
  disconnect();
  if (reconnections_left_ <= 0) return false;
  --reconnections_left_;
  return connect();
}

// Between commands the service sends nothing to a client that asked for no
// notifications: anything to read, or a hang-up, means the connection is gone
// (libspeechd itself drops the stream when a reply could not be read).
bool speech_dispatcher_client::connection_lost() const {
  if (!connection_->stream) return true;
  pollfd socket = {connection_->socket, POLLIN | POLLRDHUP, 0};
  int ready = poll(&socket, 1, 0);
  return ready != 0;
}

}  // namespace orvalin
