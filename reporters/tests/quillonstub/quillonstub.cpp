// A scripted stand-in of the web-post component for the tests under Wine.
// Registered as "Quillon.WebPost". Every call of PostXMLString appends one line
// to the file named by QUILLON_STUB_LOG: the nine arguments, TAB-separated,
// each marked "&" when passed by reference and "=" when by value, with TAB, CR,
// LF and backslash escaped. The answer of call n (counted by the lines already
// in that file) is line n of the file named by QUILLON_STUB_SCRIPT (its last
// line once the script is used up):
//   true|false <TAB> answer <TAB> second <TAB> third     (escaped like the log)
//   error <hex HRESULT> <description>
#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "quillonstub.h"
#include "reporters/tests/quillonstub/stub_text.h"
#include "support/text.h"
#include "zuvoze/comserver.h"

namespace {

namespace stub = zuvoze::testing::stub;
namespace support = zuvoze::support;

const wchar_t kProgId[] = L"Quillon.WebPost";

std::string narrow(BSTR b) {
  if (b == nullptr) return std::string();
  UINT len = SysStringLen(b);
  int n = WideCharToMultiByte(CP_ACP, 0, b, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  if (n > 0) WideCharToMultiByte(CP_ACP, 0, b, static_cast<int>(len), &s[0], n, nullptr, nullptr);
  return s;
}

BSTR widen(const std::string& s) {
  int n = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

std::string readAll(const char* path) {
  std::string data;
  if (path == nullptr) return data;
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return data;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) data.append(buf, n);
  std::fclose(f);
  return data;
}

std::string describe(const VARIANT* v, bool byRef) {
  const VARIANT* target = v;
  if (V_VT(v) == (VT_BYREF | VT_VARIANT)) target = V_VARIANTREF(v);
  std::string text;
  if (V_VT(target) == VT_BSTR) {
    text = narrow(V_BSTR(target));
  } else if (V_VT(target) == VT_BOOL) {
    text = V_BOOL(target) ? "true" : "false";
  } else {
    text = "<vt " + std::to_string(V_VT(target)) + ">";
  }
  return (byRef ? "&" : "=") + stub::escape(text);
}

void setText(VARIANT* v, const std::string& text) {
  VariantClear(v);
  V_VT(v) = VT_BSTR;
  V_BSTR(v) = widen(text);
}

class Stub : public zuvoze::com::DispatchObject<IQuillonStub> {
 public:
  Stub() : DispatchObject(IID_IQuillonStub, kProgId) {}

  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                                          DISPID* ids) override {
    // QUILLON_STUB_NAMES_ERROR (an HRESULT in hex) makes the name lookup fail,
    // as that of a component whose type library is not registered does.
    const char* failure = std::getenv("QUILLON_STUB_NAMES_ERROR");
    if (failure != nullptr && *failure != '\0') {
      return static_cast<HRESULT>(std::strtoul(failure, nullptr, 16));
    }
    return DispatchObject::GetIDsOfNames(riid, names, count, lcid, ids);
  }

  HRESULT STDMETHODCALLTYPE PostXMLString(VARIANT* xml, VARIANT flag, VARIANT* url, VARIANT arg4,
                                          VARIANT arg5, VARIANT* answer, VARIANT* second,
                                          VARIANT* third, VARIANT* fourth,
                                          VARIANT* result) override {
    const char* logPath = std::getenv("QUILLON_STUB_LOG");
    std::string log = readAll(logPath);
    size_t call = 0;
    for (char c : log) call += c == '\n';

    std::string line = describe(xml, true) + "\t" + describe(&flag, false) + "\t" +
                       describe(url, true) + "\t" + describe(&arg4, false) + "\t" +
                       describe(&arg5, false) + "\t" + describe(answer, true) + "\t" +
                       describe(second, true) + "\t" + describe(third, true) + "\t" +
                       describe(fourth, true) + "\n";
    if (logPath != nullptr) {
      FILE* f = std::fopen(logPath, "ab");
      if (f != nullptr) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fclose(f);
      }
    }

    std::vector<std::string> script;
    for (std::string l : support::splitAt(readAll(std::getenv("QUILLON_STUB_SCRIPT")), '\n')) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      if (!l.empty()) script.push_back(l);
    }
    std::string step = script.empty() ? "false" : script[call < script.size() ? call : script.size() - 1];
    VariantInit(result);
    if (step.compare(0, 6, "error ") == 0) {
      std::string rest = step.substr(6);
      size_t blank = rest.find(' ');
      HRESULT status = static_cast<HRESULT>(std::strtoul(rest.substr(0, blank).c_str(), nullptr, 16));
      BSTR text = widen(blank == std::string::npos ? std::string() : rest.substr(blank + 1));
      std::wstring description(text, SysStringLen(text));
      SysFreeString(text);
      setText(second, "stub second output");
      setText(third, "stub third output");
      return fail(status, description);
    }
    std::vector<std::string> fields = support::splitAt(step, '\t');
    if (fields.size() > 1) setText(answer, stub::unescape(fields[1]));
    if (fields.size() > 2) setText(second, stub::unescape(fields[2]));
    if (fields.size() > 3) setText(third, stub::unescape(fields[3]));
    V_VT(result) = VT_BOOL;
    V_BOOL(result) = fields[0] == "true" ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

};

zuvoze::com::ClassFactory<Stub> g_factory;

const zuvoze::com::ServerClass kServer = {&CLSID_QuillonStub, kProgId,
                                          L"Quillon web-post test component", nullptr};

}  // namespace

ZUVOZE_COM_SERVER_EXPORTS(kServer, g_factory)
