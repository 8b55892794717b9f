// The automation methods and events of CWinAmp, each declared once, in
// vtable order. gen_quorbel.idl expands this list into IWinAmp, IWinAmp2 and
// the events dispinterface (and so into the type library and the C++
// interfaces that widl generates); winamp_object.h and winamp_object.cpp
// expand it into the class's declarations, the name table and the dispatch
// switch. Adding a method is one line here plus its body in winamp_object.cpp.
//
//   WINAMP_METHOD(interface, dispatch id, name, help string, shape)
//   WINAMP_EVENT(dispatch id, name, help string, (IDL parameters))
//
// Shapes (parameters in declared order; "out" is the [out, retval] result):
//   action                   ()
//   action_of_number         (long arg)
//   action_of_two_numbers    (long arg, long val)
//   action_of_text           (BSTR arg)
//   number                   (out long)
//   number_of_number         (long arg, out long)
//   text                     (out BSTR)
//   text_of_number           (long arg, out BSTR)
//
// Dispatch ids and IWinAmp's order are fixed: compiled clients rely on them.
// This file is read by widl's preprocessor as well as the C++ compiler:
// directives and macro calls only.

WINAMP_METHOD(IWinAmp, 1, ToggleEq, "method ToggleEq", action)
WINAMP_METHOD(IWinAmp, 2, TogglePlaylist, "method TogglePlaylist", action)
WINAMP_METHOD(IWinAmp, 3, VolumeUp, "method VolumeUp", action)
WINAMP_METHOD(IWinAmp, 4, VolumeDown, "method VolumeDown", action)
WINAMP_METHOD(IWinAmp, 5, ForwardFiveSeconds, "method ForwardFiveSeconds", action)
WINAMP_METHOD(IWinAmp, 6, RewindFiveSeconds, "method RewindFiveSeconds", action)
WINAMP_METHOD(IWinAmp, 7, ButtonPreviousTrack, "method ButtonPreviousTrack", action)
WINAMP_METHOD(IWinAmp, 8, ButtonPlay, "method ButtonPlay", action)
WINAMP_METHOD(IWinAmp, 9, ButtonPause, "method ButtonPause", action)
WINAMP_METHOD(IWinAmp, 10, ButtonStop, "method ButtonStop", action)
WINAMP_METHOD(IWinAmp, 11, ButtonNextTrack, "method ButtonNextTrack", action)
WINAMP_METHOD(IWinAmp, 12, ButtonOpenAndPlay, "method ButtonOpenAndPlay", action)
WINAMP_METHOD(IWinAmp, 13, ButtonFadeOutAndStop, "method ButtonFadeOutAndStop", action)
WINAMP_METHOD(IWinAmp, 14, ButtonPreviousFileInPlaylist, "method ButtonPreviousFileInPlaylist", action)
WINAMP_METHOD(IWinAmp, 15, ButtonOpenLocation, "method ButtonOpenLocation", action)
WINAMP_METHOD(IWinAmp, 16, ButtonNextFileInPlaylist, "method ButtonNextFileInPlaylist", action)
WINAMP_METHOD(IWinAmp, 17, ShowOpenFileDialog, "method ShowOpenFileDialog", action)
WINAMP_METHOD(IWinAmp, 18, ShowPreferences, "method ShowPreferences", action)
WINAMP_METHOD(IWinAmp, 19, ToggleAlwaysOnTop, "method ToggleAlwaysOnTop", action)
WINAMP_METHOD(IWinAmp, 20, ShowAbout, "method ShowAbout", action)
WINAMP_METHOD(IWinAmp, 21, ClearPlaylist, "method ClearPlaylist", action)
WINAMP_METHOD(IWinAmp, 22, StartPlay, "method StartPlay", action)
WINAMP_METHOD(IWinAmp, 23, GetVersion, "method GetVersion", number)
WINAMP_METHOD(IWinAmp, 24, IsPlaying, "method IsPlaying", number)
WINAMP_METHOD(IWinAmp, 25, WritePlaylist, "method WritePlaylist", number)
WINAMP_METHOD(IWinAmp, 26, GetPlaylistLength, "method GetPlaylistLength", number)
WINAMP_METHOD(IWinAmp, 27, GetPlaylistPosition, "method GetPlaylistPosition", number)
WINAMP_METHOD(IWinAmp, 28, GetTrackPositionMilliseconds, "method GetSongPositionMilliseconds", number)
WINAMP_METHOD(IWinAmp, 29, GetTrackLengthSeconds, "method GetTrackLengthSeconds", number)
WINAMP_METHOD(IWinAmp, 30, SetTrackPositionMilliseconds, "method SetTrackPositionMilliseconds", number_of_number)
WINAMP_METHOD(IWinAmp, 31, GetTrackSampleRate, "method GetTrackSampleRate", number)
WINAMP_METHOD(IWinAmp, 32, GetTrackBitRate, "method GetTrackBitRate", number)
WINAMP_METHOD(IWinAmp, 33, GetTrackChannels, "method GetTrackChannels", number)
WINAMP_METHOD(IWinAmp, 34, SetPlaylistPosition, "method SetPlaylistPosition", action_of_number)
WINAMP_METHOD(IWinAmp, 35, SetVolume, "method SetVolume", action_of_number)
WINAMP_METHOD(IWinAmp, 36, SetPanning, "method SetPanning", action_of_number)
WINAMP_METHOD(IWinAmp, 37, GetEqData, "method GetEqBand", number_of_number)
WINAMP_METHOD(IWinAmp, 38, SetEqData, "method SetEqData", action_of_two_numbers)
WINAMP_METHOD(IWinAmp, 39, PlayFile, "method PlayFile", action_of_text)
WINAMP_METHOD(IWinAmp, 40, ChangeDirectory, "method ChangeDirectory", action_of_text)
WINAMP_METHOD(IWinAmp, 41, GetPlaylistFile, "method GetPlaylistFile", text_of_number)
WINAMP_METHOD(IWinAmp, 42, GetPlaylistTitle, "method GetPlaylistTitle", text_of_number)
WINAMP_METHOD(IWinAmp2, 43, GetPlaylistTitleW, "method GetPlaylistTitleW: the entry's title in full Unicode", text_of_number)
WINAMP_METHOD(IWinAmp2, 44, GetPlaylistFileW, "method GetPlaylistFileW: the entry's file in full Unicode", text_of_number)
WINAMP_METHOD(IWinAmp2, 45, GetCurrentTitle, "method GetCurrentTitle: the playing title in full Unicode", text)
WINAMP_METHOD(IWinAmp2, 46, GetShuffle, "method GetShuffle", number)
WINAMP_METHOD(IWinAmp2, 47, SetShuffle, "method SetShuffle", action_of_number)
WINAMP_METHOD(IWinAmp2, 48, GetRepeat, "method GetRepeat", number)
WINAMP_METHOD(IWinAmp2, 49, SetRepeat, "method SetRepeat", action_of_number)
WINAMP_METHOD(IWinAmp2, 50, GetVolume, "method GetVolume: 0 to 255", number)

WINAMP_EVENT(1, TrackChanged, "event TrackChanged: Winamp started the entry at position (0-based)",
             ([in] long position, [in] BSTR title))
WINAMP_EVENT(2, PlayStateChanged, "event PlayStateChanged: the new state, as IsPlaying reports it", ([in] long state))
