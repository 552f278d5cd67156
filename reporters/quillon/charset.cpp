#include "reporters/quillon/charset.h"

#include <cwchar>

namespace zuvoze::quillon {

namespace {

struct Charset {
  const wchar_t* name;
  UINT codePage;
};

// Names as declared in XML and HTTP, matched without regard to letter case;
// the first name of a code page is the one this component declares for the
// ANSI code page (the registered names the reporters declare too), the others
// are accepted aliases.
const Charset kCharsets[] = {
    {L"UTF-8", CP_UTF8},           {L"utf8", CP_UTF8},
    {L"US-ASCII", 20127},          {L"ascii", 20127},
    {L"windows-1252", 1252},       {L"windows-1250", 1250},
    {L"windows-1251", 1251},       {L"windows-1253", 1253},
    {L"windows-1254", 1254},       {L"windows-1255", 1255},
    {L"windows-1256", 1256},       {L"windows-1257", 1257},
    {L"windows-1258", 1258},       {L"windows-874", 874},
    {L"Shift_JIS", 932},           {L"windows-31j", 932},
    {L"sjis", 932},                {L"x-sjis", 932},
    {L"GBK", 936},                 {L"gb2312", 936},
    {L"KS_C_5601-1987", 949},      {L"euc-kr", 949},
    {L"Big5", 950},                {L"ISO-8859-1", 28591},
    {L"latin1", 28591},            {L"ISO-8859-2", 28592},
    {L"ISO-8859-3", 28593},        {L"ISO-8859-4", 28594},
    {L"ISO-8859-5", 28595},        {L"ISO-8859-6", 28596},
    {L"ISO-8859-7", 28597},        {L"ISO-8859-8", 28598},
    {L"ISO-8859-9", 28599},        {L"ISO-8859-13", 28603},
    {L"ISO-8859-15", 28605},       {L"KOI8-R", 20866},
    {L"KOI8-U", 21866},            {L"EUC-JP", 20932},
    {L"IBM437", 437},              {L"IBM850", 850},
    {L"IBM852", 852},              {L"IBM866", 866},
};

std::wstring lower(const std::wstring& s) {
  std::wstring out = s;
  for (wchar_t& c : out) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
  }
  return out;
}

bool isSpace(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

// The number after prefix ("windows-1252" -> 1252), 0 when the rest is not a
// plain decimal number.
UINT numberAfter(const std::wstring& name, const wchar_t* prefix) {
  const size_t n = std::wcslen(prefix);
  if (name.size() <= n || name.compare(0, n, prefix) != 0 || name.size() - n > 5) return 0;
  UINT value = 0;
  for (size_t i = n; i < name.size(); ++i) {
    if (name[i] < L'0' || name[i] > L'9') return 0;
    value = value * 10 + static_cast<UINT>(name[i] - L'0');
  }
  return value;
}

std::wstring convertToWide(UINT codePage, const std::string& bytes) {
  if (bytes.empty()) return std::wstring();
  const int len = static_cast<int>(bytes.size());
  int n = MultiByteToWideChar(codePage, 0, bytes.data(), len, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(codePage, 0, bytes.data(), len, &out[0], n);
  return out;
}

// The bytes of text in codePage; false when a character has no exact form
// there (a best-fit or default character would stand in for it).
bool convertExactly(UINT codePage, const std::wstring& text, std::string* out) {
  out->clear();
  if (text.empty()) return true;
  const int len = static_cast<int>(text.size());
  // Some code pages refuse WC_NO_BEST_FIT_CHARS; the round trip below catches
  // every substitution in any case.
  DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  int n = WideCharToMultiByte(codePage, flags, text.data(), len, nullptr, 0, nullptr, nullptr);
  if (n <= 0 && flags != 0 && GetLastError() == ERROR_INVALID_FLAGS) {
    flags = 0;
    n = WideCharToMultiByte(codePage, flags, text.data(), len, nullptr, 0, nullptr, nullptr);
  }
  if (n <= 0) return false;
  std::string bytes(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(codePage, flags, text.data(), len, &bytes[0], n, nullptr, nullptr);
  if (convertToWide(codePage, bytes) != text) return false;
  *out = std::move(bytes);
  return true;
}

}  // namespace

std::wstring declaredEncoding(const std::wstring& xml) {
  size_t i = !xml.empty() && xml[0] == 0xFEFF ? 1 : 0;
  if (xml.compare(i, 5, L"<?xml") != 0) return std::wstring();
  i += 5;
  if (i >= xml.size() || !isSpace(xml[i])) return std::wstring();
  const size_t end = xml.find(L"?>", i);
  if (end == std::wstring::npos) return std::wstring();
  // The pseudo-attributes: name, optional blanks, "=", optional blanks, a
  // quoted value.
  while (i < end) {
    while (i < end && isSpace(xml[i])) ++i;
    const size_t nameStart = i;
    while (i < end && !isSpace(xml[i]) && xml[i] != L'=') ++i;
    const std::wstring name = xml.substr(nameStart, i - nameStart);
    while (i < end && isSpace(xml[i])) ++i;
    if (i >= end || xml[i] != L'=') return std::wstring();
    ++i;
    while (i < end && isSpace(xml[i])) ++i;
    if (i >= end || (xml[i] != L'"' && xml[i] != L'\'')) return std::wstring();
    const wchar_t quote = xml[i++];
    const size_t close = xml.find(quote, i);
    if (close == std::wstring::npos || close > end) return std::wstring();
    if (name == L"encoding") return xml.substr(i, close - i);
    i = close + 1;
  }
  return std::wstring();
}

UINT codePageOf(const std::wstring& charset) {
  const std::wstring name = lower(charset);
  UINT codePage = 0;
  for (const Charset& c : kCharsets) {
    if (name == lower(c.name)) {
      codePage = c.codePage;
      break;
    }
  }
  if (codePage == 0) codePage = numberAfter(name, L"windows-");
  if (codePage == 0) codePage = numberAfter(name, L"cp");
  if (codePage == 0 || IsValidCodePage(codePage) == FALSE) return 0;
  return codePage;
}

std::wstring charsetOf(UINT codePage) {
  for (const Charset& c : kCharsets) {
    if (c.codePage == codePage) return c.name;
  }
  return L"windows-" + std::to_wstring(codePage);
}

DWORD encodeXml(const std::wstring& xml, EncodedXml* out, std::wstring* errorText) {
  const std::wstring declared = declaredEncoding(xml);
  UINT codePage = GetACP();
  if (!declared.empty()) {
    codePage = codePageOf(declared);
    if (codePage == 0) {
      *errorText = L"Unknown encoding " + declared + L" in the XML declaration";
      return ERROR_INVALID_PARAMETER;
    }
  }
  // A declared encoding is declared again under the same name.
  out->charset = declared.empty() ? charsetOf(codePage) : declared;
  if (!convertExactly(codePage, xml, &out->bytes)) {
    *errorText = L"The XML text has characters that " + out->charset + L" cannot represent";
    return ERROR_NO_UNICODE_TRANSLATION;
  }
  return 0;
}

std::wstring decodeAnswer(const std::string& bytes) { return convertToWide(CP_ACP, bytes); }

}  // namespace zuvoze::quillon
