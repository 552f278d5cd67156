// win32: the system's ANSI code page (CP_ACP).
#include <windows.h>

#include <string>

#include "zuvoze/platform/codepage.h"

namespace zuvoze::plat {

namespace {

// WC_NO_BEST_FIT_CHARS and a default character are refused for UTF-8.
bool acpIsUtf8() { return GetACP() == CP_UTF8; }

}  // namespace

std::string toAnsi(const std::u16string& text) {
  // Empty input returns early, since WideCharToMultiByte treats a zero length as an error.
  if (text.empty()) return std::string();
  // wchar_t is 16 bits on Windows, so the char16_t data can be passed as is.
  const wchar_t* w = reinterpret_cast<const wchar_t*>(text.data());
  const int len = static_cast<int>(text.size());
  const bool utf8 = acpIsUtf8();
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const char* fallback = utf8 ? nullptr : "?";
  // The first call measures and the second fills a buffer of that size; with best fit off,
  // characters the code page lacks become '?' rather than a look-alike.
  int n = WideCharToMultiByte(CP_ACP, flags, w, len, nullptr, 0, fallback, nullptr);
  // On failure one '?' stands for each UTF-16 unit.
  if (n <= 0) return std::string(text.size(), '?');
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, flags, w, len, &out[0], n, fallback, nullptr);
  return out;
}

bool fromAnsi(const std::string& bytes, std::u16string* text) {
  if (bytes.empty()) {
    text->clear();
    return true;
  }
  const int len = static_cast<int>(bytes.size());
  // MB_ERR_INVALID_CHARS makes an invalid byte sequence fail, so false is returned and *text is
  // left unchanged.
  int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), len, nullptr, 0);
  if (n <= 0) return false;
  std::u16string out(static_cast<size_t>(n), u'\0');
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, bytes.data(), len,
                      reinterpret_cast<wchar_t*>(&out[0]), n);
  *text = std::move(out);
  return true;
}

// IsDBCSLeadByte tests against the ANSI code page.
bool isAnsiLeadByte(unsigned char byte) { return IsDBCSLeadByte(byte) != FALSE; }

std::string ansiCodePageName() {
  const UINT cp = GetACP();
  switch (cp) {
    case 932: return "Shift_JIS";
    case 936: return "GBK";
    case 949: return "KS_C_5601-1987";
    case 950: return "Big5";
    case 20127: return "US-ASCII";
    case 28591: return "ISO-8859-1";
    case CP_UTF8: return "UTF-8";
    // E.g. code page 1252 gives "windows-1252".
    default: return "windows-" + std::to_string(cp);
  }
}

}  // namespace zuvoze::plat
