// A connection to Speech Dispatcher, the speech service of Linux desktops,
// through its client library libspeechd.so.2, loaded on first use: linking it
// would keep orvalin.so from loading on systems without it.
#pragma once

#include <libspeechd.h>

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

 private:
  struct library_entries {
    decltype(&spd_get_default_address) default_address;
    decltype(&SPDConnectionAddress__free) free_address;
    decltype(&spd_open2) open;
    decltype(&spd_close) close;
    decltype(&spd_say) say;
    decltype(&spd_cancel) cancel;
  };

  bool load_library();
  bool connect();
  void disconnect();
  bool reconnect();
  bool connection_lost() const;

  void* library_ = nullptr;
  bool library_missing_ = false;
  library_entries entries_ = {};
  SPDConnection* connection_ = nullptr;
  int reconnections_left_ = 0;
};

}  // namespace orvalin
