// The web-post component in process: the character set of what it sends and
// of what it hands back, its time-out bounds, its failures without a server,
// and the component itself driven by name the way the reporters call it. The
// exchanges with loopback servers are in wine_component.sh and
// wine_reporters.sh.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <windows.h>
#include <oleauto.h>
#include <winhttp.h>

#include <string>
#include <vector>

#include "reporters/quillon/charset.h"
#include "platform/tests/webpost_timeout_cases.h"
#include "reporters/quillon/httppost.h"
#include "quillon.h"
#include "zuvoze/platform/codepage.h"

namespace zuvoze::quillon {
namespace {

// Narrows each character to one byte; used for trace messages and for the ASCII declarations
// inside the expected byte strings.
std::string bytesOf(const std::wstring& text) { return std::string(text.begin(), text.end()); }

TEST(QuillonCharset, ReadsTheEncodingOfTheXmlDeclaration) {
  struct Case {
    const wchar_t* xml;
    const wchar_t* encoding;
  };
  // Covers no declaration, both quote kinds, blanks around "=" after a byte-order mark, an
  // encoding attribute outside the declaration, a leading space, a processing instruction that
  // only starts with "<?xml", and an unclosed quote.
  const Case cases[] = {
      {L"<a>x</a>", L""},
      {L"<?xml version=\"1.0\" encoding=\"windows-1252\"?><a/>", L"windows-1252"},
      {L"<?xml version='1.0' encoding='UTF-8' standalone='yes'?><a/>", L"UTF-8"},
      {L"\xFEFF<?xml version=\"1.0\"\r\n  encoding = \"iso-8859-15\" ?><a/>", L"iso-8859-15"},
      {L"<?xml version=\"1.0\"?><a encoding=\"utf-8\"/>", L""},
      {L" <?xml version=\"1.0\" encoding=\"utf-8\"?><a/>", L""},  // not a declaration
      {L"<?xml-stylesheet href=\"a\"?><a/>", L""},
      {L"<?xml version=\"1.0\" encoding=\"utf-8><a/>", L""},  // unterminated
  };
  for (const Case& c : cases) EXPECT_EQ(c.encoding, declaredEncoding(c.xml)) << bytesOf(c.xml);
}

TEST(QuillonCharset, KnowsTheCodePagesByTheirNames) {
  // The names are matched in the table without regard to letter case, then tried as the "windows-"
  // and "cp" number forms.
  EXPECT_EQ(1252u, codePageOf(L"windows-1252"));
  EXPECT_EQ(1252u, codePageOf(L"Windows-1252"));
  EXPECT_EQ(1252u, codePageOf(L"cp1252"));
  EXPECT_EQ(65001u, codePageOf(L"UTF-8"));
  EXPECT_EQ(932u, codePageOf(L"Shift_JIS"));
  EXPECT_EQ(28605u, codePageOf(L"ISO-8859-15"));
  EXPECT_EQ(0u, codePageOf(L"x-unknown"));
  // "windows-99999" passes numberAfter's five-digit limit, but IsValidCodePage rejects it, so the
  // answer is 0.
  EXPECT_EQ(0u, codePageOf(L"windows-99999"));
  EXPECT_EQ(0u, codePageOf(L""));
  EXPECT_EQ(L"windows-1252", charsetOf(1252));
  EXPECT_EQ(L"Shift_JIS", charsetOf(932));
  EXPECT_EQ(L"GBK", charsetOf(936));
  EXPECT_EQ(L"UTF-8", charsetOf(65001));
  // 1361 has no row in the table, so the name is built from the number.
  EXPECT_EQ(L"windows-1361", charsetOf(1361));
  // Every name this component declares leads back to its code page.
  for (UINT cp : {874u, 932u, 936u, 949u, 950u, 1250u, 1251u, 1252u, 1253u, 1254u, 1255u, 1256u,
                  1257u, 1258u, 65001u}) {
    EXPECT_EQ(cp, codePageOf(charsetOf(cp))) << cp;
  }
}

TEST(QuillonCharset, EncodesTheTextInTheEncodingItDeclares) {
  // Text without a declaration is labelled with the name of this machine's ANSI code page, so that
  // expectation follows GetACP.
  const std::wstring acpName = charsetOf(GetACP());
  struct Case {
    std::wstring xml;
    DWORD error;
    std::string bytes;
    std::wstring charset;
  };
  const std::wstring utf8Decl = L"<?xml version=\"1.0\" encoding=\"utf-8\"?>";
  const std::wstring latin9Decl = L"<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>";
  const std::wstring cp1252Decl = L"<?xml version=\"1.0\" encoding=\"cp1252\"?>";
  // The euro sign is 0xA4 in ISO-8859-15 and 0x80 in cp1252, and é is 0xE9 in cp1252 but two bytes
  // in UTF-8; a lone high surrogate in a UTF-8 text is expected to fail as well.
  const std::vector<Case> cases = {
      {L"<a>plain</a>", 0, "<a>plain</a>", acpName},
      {utf8Decl + L"<a>\x00E9\x20AC\x4E2D</a>", 0,
       bytesOf(utf8Decl) + "<a>\xC3\xA9\xE2\x82\xAC\xE4\xB8\xAD</a>", L"utf-8"},
      // The encoding is declared again under the name the text gives it.
      {latin9Decl + L"<a>\x20AC</a>", 0, bytesOf(latin9Decl) + "<a>\xA4</a>", L"ISO-8859-15"},
      {cp1252Decl + L"<a>\x00E9\x20AC</a>", 0, bytesOf(cp1252Decl) + "<a>\xE9\x80</a>",
       L"cp1252"},
      // A character the declared encoding has no exact form for is refused,
      // not replaced by a look-alike or a question mark.
      {cp1252Decl + L"<a>\x4E2D</a>", ERROR_NO_UNICODE_TRANSLATION, "", L""},
      {cp1252Decl + L"<a>\x0100</a>", ERROR_NO_UNICODE_TRANSLATION, "", L""},
      {utf8Decl + L"<a>\xD800</a>", ERROR_NO_UNICODE_TRANSLATION, "", L""},
      {L"<?xml version=\"1.0\" encoding=\"x-unknown\"?><a/>", ERROR_INVALID_PARAMETER, "", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(bytesOf(c.xml));
    EncodedXml out;
    std::wstring error;
    // ASSERT ends the whole test at the first case whose error differs, since comparing its bytes
    // would mean nothing.
    ASSERT_EQ(c.error, encodeXml(c.xml, &out, &error));
    if (c.error != 0) {
      // For a failing case only the presence of a message is checked; out is not compared.
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(c.bytes, out.bytes);
    EXPECT_EQ(c.charset, out.charset);
  }
}

TEST(QuillonCharset, HandsTheAnswerBackAsItsAnsiBytes) {
  // The expectations hold for code page 1252, a single-byte code page in which each byte becomes
  // one character; a multi-byte ANSI code page would give another count.
  if (GetACP() != 1252) GTEST_SKIP() << "needs the ANSI code page 1252, not " << GetACP();
  std::string all;
  // Every byte value from 0 to 255, including 0, which std::string keeps within its length.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  std::wstring text = decodeAnswer(all);
  EXPECT_EQ(256u, text.size());
  // The reporters turn the text back into ANSI bytes with the platform layer.
  EXPECT_EQ(all, plat::toAnsi(std::u16string(text.begin(), text.end())));
}

TEST(QuillonLimits, AreTenAndThirtySecondsAndOnlyEverShortened) {
  const wchar_t* const var = L"ZUVOZE_WEBPOST_TIMEOUT_SCALE";
  // Removing the variable gives the unscaled bounds.
  SetEnvironmentVariableW(var, nullptr);
  PostLimits real = postLimits();
  EXPECT_EQ(10000u, real.connectMs);
  EXPECT_EQ(30000u, real.totalMs);
  // The same constants and cases as the posix side, so both follow one rule.
  EXPECT_EQ(webpost_timeout_cases::kConnectMs, real.connectMs);
  EXPECT_EQ(webpost_timeout_cases::kTotalMs, real.totalMs);
  for (const auto& c : webpost_timeout_cases::kCases) {
    const std::string value = c.value;
    SetEnvironmentVariableW(var, std::wstring(value.begin(), value.end()).c_str());
    PostLimits l = postLimits();
    EXPECT_EQ(c.connectMs, l.connectMs) << "[" << value << "]";
    EXPECT_EQ(c.totalMs, l.totalMs) << "[" << value << "]";
  }
  // Removed again so later tests post with the full bounds.
  SetEnvironmentVariableW(var, nullptr);
}

// A loopback port on which nothing listens.
int freePort() {
  WSADATA data;
  // Winsock must be started before socket is called.
  WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  // Port 0 in the zeroed address lets bind pick a free loopback port; getsockname then reads which
  // one.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof(addr);
  bind(s, reinterpret_cast<sockaddr*>(&addr), len);
  getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  // Closing the socket leaves the port with no listener, so a connection to it is refused.
  closesocket(s);
  return ntohs(addr.sin_port);
}

std::wstring refusedAddress() {
  // Only the shape of a real page address; nothing answers there.
  return L"http://127.0.0.1:" + std::to_wstring(freePort()) + L"/agent/tfr_x.asp";
}

TEST(QuillonPost, FailsWithTheErrorOfTheAddressOrTheConnection) {
  struct Case {
    std::wstring url;
    DWORD error;
  };
  const Case cases[] = {
      {refusedAddress(), ERROR_WINHTTP_CANNOT_CONNECT},
      // An empty base address leaves the page name alone.
      {L"tfr_wplmiagntinstallstatus.asp", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
      {L"ftp://127.0.0.1/x", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
      {L"", ERROR_WINHTTP_UNRECOGNIZED_SCHEME},
  };
  for (const Case& c : cases) {
    PostResult r = httpPost(c.url, "<a/>", L"text/xml", postLimits());
    EXPECT_EQ(c.error, r.error) << bytesOf(c.url);
    // worker clears a failed result, so status and body stay empty whatever arrived before the
    // error.
    EXPECT_EQ(0u, r.status);
    EXPECT_EQ("", r.body);
    EXPECT_FALSE(errorText(r.error).empty());
  }
  EXPECT_EQ(L"Cannot connect to the server", errorText(ERROR_WINHTTP_CANNOT_CONNECT));
  EXPECT_EQ(L"The operation timed out", errorText(ERROR_WINHTTP_TIMEOUT));
  EXPECT_EQ(L"The server's certificate could not be verified",
            errorText(ERROR_WINHTTP_SECURE_FAILURE));
}

// ---- the component, loaded from the DLL beside this test ----

IDispatch* newComponent() {
  // Loaded once per test run from the test executable's directory; find_last_of plus 1 keeps the
  // separator in the prefix.
  static HMODULE dll = [] {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p(path, n);
    return LoadLibraryW((p.substr(0, p.find_last_of(L"\\/") + 1) + L"Quillon.dll").c_str());
  }();
  if (dll == nullptr) return nullptr;
  // Calls the DLL's DllGetClassObject directly, so the class need not be registered.
  auto getClassObject = reinterpret_cast<HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**)>(
      reinterpret_cast<void*>(GetProcAddress(dll, "DllGetClassObject")));
  IClassFactory* factory = nullptr;
  if (getClassObject == nullptr ||
      FAILED(getClassObject(CLSID_WebPost, IID_IClassFactory, reinterpret_cast<void**>(&factory)))) {
    return nullptr;
  }
  IDispatch* object = nullptr;
  HRESULT hr = factory->CreateInstance(nullptr, IID_IDispatch, reinterpret_cast<void**>(&object));
  // The factory is needed only for this one instance.
  factory->Release();
  return SUCCEEDED(hr) ? object : nullptr;
}

// The caller owns the BSTR and frees it with VariantClear.
VARIANT text(const std::wstring& s) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BSTR;
  V_BSTR(&v) = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
  return v;
}

// Does not own target, which must outlive the call.
VARIANT refTo(VARIANT* target) {
  VARIANT v;
  VariantInit(&v);
  V_VT(&v) = VT_BYREF | VT_VARIANT;
  V_VARIANTREF(&v) = target;
  return v;
}

std::wstring textIn(const VARIANT& v) {
  // Any result that is not a text gives a marker that no expected value equals.
  if (V_VT(&v) != VT_BSTR || V_BSTR(&v) == nullptr) return L"<not a text>";
  return std::wstring(V_BSTR(&v), SysStringLen(V_BSTR(&v)));
}

struct Call {
  HRESULT hr = E_FAIL;
  EXCEPINFO excep{};
  VARIANT result{};
};

// Calls PostXMLString by name with the arguments given in their order.
Call invoke(IDispatch* d, std::vector<VARIANT> args) {
  Call call;
  wchar_t name[] = L"PostXMLString";
  LPOLESTR names[] = {name};
  DISPID id = 0;
  EXPECT_EQ(S_OK, d->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id));
  // IDispatch::Invoke takes positional arguments last first, so the list is reversed.
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  // No named arguments, only positional ones.
  DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  VariantInit(&call.result);
  UINT argError = 0;
  call.hr = d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &call.result,
                      &call.excep, &argError);
  return call;
}

TEST(QuillonComponent, AnswersFalseWithTheReasonWhenNothingListens) {
  IDispatch* d = newComponent();
  ASSERT_NE(nullptr, d);
  const std::wstring url = refusedAddress();
  const std::wstring xml = L"<wplmiagntinstallstatus><regid>4711</regid></wplmiagntinstallstatus>";
  // As the reporters pass them: the texts by reference, the flag and the two
  // empty texts by value, the outputs by reference with their old values.
  VARIANT held[6] = {text(xml), text(url), text(L"old answer"), text(L"old 7"), text(L"old 8"),
                     text(L"old 9")};
  VARIANT flag;
  VariantInit(&flag);
  V_VT(&flag) = VT_BOOL;
  V_BOOL(&flag) = VARIANT_FALSE;
  // The VARIANTs passed by value are copies; the by-reference ones point into held, where the
  // component's outputs land.
  Call c = invoke(d, {refTo(&held[0]), flag, refTo(&held[1]), text(L""), text(L""),
                      refTo(&held[2]), refTo(&held[3]), refTo(&held[4]), refTo(&held[5])});
  ASSERT_EQ(S_OK, c.hr);
  ASSERT_EQ(VT_BOOL, V_VT(&c.result));
  EXPECT_EQ(VARIANT_FALSE, V_BOOL(&c.result));
  // xml and url must come back unchanged.
  EXPECT_EQ(xml, textIn(held[0]));
  EXPECT_EQ(url, textIn(held[1]));
  EXPECT_EQ(L"", textIn(held[2]));
  EXPECT_EQ(L"Cannot connect to the server", textIn(held[3]));
  // ERROR_WINHTTP_CANNOT_CONNECT written as decimal text.
  EXPECT_EQ(L"12029", textIn(held[4]));
  EXPECT_EQ(L"", textIn(held[5]));
  for (VARIANT& v : held) VariantClear(&v);
  d->Release();
}

TEST(QuillonComponent, FillsTypedTextVariablesPassedByReference) {
  IDispatch* d = newComponent();
  ASSERT_NE(nullptr, d);
  // Outputs passed as VT_BYREF | VT_BSTR, the form a typed text variable takes, each holding an
  // old value the component must replace.
  BSTR outputs[4] = {SysAllocString(L"a"), SysAllocString(L"b"), SysAllocString(L"c"),
                     SysAllocString(L"d")};
  std::vector<VARIANT> args = {text(L"<a/>"), text(L""), text(L"tfr_x.asp"), text(L""),
                               text(L"")};
  for (BSTR& b : outputs) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BYREF | VT_BSTR;
    // The component frees the old BSTR behind this pointer and writes a new one into outputs.
    V_BSTRREF(&v) = &b;
    args.push_back(v);
  }
  Call c = invoke(d, args);
  ASSERT_EQ(S_OK, c.hr);
  // "tfr_x.asp" has no scheme, so the post fails before any connection is tried.
  EXPECT_EQ(VARIANT_FALSE, V_BOOL(&c.result));
  EXPECT_EQ(std::wstring(L""), outputs[0]);
  EXPECT_EQ(std::wstring(L"The address is not an http or https address"), outputs[1]);
  EXPECT_EQ(std::to_wstring(ERROR_WINHTTP_UNRECOGNIZED_SCHEME), outputs[2]);
  // Frees the texts the component stored.
  for (BSTR b : outputs) SysFreeString(b);
  // Only the five by-value inputs own their values; the by-reference entries point into outputs,
  // already freed.
  for (int i = 0; i < 5; ++i) VariantClear(&args[i]);
  d->Release();
}

TEST(QuillonComponent, RaisesTypeMismatchForAnXmlTextThatIsNoText) {
  IDispatch* d = newComponent();
  ASSERT_NE(nullptr, d);
  VARIANT null;
  VariantInit(&null);
  // VT_NULL cannot be changed to a text, so textOf fails before anything is posted.
  V_VT(&null) = VT_NULL;
  VARIANT outs[4];
  for (VARIANT& v : outs) VariantInit(&v);
  Call c = invoke(d, {null, text(L""), text(refusedAddress()), text(L""), text(L""),
                      refTo(&outs[0]), refTo(&outs[1]), refTo(&outs[2]), refTo(&outs[3])});
  EXPECT_EQ(DISP_E_EXCEPTION, c.hr);
  // The exception code carries 13 in its low word and the control facility.
  EXPECT_EQ(13, c.excep.scode & 0xFFFF);
  EXPECT_EQ(FACILITY_CONTROL, HRESULT_FACILITY(c.excep.scode));
  // The EXCEPINFO strings belong to the caller.
  SysFreeString(c.excep.bstrSource);
  SysFreeString(c.excep.bstrDescription);
  // Eight arguments are not the method's nine.
  Call eight = invoke(d, {text(L"<a/>"), text(L""), text(L"x"), text(L""), text(L""),
                          refTo(&outs[0]), refTo(&outs[1]), refTo(&outs[2])});
  // DISP_E_BADPARAMCOUNT is expected from the dispatch itself, before PostXMLString runs.
  EXPECT_EQ(DISP_E_BADPARAMCOUNT, eight.hr);
  d->Release();
}

}  // namespace
}  // namespace zuvoze::quillon
