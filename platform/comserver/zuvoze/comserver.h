// What every in-process component server of this project shares: its
// registration under HKEY_CLASSES_ROOT with the type library carried in its
// own resources, the loading of that type information for IDispatch, the
// class factory and the IDispatch half of a dual interface run on that type
// information, and the module's object and lock counts.
//
// A 32-bit server registers into the 32-bit view and a 64-bit one into the
// 64-bit view, each by the system's redirection of HKEY_CLASSES_ROOT; the type
// library is registered and unregistered with the system kind it carries, so
// the two builds of a component never touch each other's entries.
#pragma once
#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <new>
#include <string>

namespace zuvoze::com {

struct ServerClass {
  const CLSID* clsid;
  const wchar_t* progId;       // also the version-independent identifier
  const wchar_t* description;  // the class key's default value
  const wchar_t* version;      // "5.0"; nullptr for none
};

// DllRegisterServer: the class keys (InprocServer32 with the module's path and
// the apartment model, ProgID, TypeLib, ...), the program identifier and the
// type library.
HRESULT registerServer(HMODULE module, const ServerClass& server);
// DllUnregisterServer: removes all of that again.
HRESULT unregisterServer(HMODULE module, const ServerClass& server);
// The type information of interface iid from the module's type library.
HRESULT loadTypeInfo(HMODULE module, REFIID iid, ITypeInfo** out);

// The server's module, remembered by onDllMain (called from DllMain).
HMODULE module();
BOOL onDllMain(HINSTANCE instance, DWORD reason);
// The counts behind DllCanUnloadNow: objects alive and locks held.
void countObject(bool created);
void countLock(bool locked);
HRESULT canUnloadNow();
// DllGetClassObject for the one class of the server.
HRESULT getClassObject(const ServerClass& server, IClassFactory& factory, REFCLSID clsid,
                       REFIID riid, void** out);

// The failure status of an error number, as a late-bound caller reads it back
// (the control facility carries the number itself).
inline HRESULT statusOf(uint32_t number) {
  return MAKE_HRESULT(SEVERITY_ERROR, FACILITY_CONTROL, number & 0xFFFFu);
}

// IUnknown and the IDispatch half of the dual interface Interface (identifier
// iid), run on the type information of the module's type library. A method
// that ends with fail() reaches a late-bound caller as an exception with that
// status, the description and source as its source.
template <class Interface>
class DispatchObject : public Interface {
 public:
  DispatchObject(REFIID iid, const wchar_t* source) : iid_(iid), source_(source) {
    countObject(true);
  }
  virtual ~DispatchObject() {
    if (info_ != nullptr) info_->Release();
    countObject(false);
  }
  DispatchObject(const DispatchObject&) = delete;
  DispatchObject& operator=(const DispatchObject&) = delete;

  HRESULT init() { return loadTypeInfo(module(), iid_, &info_); }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == iid_) {
      *out = static_cast<Interface*>(this);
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

  // IDispatch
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
    failure_ = S_OK;
    HRESULT hr = info_->Invoke(static_cast<Interface*>(this), id, flags, params, result, excep,
                               argErr);
    if (failure_ == S_OK) return hr;
    if (excep != nullptr) {
      SysFreeString(excep->bstrSource);
      SysFreeString(excep->bstrDescription);
      SysFreeString(excep->bstrHelpFile);
      *excep = EXCEPINFO{};
      excep->scode = failure_;
      excep->bstrSource = SysAllocString(source_);
      excep->bstrDescription =
          SysAllocStringLen(failureText_.data(), static_cast<UINT>(failureText_.size()));
    }
    return DISP_E_EXCEPTION;
  }

 protected:
  // Records the failure of the method being called, for Invoke; returns status.
  HRESULT fail(HRESULT status, const std::wstring& description) {
    failure_ = status;
    failureText_ = description;
    return status;
  }

 private:
  const IID iid_;
  const wchar_t* source_;
  LONG refs_ = 1;
  ITypeInfo* info_ = nullptr;
  HRESULT failure_ = S_OK;
  std::wstring failureText_;
};

// The class factory of Object (default-constructible, with init()); one
// static instance serves for the life of the DLL.
template <class Object>
class ClassFactory : public IClassFactory {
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
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    Object* object = new (std::nothrow) Object();
    if (object == nullptr) return E_OUTOFMEMORY;
    HRESULT hr = object->init();
    if (SUCCEEDED(hr)) hr = object->QueryInterface(riid, out);
    object->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    countLock(lock != FALSE);
    return S_OK;
  }
};

}  // namespace zuvoze::com

// DllMain and the four standard exports of a server with one class: server is
// its ServerClass, factory its ClassFactory (both objects of the DLL).
#define ZUVOZE_COM_SERVER_EXPORTS(server, factory)                           \
  extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) { \
    return zuvoze::com::onDllMain(instance, reason);                         \
  }                                                                          \
  STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void** out) {        \
    return zuvoze::com::getClassObject(server, factory, clsid, riid, out);   \
  }                                                                          \
  STDAPI DllCanUnloadNow() { return zuvoze::com::canUnloadNow(); }           \
  STDAPI DllRegisterServer() {                                               \
    return zuvoze::com::registerServer(zuvoze::com::module(), server);       \
  }                                                                          \
  STDAPI DllUnregisterServer() {                                             \
    return zuvoze::com::unregisterServer(zuvoze::com::module(), server);     \
  }
