// The in-process component server of the web-post component: the creatable
// class WebPost ("Quillon.WebPost") with its dual interface IWebPost, whose
// IDispatch half runs on the type information carried in this DLL.
//
// PostXMLString(xml, flag, url, arg4, arg5, answer, statusText, statusNumber,
// contentType) posts the XML text to the full address and returns True for a
// 2xx answer. Afterwards:
//   answer        the answer body exactly as received (bytes of the ANSI code
//                 page); empty when no answer came
//   statusText    the answer's reason phrase ("OK", "Internal Server Error"),
//                 or a short text saying why no answer came
//   statusNumber  the answer's HTTP status, or the WinHTTP or system error
//                 number (12029 cannot connect, 12002 timed out, 12175
//                 certificate not verified, ...), as text
//   contentType   the answer's Content-Type ("" when none)
// xml and url are left as they are; flag, arg4 and arg5 are ignored. A text
// argument that cannot be read as a text raises error 13 (type mismatch).
#include <windows.h>
#include <oleauto.h>

#include <new>
#include <string>

#include "charset.h"
#include "httppost.h"
#include "quillon.h"
#include "zuvoze/comserver.h"

namespace {

namespace quillon = zuvoze::quillon;

HMODULE g_module = nullptr;
LONG g_objects = 0;
LONG g_locks = 0;
const wchar_t kProgId[] = L"Quillon.WebPost";

// The variant a by-reference argument stands for.
VARIANT* target(VARIANT* v) {
  while (v != nullptr && V_VT(v) == (VT_BYREF | VT_VARIANT)) v = V_VARIANTREF(v);
  return v;
}

// The text of an argument; false when it has none (Null, an object, ...).
bool textOf(VARIANT* arg, std::wstring* text) {
  VARIANT* v = target(arg);
  if (v == nullptr) return false;
  VARIANT copy;
  VariantInit(&copy);
  bool ok = SUCCEEDED(VariantChangeType(&copy, v, 0, VT_BSTR));
  if (ok) {
    BSTR b = V_BSTR(&copy);
    text->assign(b != nullptr ? b : L"", b != nullptr ? SysStringLen(b) : 0);
  }
  VariantClear(&copy);
  return ok;
}

// Stores a text into a by-reference argument: a variant, or a text variable.
void setText(VARIANT* arg, const std::wstring& text) {
  VARIANT* v = target(arg);
  if (v == nullptr) return;
  BSTR b = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (V_VT(v) == (VT_BYREF | VT_BSTR)) {
    SysFreeString(*V_BSTRREF(v));
    *V_BSTRREF(v) = b;
    return;
  }
  VariantClear(v);
  V_VT(v) = VT_BSTR;
  V_BSTR(v) = b;
}

// The failure status of an error number, as a late-bound caller reads it back.
HRESULT statusOf(WORD number) { return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, number); }

class WebPost : public IWebPost {
 public:
  WebPost() { InterlockedIncrement(&g_objects); }
  virtual ~WebPost() {
    if (info_ != nullptr) info_->Release();
    InterlockedDecrement(&g_objects);
  }

  HRESULT init() { return zuvoze::com::loadTypeInfo(g_module, IID_IWebPost, &info_); }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IWebPost) {
      *out = static_cast<IWebPost*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG n = InterlockedDecrement(&refs_);
    if (n == 0) delete this;
    return n;
  }

  // IDispatch over the type information of IWebPost.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    if (n == nullptr) return E_POINTER;
    *n = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    info_->AddRef();
    *out = info_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    return DispGetIDsOfNames(info_, names, count, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excep, UINT* argErr) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    failure_ = 0;
    HRESULT hr = info_->Invoke(static_cast<IWebPost*>(this), id, flags, params, result, excep,
                               argErr);
    if (failure_ != 0) {
      // A late-bound caller sees the error number and its description.
      if (excep != nullptr) {
        SysFreeString(excep->bstrSource);
        SysFreeString(excep->bstrDescription);
        SysFreeString(excep->bstrHelpFile);
        *excep = EXCEPINFO{};
        excep->scode = statusOf(failure_);
        excep->bstrSource = SysAllocString(kProgId);
        excep->bstrDescription = SysAllocString(failureText_);
      }
      return DISP_E_EXCEPTION;
    }
    return hr;
  }

  // IWebPost
  HRESULT STDMETHODCALLTYPE PostXMLString(VARIANT* xml, VARIANT, VARIANT* url, VARIANT, VARIANT,
                                          VARIANT* answer, VARIANT* statusText,
                                          VARIANT* statusNumber, VARIANT* contentType,
                                          VARIANT* result) override {
    if (result == nullptr) return E_POINTER;
    VariantInit(result);
    std::wstring text, address;
    if (!textOf(xml, &text) || !textOf(url, &address)) return raise(13, L"Type mismatch");
    try {
      quillon::EncodedXml encoded;
      std::wstring localError;
      quillon::PostResult post;
      if (DWORD e = quillon::encodeXml(text, &encoded, &localError)) {
        post.error = e;
      } else {
        post = quillon::httpPost(address, encoded.bytes,
                                 L"text/xml; charset=" + encoded.charset, quillon::postLimits());
        if (post.error != 0) localError = quillon::errorText(post.error);
      }
      const bool delivered = post.error == 0 && post.status >= 200 && post.status <= 299;
      if (post.error != 0) {
        setText(answer, L"");
        setText(statusText, localError);
        setText(statusNumber, std::to_wstring(post.error));
        setText(contentType, L"");
      } else {
        setText(answer, quillon::decodeAnswer(post.body));
        setText(statusText, !post.reason.empty() ? post.reason
                                                 : L"HTTP status " + std::to_wstring(post.status));
        setText(statusNumber, std::to_wstring(post.status));
        setText(contentType, post.contentType);
      }
      V_VT(result) = VT_BOOL;
      V_BOOL(result) = delivered ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    } catch (const std::bad_alloc&) {
      return raise(7, L"Out of memory");
    }
  }

 private:
  HRESULT raise(WORD number, const wchar_t* text) {
    failure_ = number;
    failureText_ = text;
    return statusOf(number);
  }

  LONG refs_ = 1;
  ITypeInfo* info_ = nullptr;
  WORD failure_ = 0;
  const wchar_t* failureText_ = L"";
};

class Factory : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // One static factory for the life of the DLL.
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    WebPost* object = new (std::nothrow) WebPost();
    if (object == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = object->init();
    if (SUCCEEDED(hr)) hr = object->QueryInterface(riid, out);
    object->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      InterlockedIncrement(&g_locks);
    } else {
      InterlockedDecrement(&g_locks);
    }
    return S_OK;
  }
};

Factory g_factory;

const zuvoze::com::ServerClass kServer = {&CLSID_WebPost, kProgId, L"Quillon web-post component",
                                          L"1.0"};

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (clsid != CLSID_WebPost) {
    *out = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  return g_factory.QueryInterface(riid, out);
}

STDAPI DllCanUnloadNow() { return (g_objects == 0 && g_locks == 0) ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() { return zuvoze::com::registerServer(g_module, kServer); }

STDAPI DllUnregisterServer() { return zuvoze::com::unregisterServer(g_module, kServer); }
