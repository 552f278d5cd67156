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

#include "reporters/quillon/charset.h"
#include "reporters/quillon/httppost.h"
#include "quillon.h"
#include "zuvoze/comserver.h"

namespace {

namespace quillon = zuvoze::quillon;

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

class WebPost : public zuvoze::com::DispatchObject<IWebPost> {
 public:
  WebPost() : DispatchObject(IID_IWebPost, kProgId) {}

  // IWebPost
  HRESULT STDMETHODCALLTYPE PostXMLString(VARIANT* xml, VARIANT, VARIANT* url, VARIANT, VARIANT,
                                          VARIANT* answer, VARIANT* statusText,
                                          VARIANT* statusNumber, VARIANT* contentType,
                                          VARIANT* result) override {
    if (result == nullptr) return E_POINTER;
    VariantInit(result);
    std::wstring text, address;
    if (!textOf(xml, &text) || !textOf(url, &address)) {
      return fail(zuvoze::com::statusOf(13), L"Type mismatch");
    }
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
      return fail(zuvoze::com::statusOf(7), L"Out of memory");
    }
  }
};

zuvoze::com::ClassFactory<WebPost> g_factory;

const zuvoze::com::ServerClass kServer = {&CLSID_WebPost, kProgId, L"Quillon web-post component",
                                          L"1.0"};

}  // namespace

ZUVOZE_COM_SERVER_EXPORTS(kServer, g_factory)
