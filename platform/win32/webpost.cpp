// win32: the web-post component through COM, created by its programmatic
// identifier and called by name (IDispatch, late binding).
#include <windows.h>
#include <oleauto.h>

#include <string>

#include "zuvoze/platform/message.h"
#include "zuvoze/platform/webpost.h"

namespace zuvoze::plat {

namespace {

// Converts in the system's ANSI code page; the first call only measures the length in UTF-16
// units, and the second fills a string of exactly that size, so no terminator is stored.
std::wstring widen(const std::string& s) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), &w[0], n);
  return w;
}

std::string narrow(const wchar_t* w, size_t len) {
  if (w == nullptr || len == 0) return std::string();
  // Same two-pass pattern as widen: measure, then convert into a buffer of the measured byte
  // count.
  int n = WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, w, static_cast<int>(len), &s[0], n, nullptr, nullptr);
  return s;
}

// SysStringLen gives the stored length without the terminator, so the whole BSTR is converted; a
// null BSTR reads as empty text.
std::string fromBstr(BSTR b) { return b == nullptr ? std::string() : narrow(b, SysStringLen(b)); }

BSTR toBstr(const std::string& s) {
  std::wstring w = widen(s);
  // The explicit length means an empty text gives a zero-length BSTR rather than null.
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

// The text of a variant as a late-bound caller reads it back.
std::string textOf(const VARIANT& v) {
  if (V_VT(&v) == VT_BSTR) return fromBstr(V_BSTR(&v));
  if (V_VT(&v) == VT_EMPTY || V_VT(&v) == VT_NULL) return std::string();
  VARIANT copy;
  VariantInit(&copy);
  std::string text;
  // VARIANT_ALPHABOOL turns a boolean into the words True or False rather than a number; a value
  // that cannot become text reads as empty.
  if (SUCCEEDED(VariantChangeType(&copy, const_cast<VARIANT*>(&v), VARIANT_ALPHABOOL, VT_BSTR))) {
    text = fromBstr(V_BSTR(&copy));
  }
  VariantClear(&copy);
  return text;
}

std::string systemText(HRESULT hr) {
  const std::string text = systemMessageLine(static_cast<uint32_t>(hr));
  // Used when the system has no message for the code.
  return text.empty() ? "Automation error" : text;
}

// The error number a late-bound caller sees for an HRESULT: errors of the
// automation facility give their own small number, others the HRESULT itself.
int32_t errorNumber(HRESULT hr) {
  uint32_t u = static_cast<uint32_t>(hr);
  // Example: 0x800A000D (facility 0xA) gives 13, while E_FAIL, 0x80004005, comes back as the
  // negative number -2147467259.
  if ((u & 0xFFFF0000u) == 0x800A0000u) return static_cast<int32_t>(u & 0xFFFFu);
  return static_cast<int32_t>(u);
}

void ensureComInitialized() {
  // Each thread enters a single-threaded apartment once, at its first object creation; later calls
  // on that thread skip the call.
  static thread_local bool done = false;
  if (!done) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    done = true;
  }
}

// Holds the one dispatch reference handed over by createWebPostNative and releases it in the
// destructor; copying is deleted so that reference is released once only.
class ComWebPost : public WebPostObject {
 public:
  explicit ComWebPost(IDispatch* disp) : disp_(disp) {}
  ~ComWebPost() override {
    if (disp_ != nullptr) disp_->Release();
  }
  ComWebPost(const ComWebPost&) = delete;
  ComWebPost& operator=(const ComWebPost&) = delete;

  WebPostError postXMLString(PostXMLArgs& a, bool* result) override {
    *result = false;
    // A writable array because GetIDsOfNames takes non-const LPOLESTR names.
    wchar_t name[] = L"PostXMLString";
    LPOLESTR names[] = {name};
    DISPID id = 0;
    HRESULT hr = disp_->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    // Only a name the object does not know means a missing method; any other
    // failure (a type library that is not registered, above all) is raised as
    // it is, so that the caller can tell it.
    if (hr == DISP_E_UNKNOWNNAME || hr == DISP_E_MEMBERNOTFOUND) {
      return {kWebPostNoSuchMethod, "Object doesn't support this property or method"};
    }
    if (FAILED(hr)) return {errorNumber(hr), systemText(hr)};

    // The by-reference arguments point at variants that hold the texts.
    std::string* refs[] = {&a.xml, &a.address, &a.answer, &a.second, &a.third, &a.fourth};
    // The six texts the callee may replace live here as BSTR variants; the by-reference arguments
    // point into this array, so it must outlive Invoke.
    VARIANT held[6];
    for (int i = 0; i < 6; ++i) {
      VariantInit(&held[i]);
      V_VT(&held[i]) = VT_BSTR;
      V_BSTR(&held[i]) = toBstr(*refs[i]);
    }
    VARIANT flag, arg4, arg5;
    VariantInit(&flag);
    V_VT(&flag) = VT_BOOL;
    V_BOOL(&flag) = a.flag ? VARIANT_TRUE : VARIANT_FALSE;
    VariantInit(&arg4);
    V_VT(&arg4) = VT_BSTR;
    V_BSTR(&arg4) = toBstr(a.arg4);
    VariantInit(&arg5);
    V_VT(&arg5) = VT_BSTR;
    V_BSTR(&arg5) = toBstr(a.arg5);

    // Builds a VT_BYREF|VT_VARIANT argument pointing at target, letting the callee change the
    // referenced variant in place.
    auto byRef = [](VARIANT* target) {
      VARIANT v;
      VariantInit(&v);
      V_VT(&v) = VT_BYREF | VT_VARIANT;
      V_VARIANTREF(&v) = target;
      return v;
    };
    // Arguments go in reverse order: the last one first.
    VARIANTARG args[9] = {byRef(&held[5]), byRef(&held[4]), byRef(&held[3]), byRef(&held[2]),
                          arg5,            arg4,            byRef(&held[1]), flag,
                          byRef(&held[0])};
    // In call order the method receives xml by reference, flag, address by reference, arg4, arg5,
    // then answer, second, third and fourth by reference; nine positional arguments, none named.
    DISPPARAMS params{args, nullptr, 9, 0};
    VARIANT ret;
    VariantInit(&ret);
    // Zero-initialised so the three SysFreeString calls below receive null for fields the callee
    // never filled.
    EXCEPINFO info{};
    UINT argError = 0;
    hr = disp_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &ret, &info,
                       &argError);

    // Runs whether or not Invoke succeeded, so the held BSTRs are freed on every path; textOf
    // reads whatever type the callee left in each slot.
    for (int i = 0; i < 6; ++i) {
      *refs[i] = textOf(held[i]);
      VariantClear(&held[i]);
    }
    VariantClear(&arg4);
    VariantClear(&arg5);

    WebPostError error;
    if (hr == DISP_E_EXCEPTION) {
      // A deferred fill-in has to run before wCode, scode or the texts are read.
      if (info.pfnDeferredFillIn != nullptr) info.pfnDeferredFillIn(&info);
      // A nonzero wCode is the callee's own number; otherwise scode is mapped, e.g. scode
      // 0x800A0035 gives 53.
      error.number = info.wCode != 0 ? static_cast<int32_t>(info.wCode) : errorNumber(info.scode);
      error.description = info.bstrDescription != nullptr ? fromBstr(info.bstrDescription)
                                                          : systemText(info.scode);
      // With neither code set, the E_FAIL number still marks the call as failed.
      if (error.number == 0) error.number = errorNumber(E_FAIL);
    } else if (FAILED(hr)) {
      error.number = errorNumber(hr);
      error.description = systemText(hr);
    } else {
      VARIANT b;
      VariantInit(&b);
      // Any return value the system can convert to a boolean counts; anything else becomes error
      // 13.
      if (SUCCEEDED(VariantChangeType(&b, &ret, 0, VT_BOOL))) {
        *result = V_BOOL(&b) != VARIANT_FALSE;
      } else {
        error = {13, "Type mismatch"};
      }
      VariantClear(&b);
    }
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrHelpFile);
    VariantClear(&ret);
    return error;
  }

 private:
  IDispatch* disp_;
};

}  // namespace

// A program identifier that does not resolve to a class gives the cannot-create error; only a type
// library that is not registered is reported apart, with the system's text.
WebPostError createWebPostNative(const std::string& progId, std::unique_ptr<WebPostObject>* out) {
  ensureComInitialized();
  const WebPostError cannotCreate{kWebPostCannotCreate, "ActiveX component can't create object"};
  CLSID clsid;
  std::wstring wide = widen(progId);
  if (FAILED(CLSIDFromProgID(wide.c_str(), &clsid))) return cannotCreate;
  IDispatch* disp = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                IID_IDispatch, reinterpret_cast<void**>(&disp));
  if (hr == TYPE_E_LIBNOTREGISTERED) return {kWebPostLibNotRegistered, systemText(hr)};
  if (FAILED(hr) || disp == nullptr) return cannotCreate;
  // On success the wrapper takes over the reference CoCreateInstance returned.
  out->reset(new ComWebPost(disp));
  return {};
}

}  // namespace zuvoze::plat
