// The character set of the texts the web-post component carries: the XML text
// goes out in the encoding its XML declaration names (the system's ANSI code
// page when it names none), and the answer comes back as the bytes of the
// ANSI code page, exactly as the server sent them.
#pragma once
#include <windows.h>

#include <string>

namespace zuvoze::quillon {

// The encoding that the XML declaration at the very start of the text names
// ("" when the text has no declaration or the declaration names none). A
// leading byte-order mark is passed over.
std::wstring declaredEncoding(const std::wstring& xml);

// The code page of a character-set name, matched without regard to letter
// case ("windows-1252", "cp1252", "utf-8", "shift_jis", "iso-8859-15", ...);
// 0 when the name is unknown or the system has no such code page.
UINT codePageOf(const std::wstring& charset);

// The registered name of a code page ("windows-1252" for 1252, "Shift_JIS"
// for 932, "UTF-8" for 65001; "windows-<number>" for one without a name here).
std::wstring charsetOf(UINT codePage);

// The XML text as it goes on the wire.
struct EncodedXml {
  std::string bytes;
  // For "Content-Type: text/xml; charset=...": the encoding as the XML
  // declaration names it, or the name of the ANSI code page.
  std::wstring charset;
};

// Encodes the XML text in the encoding it declares, or in the ANSI code page.
// 0 on success; otherwise ERROR_INVALID_PARAMETER for an encoding this
// component does not know, ERROR_NO_UNICODE_TRANSLATION for a character that
// the encoding cannot represent exactly; *errorText then says which.
DWORD encodeXml(const std::wstring& xml, EncodedXml* out, std::wstring* errorText);

// The answer bytes as text of the ANSI code page: converting it back to that
// code page gives the same bytes.
std::wstring decodeAnswer(const std::string& bytes);

}  // namespace zuvoze::quillon
