' An outside client of the web-post component: one call of PostXMLString per
' run, the case named by the first argument, the address by the second. Wine's
' cscript ends with 0 even after a script error, so every step checks Err and
' the last line printed is the PASS marker that the calling script looks for.
'   cscript webpost_client.vbs ok|utf8|unknownenc|status500|refused|tls|hang|big|proxy|badurl|null|unregistered URL
Option Explicit
Dim mode, url, o, xml, sentXml, sentUrl, answer, t7, t8, t9, r, started, took, expected

Sub Fail(what)
  WScript.Echo "FAIL " & mode & ": " & what & " (Err " & Err.Number & ": " & Err.Description & ")"
  WScript.Quit 1
End Sub

Sub Expect(name, got, want)
  If got <> want Then Fail name & " is [" & got & "], not [" & want & "]"
End Sub

mode = WScript.Arguments(0)
url = ""
If WScript.Arguments.Count > 1 Then url = WScript.Arguments(1)

' The answer body the servers send, as text of the code page (1252 here).
expected = "Danke f" & Chr(252) & "r die Nachricht" & vbCrLf & "Zeile 2" & vbLf & Chr(128) & " Ende"

On Error Resume Next
Set o = CreateObject("Quillon.WebPost")
If mode = "unregistered" Then
  If Err.Number <> 429 Then Fail "CreateObject after unregistering did not fail with 429"
  WScript.Echo "PASS unregistered"
  WScript.Quit 0
End If
If Err.Number <> 0 Then Fail "CreateObject(""Quillon.WebPost"")"

xml = "<wplmiagntinstallstatus><regid>4711</regid><status>Gr" & Chr(252) & "n</status></wplmiagntinstallstatus>"
Select Case mode
  Case "utf8"
    xml = "<?xml version=""1.0"" encoding=""utf-8""?><a>Gr" & Chr(252) & "n " & Chr(128) & "</a>"
  Case "unknownenc"
    xml = "<?xml version=""1.0"" encoding=""x-unknown""?><a/>"
  Case "badurl"
    url = "tfr_wplmiagntinstallstatus.asp"
  Case "null"
    xml = Null
End Select
sentXml = xml
sentUrl = url
answer = "old answer"
t7 = "old 7"
t8 = "old 8"
t9 = "old 9"
started = Timer
r = o.PostXMLString(xml, False, url, "", "", answer, t7, t8, t9)
took = Timer - started
If mode = "null" Then
  If Err.Number <> 13 Then Fail "a Null XML text did not raise 13"
  WScript.Echo "PASS null"
  WScript.Quit 0
End If
If Err.Number <> 0 Then Fail "PostXMLString raised an error"
If IsNull(sentXml) Or xml <> sentXml Then Fail "the XML argument was changed"
If url <> sentUrl Then Fail "the address argument was changed"

Select Case mode
  Case "ok", "utf8", "proxy"
    Expect "the result", r, True
    Expect "the answer", answer, expected
    Expect "argument 7", t7, "OK"
    Expect "argument 8", t8, "200"
    Expect "argument 9", t9, "text/plain; charset=windows-1252"
  Case "status500"
    Expect "the result", r, False
    Expect "the answer", answer, expected
    Expect "argument 7", t7, "Internal Server Error"
    Expect "argument 8", t8, "500"
  Case "unknownenc"
    Expect "the result", r, False
    Expect "the answer", answer, ""
    Expect "argument 8", t8, "87"
    Expect "argument 7", t7, "Unknown encoding x-unknown in the XML declaration"
  Case "refused"
    Expect "the result", r, False
    Expect "the answer", answer, ""
    Expect "argument 7", t7, "Cannot connect to the server"
    Expect "argument 8", t8, "12029"
  Case "tls"
    ' Windows names the certificate (12175); Wine 8 reports the failed
    ' certificate check as a failed secure channel (12157).
    Expect "the result", r, False
    Expect "the answer", answer, ""
    If t8 = "12157" Then
      Expect "argument 7", t7, "No secure connection could be set up"
    Else
      Expect "argument 8", t8, "12175"
      Expect "argument 7", t7, "The server's certificate could not be verified"
    End If
  Case "hang"
    ' Run with the time-outs at a tenth: 3 s for the whole exchange.
    Expect "the result", r, False
    Expect "argument 7", t7, "The operation timed out"
    Expect "argument 8", t8, "12002"
    If took < 2.5 Or took > 6 Then Fail "the call took " & took & " s, not about 3 s"
  Case "badurl"
    Expect "the result", r, False
    Expect "argument 8", t8, "12006"
  Case "big"
    ' An answer body beyond 16 MB is not taken.
    Expect "the result", r, False
    Expect "the answer", answer, ""
    Expect "argument 7", t7, "The answer is larger than 16 MB"
    Expect "argument 8", t8, "12184"
  Case Else
    Fail "unknown case"
End Select
WScript.Echo "PASS " & mode
