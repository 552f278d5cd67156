// What every in-process component server of this project shares: its
// registration under HKEY_CLASSES_ROOT with the type library carried in its
// own resources, and the loading of that type information for IDispatch.
//
// A 32-bit server registers into the 32-bit view and a 64-bit one into the
// 64-bit view, each by the system's redirection of HKEY_CLASSES_ROOT; the type
// library is registered and unregistered with the system kind it carries, so
// the two builds of a component never touch each other's entries.
#pragma once
#include <windows.h>
#include <oleauto.h>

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

}  // namespace zuvoze::com
