' Creates the class named on the command line and prints PASS, or FAIL with
' the error (Wine's cscript ends with 0 even after a script error).
Option Explicit
Dim o
On Error Resume Next
Set o = CreateObject(WScript.Arguments(0))
If Err.Number <> 0 Then
  WScript.Echo "FAIL " & WScript.Arguments(0) & " (Err " & Err.Number & ": " & Err.Description & ")"
  WScript.Quit 1
End If
WScript.Echo "PASS"
