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

// libspeechd leaks a little memory on every connection attempt that fails,
// and a game speaks often on systems where the service does not run: it is
// asked to connect to a Unix socket only once a plain connection to that
// socket succeeded. Other addresses are left to libspeechd.
bool service_may_listen(const SPDConnectionAddress& address) {
  if (address.method != SPD_METHOD_UNIX_SOCKET) return true;
  sockaddr_un socket_address = {};
  socket_address.sun_family = AF_UNIX;
  if (!address.unix_socket_name || std::strlen(address.unix_socket_name) >= sizeof socket_address.sun_path) {
    return false;
  }
  std::strcpy(socket_address.sun_path, address.unix_socket_name);
  int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) return false;
  bool listening = ::connect(probe, reinterpret_cast<const sockaddr*>(&socket_address), sizeof socket_address) == 0;
  close(probe);
  return listening;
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
  if (service_may_listen(*address)) {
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
