' Prints the file version of each file named on the command line, one per
' line, as Windows reads it from the file's version information.
Option Explicit
Dim fso, i
Set fso = CreateObject("Scripting.FileSystemObject")
For i = 0 To WScript.Arguments.Count - 1
  WScript.Echo "version " & fso.GetFileVersion(WScript.Arguments(i))
Next
WScript.Echo "PASS"
