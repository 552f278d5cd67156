// The in-process component server of the string codec: the creatable class
// clsEncrypt ("TextCodecLib.clsEncrypt") with its dual interface _clsEncrypt,
// whose IDispatch half runs on the type information carried in this DLL.
// The class keeps no state; every call works on its argument alone.
#include <windows.h>
#include <oleauto.h>
#include <olectl.h>

#include <new>
#include <string>

#include "textcodec.h"
#include "textcodec/codec.h"
#include "zuvoze/comserver.h"
#include "zuvoze/platform/codepage.h"

namespace {

namespace plat = zuvoze::plat;
namespace codec = zuvoze::textcodec;

// Module handle recorded by DllMain on process attach; init loads type information from it and the
// registration exports pass it on.
HMODULE g_module = nullptr;
// Count of live Encrypt objects, raised in the constructor and lowered in the destructor;
// DllCanUnloadNow refuses unloading while it is nonzero.
LONG g_objects = 0;
// Net LockServer count; lock and unlock calls must pair, since unlocking decrements with no floor.
LONG g_locks = 0;
// Serves as the error source in both the exception info and the thread error info, and fills two
// fields of kServer.
const wchar_t kProgId[] = L"TextCodecLib.clsEncrypt";

// A null BSTR counts as the empty string; otherwise the length comes from SysStringLen, so
// embedded nulls are kept.
std::u16string textOf(BSTR b) {
  if (b == nullptr) return std::u16string();
  return std::u16string(reinterpret_cast<const char16_t*>(b), SysStringLen(b));
}

// A length-counted allocation keeps embedded nulls; a null return means allocation failed, which
// callers turn into E_OUTOFMEMORY.
BSTR bstrOf(const std::u16string& text) {
  return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                           static_cast<UINT>(text.size()));
}

// The failure status of an error number, as a late-bound caller reads it back
// (the control facility carries the number itself).
HRESULT statusOf(int32_t number) {
  // Only the low 16 bits of the number survive: number 5 gives 0x800A0005, and 70000 gives
  // 0x800A1170 because 70000 & 0xFFFF is 4464.
  return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, static_cast<uint32_t>(number) & 0xFFFFu);
}

// Code strings are ASCII; descriptions may quote bytes of the code page.
std::wstring wideOf(const std::string& ansi) {
  std::u16string w;
  // A failed code-page conversion collapses the whole string to a single question mark rather than
  // a partial text.
  if (!plat::fromAnsi(ansi, &w)) return std::wstring(1, L'?');
  // Copies char16_t units one for one into wchar_t, which is also 16 bits on Windows.
  return std::wstring(w.begin(), w.end());
}

// Serves _clsEncrypt both by vtable and late-bound through Invoke; failures reach each kind of
// caller through raise and failure_.
class Encrypt : public _clsEncrypt, public ISupportErrorInfo {
 public:
  Encrypt() { InterlockedIncrement(&g_objects); }
  virtual ~Encrypt() {
    // info_ stays null if init failed, so the release is guarded.
    if (info_ != nullptr) info_->Release();
    InterlockedDecrement(&g_objects);
  }

  // Must succeed before any IDispatch call, since GetTypeInfo, GetIDsOfNames and Invoke use info_
  // without a null check.
  HRESULT init() { return zuvoze::com::loadTypeInfo(g_module, IID__clsEncrypt, &info_); }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // IUnknown, IDispatch and _clsEncrypt all resolve to the same base pointer, so COM identity
    // comparisons hold.
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID__clsEncrypt) {
      *out = static_cast<_clsEncrypt*>(this);
    } else if (riid == IID_ISupportErrorInfo) {
      *out = static_cast<ISupportErrorInfo*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    // Each successful query adds a reference the caller must release.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&refs_); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG n = InterlockedDecrement(&refs_);
    // The object deletes itself at zero, so the pointer must not be used after the final Release.
    if (n == 0) delete this;
    return n;
  }

  // ISupportErrorInfo
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IID__clsEncrypt ? S_OK : S_FALSE;
  }

  // IDispatch over the type information of _clsEncrypt.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    if (n == nullptr) return E_POINTER;
    *n = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID, ITypeInfo** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // Only one type info exists, at index 0.
    if (index != 0) return DISP_E_BADINDEX;
    info_->AddRef();
    *out = info_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID,
                                          DISPID* ids) override {
    // IDispatch reserves this parameter and IID_NULL is the only value accepted.
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    return DispGetIDsOfNames(info_, names, count, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* excep, UINT* argErr) override {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    // Cleared before each dispatch so a failure from an earlier call cannot surface in this one; a
    // failing method sets it again through raise.
    failure_ = codec::CodecError{};
    // The type info calls back through the _clsEncrypt vtable, so EncryptString and DecryptString
    // run here with arguments unpacked from params.
    HRESULT hr = info_->Invoke(static_cast<_clsEncrypt*>(this), id, flags, params, result, excep,
                               argErr);
    if (failure_) {
      // A failed method reaches a late-bound caller as an exception with the
      // error number and its description.
      if (excep != nullptr) {
        // Strings the dispatcher may already have placed in excep are freed before the structure
        // is overwritten.
        SysFreeString(excep->bstrSource);
        SysFreeString(excep->bstrDescription);
        SysFreeString(excep->bstrHelpFile);
        *excep = EXCEPINFO{};
        excep->scode = statusOf(failure_.number);
        excep->bstrSource = SysAllocString(kProgId);
        excep->bstrDescription = SysAllocString(wideOf(failure_.description).c_str());
      }
      // A codec failure overrides hr; its status, such as 0x800A0005, travels in excep->scode.
      return DISP_E_EXCEPTION;
    }
    // Without a codec failure the dispatcher's own result passes through, including argument
    // errors.
    return hr;
  }

  // _clsEncrypt
  HRESULT STDMETHODCALLTYPE EncryptString(BSTR strSetString, BSTR* result) override {
    if (result == nullptr) return E_POINTER;
    *result = nullptr;
    std::string codes;
    // The text is converted to the ANSI code page first, so the codec works on bytes.
    codec::CodecError e = codec::EncryptString(plat::toAnsi(textOf(strSetString)), &codes);
    // On failure *result stays null and the raised status is returned.
    if (e) return raise(e);
    std::wstring w = wideOf(codes);
    *result = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
    return *result != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE DecryptString(BSTR strSetString, BSTR* result) override {
    if (result == nullptr) return E_POINTER;
    *result = nullptr;
    std::string text;
    codec::CodecError e = codec::DecryptString(plat::toAnsi(textOf(strSetString)), &text);
    if (e) return raise(e);
    std::u16string wide;
    // Decoded bytes with no character in the code page fail as an invalid call instead of being
    // replaced.
    if (!plat::fromAnsi(text, &wide)) {
      return raise(codec::CodecError{codec::kInvalidCall,
                                     "Invalid procedure call or argument: no character"});
    }
    *result = bstrOf(wide);
    return *result != nullptr ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // Records the failure for Invoke and as the thread's error information for
  // callers through the interface itself.
  HRESULT raise(const codec::CodecError& e) {
    // Invoke reads this after dispatch; for vtable callers it stays set until the next Invoke
    // clears it.
    failure_ = e;
    ICreateErrorInfo* create = nullptr;
    if (SUCCEEDED(CreateErrorInfo(&create))) {
      create->SetGUID(IID__clsEncrypt);
      create->SetSource(const_cast<LPOLESTR>(kProgId));
      std::wstring text = wideOf(e.description);
      create->SetDescription(const_cast<LPOLESTR>(text.c_str()));
      IErrorInfo* info = nullptr;
      if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
        // Failures while building the error object are ignored; the status is returned either way.
        SetErrorInfo(0, info);
        info->Release();
      }
      create->Release();
    }
    return statusOf(e.number);
  }

  // Starts at one reference, owned by whoever called new.
  LONG refs_ = 1;
  ITypeInfo* info_ = nullptr;
  // Empty unless a method has failed since the current Invoke began; Invoke tests it for truth.
  codec::CodecError failure_;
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
  // Fixed counts, because the factory is a static object that is never deleted.
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    Encrypt* object = new (std::nothrow) Encrypt();
    if (object == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = object->init();
    // The object is handed out only after its type info loads, so later dispatch calls never see a
    // null info_.
    if (SUCCEEDED(hr)) hr = object->QueryInterface(riid, out);
    // Drops the creation reference: on success the reference from QueryInterface keeps the object
    // alive, and on failure this deletes it.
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

const zuvoze::com::ServerClass kServer = {&CLSID_clsEncrypt, kProgId, kProgId, L"5.0"};

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    // Thread attach and detach notifications are turned off because the code keeps no per-thread
    // state.
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (clsid != CLSID_clsEncrypt) {
    *out = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  return g_factory.QueryInterface(riid, out);
}

// Unloading is allowed only when no Encrypt objects exist and no LockServer lock is held.
STDAPI DllCanUnloadNow() { return (g_objects == 0 && g_locks == 0) ? S_OK : S_FALSE; }

STDAPI DllRegisterServer() { return zuvoze::com::registerServer(g_module, kServer); }

STDAPI DllUnregisterServer() { return zuvoze::com::unregisterServer(g_module, kServer); }
