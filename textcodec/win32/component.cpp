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

const wchar_t kProgId[] = L"TextCodecLib.clsEncrypt";

std::u16string textOf(BSTR b) {
  if (b == nullptr) return std::u16string();
  return std::u16string(reinterpret_cast<const char16_t*>(b), SysStringLen(b));
}

BSTR bstrOf(const std::u16string& text) {
  return SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()),
                           static_cast<UINT>(text.size()));
}

// Code strings are ASCII; descriptions may quote bytes of the code page.
std::wstring wideOf(const std::string& ansi) {
  std::u16string w;
  if (!plat::fromAnsi(ansi, &w)) return std::wstring(1, L'?');
  return std::wstring(w.begin(), w.end());
}

class Encrypt : public zuvoze::com::DispatchObject<_clsEncrypt>, public ISupportErrorInfo {
 public:
  Encrypt() : DispatchObject(IID__clsEncrypt, kProgId) {}

  // IUnknown, with ISupportErrorInfo beside the dual interface.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out != nullptr && riid == IID_ISupportErrorInfo) {
      *out = static_cast<ISupportErrorInfo*>(this);
      AddRef();
      return S_OK;
    }
    return DispatchObject::QueryInterface(riid, out);
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return DispatchObject::AddRef(); }
  ULONG STDMETHODCALLTYPE Release() override { return DispatchObject::Release(); }

  // ISupportErrorInfo
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID riid) override {
    return riid == IID__clsEncrypt ? S_OK : S_FALSE;
  }

  // _clsEncrypt
  HRESULT STDMETHODCALLTYPE EncryptString(BSTR strSetString, BSTR* result) override {
    if (result == nullptr) return E_POINTER;
    *result = nullptr;
    std::string codes;
    codec::CodecError e = codec::EncryptString(plat::toAnsi(textOf(strSetString)), &codes);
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
    std::wstring text = wideOf(e.description);
    ICreateErrorInfo* create = nullptr;
    if (SUCCEEDED(CreateErrorInfo(&create))) {
      create->SetGUID(IID__clsEncrypt);
      create->SetSource(const_cast<LPOLESTR>(kProgId));
      create->SetDescription(const_cast<LPOLESTR>(text.c_str()));
      IErrorInfo* info = nullptr;
      if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
        SetErrorInfo(0, info);
        info->Release();
      }
      create->Release();
    }
    return fail(zuvoze::com::statusOf(static_cast<uint32_t>(e.number)), text);
  }
};

zuvoze::com::ClassFactory<Encrypt> g_factory;

const zuvoze::com::ServerClass kServer = {&CLSID_clsEncrypt, kProgId, kProgId, L"5.0"};

}  // namespace

ZUVOZE_COM_SERVER_EXPORTS(kServer, g_factory)
