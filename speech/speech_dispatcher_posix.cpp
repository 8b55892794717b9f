#include "speech_dispatcher_posix.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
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

// libspeechd's notification callbacks carry no context of their own, and a
// process holds one speech platform: the newest of this client's messages
// that the service reported ended or cancelled. Written by libspeechd's
// thread, read by the module's.
std::atomic<int> last_finished{0};

void note_finished(int message) {
  int seen = last_finished.load();
  while (message > seen && !last_finished.compare_exchange_weak(seen, message)) {
  }
}

void on_finished(size_t message, size_t, SPDNotificationType) {
  if (message <= static_cast<size_t>(INT32_MAX)) note_finished(static_cast<int>(message));
}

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

speech_dispatcher_client::reply_watchdog::reply_watchdog() {
  pthread_mutex_init(&lock_, nullptr);
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&changed_, &attributes);
  pthread_condattr_destroy(&attributes);
}

speech_dispatcher_client::reply_watchdog::~reply_watchdog() {
  pthread_mutex_lock(&lock_);
  quit_ = true;
  pthread_cond_signal(&changed_);
  pthread_mutex_unlock(&lock_);
  if (started_) pthread_join(thread_, nullptr);
  if (socket_ >= 0) close(socket_);
  pthread_cond_destroy(&changed_);
  pthread_mutex_destroy(&lock_);
}

// The watchdog's thread takes none of the process's signals.
bool speech_dispatcher_client::reply_watchdog::watch(int socket) {
  if (!started_) {
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    started_ = pthread_create(&thread_, nullptr, run, this) == 0;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (!started_) return false;
  }
  int duplicate = fcntl(socket, F_DUPFD_CLOEXEC, 0);
  pthread_mutex_lock(&lock_);
  socket_ = duplicate;
  pthread_mutex_unlock(&lock_);
  return duplicate >= 0;
}

void speech_dispatcher_client::reply_watchdog::forget() {
  pthread_mutex_lock(&lock_);
  armed_ = false;
  if (socket_ >= 0) close(socket_);
  socket_ = -1;
  pthread_cond_signal(&changed_);
  pthread_mutex_unlock(&lock_);
}

void speech_dispatcher_client::reply_watchdog::arm() {
  pthread_mutex_lock(&lock_);
  armed_ = true;
  ++generation_;
  pthread_cond_signal(&changed_);
  pthread_mutex_unlock(&lock_);
}

void speech_dispatcher_client::reply_watchdog::disarm() {
  pthread_mutex_lock(&lock_);
  armed_ = false;
  pthread_cond_signal(&changed_);
  pthread_mutex_unlock(&lock_);
}

bool speech_dispatcher_client::reply_watchdog::connection_closed() {
  pthread_mutex_lock(&lock_);
  bool closed = true;
  if (socket_ >= 0) {
    // The service's hang-up, or the watchdog's own shut-down. Replies and
    // notifications waiting to be read are libspeechd's, and count for nothing.
    pollfd state = {socket_, POLLRDHUP, 0};
    closed = poll(&state, 1, 0) != 0;
  }
  pthread_mutex_unlock(&lock_);
  return closed;
}

// Each command armed is given reply_timeout_seconds from its arming.
void* speech_dispatcher_client::reply_watchdog::run(void* self) {
  auto* watchdog = static_cast<reply_watchdog*>(self);
  pthread_mutex_lock(&watchdog->lock_);
  while (!watchdog->quit_) {
    if (!watchdog->armed_) {
      pthread_cond_wait(&watchdog->changed_, &watchdog->lock_);
      continue;
    }
    const unsigned long generation = watchdog->generation_;
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += reply_timeout_seconds;
    int waited = 0;
    while (!watchdog->quit_ && watchdog->armed_ && watchdog->generation_ == generation && waited != ETIMEDOUT) {
      waited = pthread_cond_timedwait(&watchdog->changed_, &watchdog->lock_, &deadline);
    }
    if (waited == ETIMEDOUT && !watchdog->quit_ && watchdog->armed_ && watchdog->generation_ == generation) {
      if (watchdog->socket_ >= 0) shutdown(watchdog->socket_, SHUT_RDWR);
      watchdog->armed_ = false;
    }
  }
  pthread_mutex_unlock(&watchdog->lock_);
  return nullptr;
}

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
  int message = -1;
  {
    watched_command watched(watchdog_);
    message = entries_.say(connection_, SPD_TEXT, text);
  }
  if (message < 0 && reconnect()) {
    watched_command watched(watchdog_);
    message = entries_.say(connection_, SPD_TEXT, text);
  }
  if (message > 0) last_said_ = message;
}

void speech_dispatcher_client::cancel() {
  if (!connection_) return;
  broken_pipe_quiet quiet;
  int result = -1;
  {
    watched_command watched(watchdog_);
    result = entries_.cancel(connection_);
  }
  if (result != 0 && reconnect()) {
    watched_command watched(watchdog_);
    result = entries_.cancel(connection_);
  }
  // Everything this client said is dropped.
  if (result == 0) note_finished(last_said_);
}

speaking_answer speech_dispatcher_client::speaking() const {
  if (!connection_ || !notified_) return speaking_answer::unknown;
  return last_said_ > last_finished.load() ? speaking_answer::speaking : speaking_answer::silent;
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
    entries_.notification_on = bind_entry<decltype(entries_.notification_on)>(library_, "spd_set_notification_on");
    if (entries_.default_address && entries_.free_address && entries_.open && entries_.close && entries_.say &&
        entries_.cancel && entries_.notification_on) {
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
    // Threaded: libspeechd's own thread reads the service's notifications.
    connection_ = entries_.open(client_name, "main", nullptr, SPD_MODE_THREADED, address, /*autospawn=*/0, &error);
    std::free(error);
  }
  entries_.free_address(address);
  if (!connection_) return false;
  // Without a watchdog a reply could be awaited forever: no connection then.
  if (!watchdog_.watch(connection_->socket)) {
    disconnect();
    return false;
  }
  const timeval timeout = {reply_timeout_seconds, 0};
  setsockopt(connection_->socket, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  last_said_ = 0;
  last_finished.store(0);
  connection_->callback_end = on_finished;
  connection_->callback_cancel = on_finished;
  watched_command watched(watchdog_);
  notified_ = entries_.notification_on(connection_, SPD_END) == 0 &&
              entries_.notification_on(connection_, SPD_CANCEL) == 0;
  return true;
}

void speech_dispatcher_client::disconnect() {
  if (!connection_) return;
  entries_.close(connection_);
  connection_ = nullptr;
  notified_ = false;
  watchdog_.forget();
}

bool speech_dispatcher_client::reconnect() {
  disconnect();
  if (reconnections_left_ <= 0) return false;
  --reconnections_left_;
  return connect();
}

// libspeechd's thread reads everything the service sends; the connection is
// gone when the service hung up or the watchdog shut it down.
bool speech_dispatcher_client::connection_lost() { return watchdog_.connection_closed(); }

}  // namespace orvalin
