// Events of CWinAmp, end to end: the fake Winamp runs the plug-in and sends
// its main window Winamp's notifications; this process and a second client
// process (winamp_event_client.exe, in a single-threaded apartment) advise
// sinks and must hear of every change, in order, with the Unicode title; a
// killed client, Unadvise and release leave the relay and this process clean.
// One Winamp serves every step, so the steps are one test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <olectl.h>

#include "gen_quorbel.h"
#include "owners.h"
#include "recording_sink.h"
#include "winamp_test_support.h"

using gen_quorbel::bstr_owner;
using gen_quorbel::com_ptr;
using namespace winamp_test;

namespace {

constexpr char relay_class[] = "gen_quorbel_server_917F7CC4-2865-4df2-9194-3E9FD9466FBE";
constexpr UINT relay_subscriber_count = WM_USER + 9;

// UTF-8 hex of the wide titles: "Дом 1" (Cyrillic) and "東京 2" (CJK).
constexpr char title_0_hex[] = "d094d0bed0bc2031";
constexpr char title_1_hex[] = "e69db1e4baac2032";
const std::vector<std::string> winamp_config = {
    std::string("titlew 0 ") + title_0_hex,
    std::string("titlew 1 ") + title_1_hex,
};
const std::string track_0 = std::string("track 0 ") + title_0_hex;
const std::string track_1 = std::string("track 1 ") + title_1_hex;

// Lines arriving from any thread, awaited with a bound.
class line_log {
 public:
  void add(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(line);
    changed_.notify_all();
  }
  // The lines once there are at least `count` (or after 20 s, whatever came).
  std::vector<std::string> wait_for(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return lines_.size() >= count; });
    return lines_;
  }
  std::vector<std::string> now() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// winamp_event_client.exe, its output read into a line_log.
class client_process {
 public:
  client_process() {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE output_read = nullptr, output_write = nullptr, input_read = nullptr;
    CreatePipe(&output_read, &output_write, &inherit, 0);
    CreatePipe(&input_read, &input_, &inherit, 0);
    SetHandleInformation(output_read, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = output_write;
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdInput = input_read;
    std::wstring command_line = L"\"" + bin_dir() + L"\\winamp_event_client.exe\" --sta";
    CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process_);
    CloseHandle(output_write);
    CloseHandle(input_read);
    reader_ = std::thread([this, output_read] {
      std::string pending;
      char buffer[512];
      DWORD got = 0;
      while (ReadFile(output_read, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        pending.append(buffer, got);
        for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1))
          log.add(pending.substr(0, end - (end > 0 && pending[end - 1] == '\r' ? 1 : 0)));
      }
      CloseHandle(output_read);
    });
  }
  client_process(const client_process&) = delete;
  client_process& operator=(const client_process&) = delete;
  ~client_process() {
    kill();
    if (reader_.joinable()) reader_.join();
  }
  void kill() {
    if (process_.hProcess) {
      TerminateProcess(process_.hProcess, 9);
      WaitForSingleObject(process_.hProcess, 20000);
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
      process_ = {};
    }
    if (input_) {
      CloseHandle(input_);
      input_ = nullptr;
    }
  }

  line_log log;

 private:
  PROCESS_INFORMATION process_{};
  HANDLE input_ = nullptr;
  std::thread reader_;
};

LRESULT subscribers() {
  const HWND relay = FindWindowA(relay_class, nullptr);
  return relay ? SendMessageA(relay, relay_subscriber_count, 0, 0) : -1;
}

struct advised {
  com_ptr<IConnectionPoint> point;
  DWORD cookie = 0;
};

HRESULT advise(IUnknown* object, IDispatch* sink, advised& out) {
  com_ptr<IConnectionPointContainer> container;
  HRESULT hr = object->QueryInterface(IID_IConnectionPointContainer, container.put_void());
  if (FAILED(hr)) return hr;
  hr = container->FindConnectionPoint(diid_winamp_events, out.point.put());
  if (FAILED(hr)) return hr;
  return out.point->Advise(sink, &out.cookie);
}

class com_thread {
 public:
  com_thread() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  ~com_thread() { CoUninitialize(); }
};

std::vector<std::string> after(const std::vector<std::string>& lines, size_t from) {
  return from < lines.size() ? std::vector<std::string>(lines.begin() + static_cast<long>(from), lines.end())
                             : std::vector<std::string>{};
}

TEST(WinampEvents, EveryAdvisedClientHearsEachChangeInOrderUntilItLeaves) {
  com_thread com;
  {
    plugin_module plugin;
    ASSERT_TRUE(plugin.module);
    ASSERT_EQ(plugin.register_server(), S_OK) << "the second client creates the object through COM";
  }
  fake_winamp winamp(winamp_config);
  ASSERT_TRUE(winamp.running());

  auto* plugin = new plugin_module;  // given up at the end, to see the DLL leave
  line_log here;
  auto* sink = new recording_sink([&](const std::string& line) { here.add(line); });
  com_ptr<IUnknown> object;
  ASSERT_EQ(plugin->create(IID_IUnknown, object.put_void()), S_OK);
  advised own;
  ASSERT_EQ(advise(object.get(), sink, own), S_OK);
  ASSERT_NE(own.cookie, 0u);
  EXPECT_EQ(subscribers(), 1) << "one listener window for this process";

  // A second process, in a single-threaded apartment: its events come
  // through COM onto its own thread (a line would say "elsewhere").
  auto other = std::make_unique<client_process>();
  ASSERT_EQ(other->log.wait_for(1), std::vector<std::string>{"ready"});
  EXPECT_EQ(subscribers(), 2);

  winamp.play_track(1);
  winamp.play_track(0);  // still playing: no state event
  winamp.set_play_state(3);
  winamp.set_play_state(3);  // no change: no event
  winamp.set_play_state(0);
  const std::vector<std::string> expected = {track_1, "state 1", track_0, "state 3", "state 0"};
  EXPECT_EQ(here.wait_for(expected.size()), expected);
  EXPECT_EQ(after(other->log.wait_for(1 + expected.size()), 1), expected);

  // A client killed while advised: Winamp and this client go on, and the
  // relay drops the dead window at the next event.
  other->kill();
  winamp.play_track(1);
  EXPECT_EQ(after(here.wait_for(expected.size() + 2), expected.size()),
            (std::vector<std::string>{track_1, "state 1"}));
  EXPECT_EQ(subscribers(), 1);
  other.reset();

  // Unadvise stops delivery: a witness on a second object hears the next
  // event, which the first sink, delivered in the same round, does not.
  line_log witness;
  auto* witness_sink = new recording_sink([&](const std::string& line) { witness.add(line); });
  com_ptr<IUnknown> second;
  ASSERT_EQ(plugin->create(IID_IUnknown, second.put_void()), S_OK);
  advised watching;
  ASSERT_EQ(advise(second.get(), witness_sink, watching), S_OK);
  EXPECT_EQ(subscribers(), 1) << "one listener serves every object of a process";
  ASSERT_EQ(own.point->Unadvise(own.cookie), S_OK);
  EXPECT_EQ(own.point->Unadvise(own.cookie), CONNECT_E_NOCONNECTION);
  const size_t heard = here.now().size();
  winamp.play_track(0);
  EXPECT_EQ(witness.wait_for(1), std::vector<std::string>{track_0});
  EXPECT_EQ(here.now().size(), heard);

  // One object takes 16 sinks.
  std::vector<advised> more(16);
  for (size_t i = 0; i < 15; ++i) EXPECT_EQ(advise(second.get(), witness_sink, more[i]), S_OK) << i;
  EXPECT_EQ(advise(second.get(), witness_sink, more[15]), CONNECT_E_ADVISELIMIT);
  more.clear();

  // Releasing an object with a sink still advised takes it off the relay.
  own.point.reset();
  object.reset();
  watching.point.reset();
  second.reset();
  EXPECT_EQ(subscribers(), 0);
  sink->Release();
  witness_sink->Release();

  // The listener thread held its own reference to the DLL; once it has left,
  // the DLL unloads.
  delete plugin;
  bool unloaded = false;
  for (int wait = 0; wait < 200 && !unloaded; ++wait) {
    unloaded = GetModuleHandleW(L"gen_quorbel.dll") == nullptr;
    if (!unloaded) Sleep(50);
  }
  EXPECT_TRUE(unloaded) << "gen_quorbel.dll still loaded";

  winamp.close();
  const auto log = winamp.log_lines();
  EXPECT_NE(std::find(log.begin(), log.end(), "procedure restored 1"), log.end())
      << "quit gave Winamp's window its own procedure back";

  plugin_module unregistering;
  EXPECT_EQ(unregistering.unregister_server(), S_OK);
}

TEST(WinampEvents, AnOlderPluginInWinampAnswersNotImplemented) {
  com_thread com;
  fake_winamp winamp({std::string("titlew 0 ") + title_0_hex, "answer 0x400 0 250 1"}, true);
  ASSERT_TRUE(winamp.running());
  plugin_module plugin;
  com_ptr<IWinAmp2> object;
  ASSERT_EQ(plugin.create(iid_winamp2, object.put_void()), S_OK);
  bstr_owner text;
  EXPECT_EQ(object->GetPlaylistTitleW(0, text.put()), E_NOTIMPL);
  EXPECT_EQ(object->GetPlaylistFileW(0, text.put()), E_NOTIMPL);
  EXPECT_EQ(object->GetCurrentTitle(text.put()), E_NOTIMPL);
  EXPECT_EQ(text.get(), nullptr);
  LONG shuffle = 0;
  EXPECT_EQ(object->GetShuffle(&shuffle), S_OK) << "plain requests pass through any relay";
  EXPECT_EQ(shuffle, 1);
  auto* sink = new recording_sink([](const std::string&) {});
  advised attempt;
  EXPECT_EQ(advise(object.get(), sink, attempt), E_NOTIMPL) << "an older relay tells of no events";
  EXPECT_EQ(attempt.cookie, 0u);
  attempt.point.reset();
  sink->Release();
}

}  // namespace
