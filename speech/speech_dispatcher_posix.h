// A connection to Speech Dispatcher, the speech service of Linux desktops,
// through its client library libspeechd.so.2, loaded on first use: linking it
// would keep orvalin.so from loading on systems without it.
#pragma once

#include <libspeechd.h>
#include <pthread.h>

#include "speech_platform.h"

namespace orvalin {

class speech_dispatcher_client {
 public:
  speech_dispatcher_client() = default;
  // Closes the connection and unloads the library.
  ~speech_dispatcher_client();
  speech_dispatcher_client(const speech_dispatcher_client&) = delete;
  speech_dispatcher_client& operator=(const speech_dispatcher_client&) = delete;

  // Begins a call of the module: connects when there is no connection and
  // replaces a connection that the service has closed. The service is never
  // started. Each call may reconnect once; a failed connection costs only
  // that call. True when connected.
  bool ready();

  // Speaks the text with the priority of ordinary text, which queues it.
  void say(const char* text);
  // Silences this client's speech and drops what it queued.
  void cancel();
  // Whether what this client said is still being spoken or waits to be,
  // from the service's end and cancel notifications; unknown when the
  // service would not send them.
  speaking_answer speaking() const;

 private:
  struct library_entries {
    decltype(&spd_get_default_address) default_address;
    decltype(&SPDConnectionAddress__free) free_address;
    decltype(&spd_open2) open;
    decltype(&spd_close) close;
    decltype(&spd_say) say;
    decltype(&spd_cancel) cancel;
    decltype(&spd_set_notification_on) notification_on;
  };

  // Bounds the wait for each of the service's replies. libspeechd waits for
  // a reply without a time limit while its own thread reads the connection
  // (which must stay free of a receive timeout: the service sends nothing
  // while idle); when a reply is late, the watchdog shuts the connection
  // down, which ends the wait as a lost connection.
  class reply_watchdog {
   public:
    reply_watchdog();
    ~reply_watchdog();
    reply_watchdog(const reply_watchdog&) = delete;
    reply_watchdog& operator=(const reply_watchdog&) = delete;
    // Watches the socket (a duplicate of it, which the watchdog owns) until
    // forget; false when no watchdog could be made.
    bool watch(int socket);
    void forget();
    void arm();
    void disarm();
    // Whether the service hung up or the watchdog shut the connection down.
    bool connection_closed();

   private:
    static void* run(void* self);
    pthread_mutex_t lock_;
    pthread_cond_t changed_;
    pthread_t thread_;
    bool started_ = false;
    bool quit_ = false;
    bool armed_ = false;
    unsigned long generation_ = 0;
    int socket_ = -1;
  };

  // Arms the watchdog for one command while it lives.
  class watched_command {
   public:
    explicit watched_command(reply_watchdog& watchdog) : watchdog_(watchdog) { watchdog_.arm(); }
    ~watched_command() { watchdog_.disarm(); }
    watched_command(const watched_command&) = delete;
    watched_command& operator=(const watched_command&) = delete;

   private:
    reply_watchdog& watchdog_;
  };

  bool load_library();
  bool connect();
  void disconnect();
  bool reconnect();
  bool connection_lost();

  void* library_ = nullptr;
  bool library_missing_ = false;
  library_entries entries_ = {};
  SPDConnection* connection_ = nullptr;
  int reconnections_left_ = 0;
  reply_watchdog watchdog_;
  // Whether the service agreed to send end and cancel notifications.
  bool notified_ = false;
  // The newest message this client said on this connection (0: none).
  int last_said_ = 0;
};

}  // namespace orvalin
