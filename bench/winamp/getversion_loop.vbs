' Calls GetVersion CALLS times on each ProgID in turn, PASSES times, and
' prints "rate PROGID CALLS_PER_SECOND" per pass and object.
'   cscript //nologo getversion_loop.vbs CALLS PASSES PROGID...
' (Timer counts in hundredths of a second under Wine: keep a pass above a second.)
calls = CLng(WScript.Arguments(0))
passes = CLng(WScript.Arguments(1))
For pass = 1 To passes
  For a = 2 To WScript.Arguments.Count - 1
    Set o = CreateObject(WScript.Arguments(a))
    x = o.GetVersion
    started = Timer
    For i = 1 To calls
      x = o.GetVersion
    Next
    elapsed = Timer - started
    If x <> 20501 Then WScript.Echo "wrong answer " & x
    WScript.Echo "rate " & WScript.Arguments(a) & " " & CLng(calls / elapsed)
    Set o = Nothing
  Next
Next
WScript.Echo "done"
