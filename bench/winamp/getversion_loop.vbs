' Calls GetVersion CALLS times on each ProgID per pass, PASSES times, and
' prints "rate PROGID CALLS_PER_SECOND" per pass and object. The objects take
' turns in chunks of 500 calls, so a change in the machine's load hits all alike.
'   cscript //nologo getversion_loop.vbs CALLS PASSES PROGID...
' (Timer counts in hundredths of a second under Wine.)
Const chunk = 500
calls = CLng(WScript.Arguments(0))
passes = CLng(WScript.Arguments(1))
count = WScript.Arguments.Count - 2
Dim objects, seconds
ReDim objects(count - 1)
ReDim seconds(count - 1)
For a = 0 To count - 1
  Set objects(a) = CreateObject(WScript.Arguments(a + 2))
  x = objects(a).GetVersion
Next
For pass = 1 To passes
  For a = 0 To count - 1: seconds(a) = 0: Next
  For c = 1 To calls \ chunk
    For a = 0 To count - 1
      Set o = objects(a)
      started = Timer
      For i = 1 To chunk
        x = o.GetVersion
      Next
      elapsed = Timer - started
      If elapsed < 0 Then elapsed = elapsed + 86400
      seconds(a) = seconds(a) + elapsed
      If x <> 20501 Then WScript.Echo "wrong answer " & x
    Next
  Next
  For a = 0 To count - 1
    WScript.Echo "rate " & WScript.Arguments(a + 2) & " " & CLng((calls \ chunk) * chunk / seconds(a))
  Next
Next
WScript.Echo "done"
