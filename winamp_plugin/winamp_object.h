// CWinAmp: the automation object through which scripts query and control
// Winamp. It keeps no state: every method finds the relay window that the
// plug-in opened inside Winamp and sends it one message.
#pragma once

#include <windows.h>
#include <ocidl.h>

#include "gen_quorbel.h"

class CWinAmp final : public IWinAmp, public IProvideClassInfo {
 public:
  // Creates an object (inside outer's aggregate when outer is given) and
  // returns its interface iid.
  static HRESULT create(IUnknown* outer, REFIID iid, void** out) noexcept;

  CWinAmp(const CWinAmp&) = delete;
  CWinAmp& operator=(const CWinAmp&) = delete;

  // IUnknown: delegates to the outer object when aggregated.
  STDMETHODIMP QueryInterface(REFIID iid, void** out) noexcept override;
  STDMETHODIMP_(ULONG) AddRef() noexcept override;
  STDMETHODIMP_(ULONG) Release() noexcept override;

  // IDispatch, from the method table built into the object.
  STDMETHODIMP GetTypeInfoCount(UINT* count) noexcept override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) noexcept override;
  STDMETHODIMP GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) noexcept override;
  STDMETHODIMP Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* exception, UINT* argument_error) noexcept override;

  // IProvideClassInfo
  STDMETHODIMP GetClassInfo(ITypeInfo** info) noexcept override;

  // IWinAmp: Winamp commands (WM_COMMAND)
  STDMETHODIMP ToggleEq() noexcept override { return send_command(40036); }
  STDMETHODIMP TogglePlaylist() noexcept override { return send_command(40040); }
  STDMETHODIMP VolumeUp() noexcept override { return send_command(40058); }
  STDMETHODIMP VolumeDown() noexcept override { return send_command(40059); }
  STDMETHODIMP ForwardFiveSeconds() noexcept override { return send_command(40060); }
  STDMETHODIMP RewindFiveSeconds() noexcept override { return send_command(40061); }
  STDMETHODIMP ButtonPreviousTrack() noexcept override { return send_command(40044); }
  STDMETHODIMP ButtonPlay() noexcept override { return send_command(40045); }
  STDMETHODIMP ButtonPause() noexcept override { return send_command(40046); }
  STDMETHODIMP ButtonStop() noexcept override { return send_command(40047); }
  STDMETHODIMP ButtonNextTrack() noexcept override { return send_command(40048); }
  STDMETHODIMP ButtonOpenAndPlay() noexcept override { return send_command(40145); }
  STDMETHODIMP ButtonFadeOutAndStop() noexcept override { return send_command(40147); }
  STDMETHODIMP ButtonPreviousFileInPlaylist() noexcept override { return send_command(40154); }
  STDMETHODIMP ButtonOpenLocation() noexcept override { return send_command(40155); }
  STDMETHODIMP ButtonNextFileInPlaylist() noexcept override { return send_command(40158); }
  STDMETHODIMP ShowOpenFileDialog() noexcept override { return send_command(40029); }
  STDMETHODIMP ShowPreferences() noexcept override { return send_command(40012); }
  STDMETHODIMP ToggleAlwaysOnTop() noexcept override { return send_command(40019); }
  STDMETHODIMP ShowAbout() noexcept override { return send_command(40041); }

  // IWinAmp: Winamp requests (WM_USER)
  STDMETHODIMP ClearPlaylist() noexcept override { return send_request(0, 101, nullptr); }
  STDMETHODIMP StartPlay() noexcept override { return send_request(0, 102, nullptr); }
  STDMETHODIMP GetVersion(LONG* res) noexcept override { return send_request(0, 0, res); }
  STDMETHODIMP IsPlaying(LONG* res) noexcept override { return send_request(0, 104, res); }
  STDMETHODIMP WritePlaylist(LONG* res) noexcept override { return send_request(0, 120, res); }
  STDMETHODIMP GetPlaylistLength(LONG* res) noexcept override { return send_request(0, 124, res); }
  STDMETHODIMP GetPlaylistPosition(LONG* res) noexcept override { return send_request(0, 125, res); }
  STDMETHODIMP GetTrackPositionMilliseconds(LONG* res) noexcept override { return send_request(0, 105, res); }
  STDMETHODIMP GetTrackLengthSeconds(LONG* res) noexcept override { return send_request(1, 105, res); }
  STDMETHODIMP SetTrackPositionMilliseconds(LONG arg, LONG* res) noexcept override { return send_request(arg, 106, res); }
  STDMETHODIMP GetTrackSampleRate(LONG* res) noexcept override { return send_request(0, 126, res); }
  STDMETHODIMP GetTrackBitRate(LONG* res) noexcept override { return send_request(1, 126, res); }
  STDMETHODIMP GetTrackChannels(LONG* res) noexcept override { return send_request(2, 126, res); }
  STDMETHODIMP SetPlaylistPosition(LONG arg) noexcept override { return send_request(arg, 121, nullptr); }
  STDMETHODIMP SetVolume(LONG arg) noexcept override;
  STDMETHODIMP SetPanning(LONG arg) noexcept override;
  STDMETHODIMP GetEqData(LONG arg, LONG* res) noexcept override;
  STDMETHODIMP SetEqData(LONG arg, LONG val) noexcept override;

  // IWinAmp: text to Winamp (WM_COPYDATA) and playlist strings from it
  STDMETHODIMP PlayFile(BSTR arg) noexcept override;
  STDMETHODIMP ChangeDirectory(BSTR arg) noexcept override;
  STDMETHODIMP GetPlaylistFile(LONG arg, BSTR* res) noexcept override;
  STDMETHODIMP GetPlaylistTitle(LONG arg, BSTR* res) noexcept override;

 private:
  // The identity of an aggregated object, handed to the outer object.
  class inner_unknown final : public IUnknown {
   public:
    explicit inner_unknown(CWinAmp& owner) : owner_(owner) {}
    STDMETHODIMP QueryInterface(REFIID iid, void** out) noexcept override;
    STDMETHODIMP_(ULONG) AddRef() noexcept override;
    STDMETHODIMP_(ULONG) Release() noexcept override;

   private:
    CWinAmp& owner_;
  };

  explicit CWinAmp(IUnknown* outer);
  ~CWinAmp();

  HRESULT own_query_interface(REFIID iid, void** out, IUnknown* identity);
  ULONG own_add_ref();
  ULONG own_release();

  static HRESULT send_command(WPARAM command) noexcept;
  static HRESULT send_request(LONG w_param, LPARAM request, LONG* result) noexcept;

  IUnknown* outer_;  // null unless aggregated
  inner_unknown inner_{*this};
  LONG refs_ = 1;
};

namespace gen_quorbel {

// Sends one message to the relay window inside Winamp and waits for the
// answer. E_FAIL, with nothing sent, when there is no relay window.
HRESULT SendToRelay(UINT message, WPARAM w_param, LPARAM l_param, LRESULT* result) noexcept;

// Asks the relay for a playlist string (msg_relay_playlist_file or _title)
// and waits for it on a reply window of the calling thread.
HRESULT FetchPlaylistString(UINT request, LONG index, BSTR* result) noexcept;

}  // namespace gen_quorbel
