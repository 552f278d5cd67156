/*
 * Shared plumbing for a single-class in-process COM server. registerServer writes the class and
 * program-identifier keys under HKEY_CLASSES_ROOT, then registers the type library read from the
 * module's own file. unregisterServer removes both again. onDllMain stores the module handle that
 * module() returns for these calls. countObject and countLock keep interlocked counts that
 * canUnloadNow reads. getClassObject hands out the one factory, and loadTypeInfo reads an
 * interface's type information from the same library.
 */
#include "zuvoze/comserver.h"

#include <olectl.h>

#include <string>

namespace zuvoze::com {

namespace {

std::wstring guidText(REFGUID g) {
  wchar_t buf[64];
  // The braced text of a GUID is 38 characters plus the NUL, so 64 leaves room.
  StringFromGUID2(g, buf, 64);
  return buf;
}

LONG setValue(const std::wstring& key, const wchar_t* name, const std::wstring& value) {
  HKEY h = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &h,
                            nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  // The size is in bytes and includes the terminating NUL: "5.0" is four wide characters, 8 bytes.
  rc = RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(h);
  return rc;
}

bool modulePath(HMODULE module, wchar_t (&path)[MAX_PATH]) {
  DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  // A result of MAX_PATH means the path was cut short, and 0 means the call failed; both are
  // refused.
  return n != 0 && n < MAX_PATH;
}

HRESULT loadOwnTypeLib(HMODULE module, ITypeLib** lib) {
  wchar_t path[MAX_PATH];
  if (!modulePath(module, path)) return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
  return LoadTypeLibEx(path, REGKIND_NONE, lib);
}

}  // namespace

HRESULT registerServer(HMODULE module, const ServerClass& server) {
  wchar_t path[MAX_PATH];
  if (!modulePath(module, path)) return SELFREG_E_CLASS;
  ITypeLib* lib = nullptr;
  // REGKIND_NONE only loads the library. It is registered at the end, and only after every key was
  // written.
  if (FAILED(LoadTypeLibEx(path, REGKIND_NONE, &lib))) return SELFREG_E_TYPELIB;
  TLIBATTR* attr = nullptr;
  if (FAILED(lib->GetLibAttr(&attr))) {
    lib->Release();
    return SELFREG_E_TYPELIB;
  }
  const std::wstring libid = guidText(attr->guid);
  lib->ReleaseTLibAttr(attr);

  const std::wstring clsid = guidText(*server.clsid);
  const std::wstring key = L"CLSID\\" + clsid;
  const std::wstring progId = server.progId;
  // Each write runs only while the previous ones succeeded. Keys already written stay in place
  // when a later one fails, and any failure reports SELFREG_E_CLASS.
  LONG rc = setValue(key, nullptr, server.description);
  if (rc == ERROR_SUCCESS) rc = setValue(key + L"\\InprocServer32", nullptr, path);
  if (rc == ERROR_SUCCESS) rc = setValue(key + L"\\InprocServer32", L"ThreadingModel", L"Apartment");
  if (rc == ERROR_SUCCESS) rc = setValue(key + L"\\ProgID", nullptr, progId);
  if (rc == ERROR_SUCCESS) rc = setValue(key + L"\\VersionIndependentProgID", nullptr, progId);
  if (rc == ERROR_SUCCESS) rc = setValue(key + L"\\TypeLib", nullptr, libid);
  if (rc == ERROR_SUCCESS && server.version != nullptr) {
    rc = setValue(key + L"\\Version", nullptr, server.version);
  }
  if (rc == ERROR_SUCCESS) rc = setValue(progId, nullptr, server.description);
  if (rc == ERROR_SUCCESS) rc = setValue(progId + L"\\CLSID", nullptr, clsid);
  if (rc != ERROR_SUCCESS) {
    lib->Release();
    return SELFREG_E_CLASS;
  }
  // The type library also enters the interfaces (dual: marshalled by the
  // automation marshaller).
  HRESULT hr = RegisterTypeLib(lib, path, nullptr);
  lib->Release();
  return FAILED(hr) ? SELFREG_E_TYPELIB : S_OK;
}

HRESULT unregisterServer(HMODULE module, const ServerClass& server) {
  // The tree call empties the key and RegDeleteKeyW removes the key itself. Results are not
  // checked, so the call reports S_OK even when nothing was there.
  RegDeleteTreeW(HKEY_CLASSES_ROOT, (L"CLSID\\" + guidText(*server.clsid)).c_str());
  RegDeleteKeyW(HKEY_CLASSES_ROOT, (L"CLSID\\" + guidText(*server.clsid)).c_str());
  RegDeleteTreeW(HKEY_CLASSES_ROOT, server.progId);
  RegDeleteKeyW(HKEY_CLASSES_ROOT, server.progId);
  // The type library is unregistered as it was registered: with the version,
  // locale and system kind (32- or 64-bit) it carries itself.
  ITypeLib* lib = nullptr;
  if (SUCCEEDED(loadOwnTypeLib(module, &lib))) {
    TLIBATTR* attr = nullptr;
    if (SUCCEEDED(lib->GetLibAttr(&attr))) {
      UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid,
                        attr->syskind);
      lib->ReleaseTLibAttr(attr);
    }
    lib->Release();
  }
  return S_OK;
}

namespace {
HMODULE g_module = nullptr;
LONG g_objects = 0;
LONG g_locks = 0;
}  // namespace

HMODULE module() { return g_module; }

BOOL onDllMain(HINSTANCE instance, DWORD reason) {
  if (reason == DLL_PROCESS_ATTACH) {
    g_module = instance;
    // The server does not act on thread attach or detach, so those notifications are switched off.
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

void countObject(bool created) {
  if (created) {
    InterlockedIncrement(&g_objects);
  } else {
    InterlockedDecrement(&g_objects);
  }
}

void countLock(bool locked) {
  if (locked) {
    InterlockedIncrement(&g_locks);
  } else {
    InterlockedDecrement(&g_locks);
  }
}

// S_FALSE keeps the DLL loaded while any object lives or any LockServer lock is held.
HRESULT canUnloadNow() { return (g_objects == 0 && g_locks == 0) ? S_OK : S_FALSE; }

HRESULT getClassObject(const ServerClass& server, IClassFactory& factory, REFCLSID clsid,
                       REFIID riid, void** out) {
  if (out == nullptr) return E_POINTER;
  // Only the server's own class is served; *out is cleared as the DllGetClassObject contract
  // requires.
  if (clsid != *server.clsid) {
    *out = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  return factory.QueryInterface(riid, out);
}

HRESULT loadTypeInfo(HMODULE module, REFIID iid, ITypeInfo** out) {
  *out = nullptr;
  ITypeLib* lib = nullptr;
  HRESULT hr = loadOwnTypeLib(module, &lib);
  if (FAILED(hr)) return hr;
  hr = lib->GetTypeInfoOfGuid(iid, out);
  lib->Release();
  return hr;
}

}  // namespace zuvoze::com
