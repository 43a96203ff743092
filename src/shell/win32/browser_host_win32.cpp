/*
 * Method bodies of BrowserHost. Most of them return a neutral or not-implemented result and null
 * their out-pointers, so the control falls back to its own defaults. The methods with real effect
 * are QueryInterface, the reference count, the window and frame context given during in-place
 * activation, and Invoke. Invoke turns the DocumentComplete and TitleChange events into calls of
 * the two public handlers.
 */
#include "shell/win32/browser_host_win32.h"

#include <exdispid.h>

#include "platform/win32/wide.h"

namespace tamberlo::win32shell {

HRESULT BrowserHost::QueryInterface(REFIID riid, void** object) {
    if (!object) return E_POINTER;
    // IUnknown always resolves to the IOleClientSite base, so every request for IUnknown returns
    // the same pointer, as COM identity requires. The other casts pick the base whose vtable
    // serves the requested interface.
    if (riid == IID_IUnknown || riid == IID_IOleClientSite) {
        *object = static_cast<IOleClientSite*>(this);
    } else if (riid == IID_IOleWindow || riid == IID_IOleInPlaceSite) {
        *object = static_cast<IOleInPlaceSite*>(this);
    } else if (riid == IID_IOleInPlaceUIWindow || riid == IID_IOleInPlaceFrame) {
        *object = static_cast<IOleInPlaceFrame*>(this);
    } else if (riid == IID_IDocHostUIHandler) {
        *object = static_cast<IDocHostUIHandler*>(this);
    } else if (riid == IID_IDispatch || riid == DIID_DWebBrowserEvents2) {
        *object = static_cast<IDispatch*>(this);
    } else {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Each pointer handed out carries its own reference, which the caller releases.
    AddRef();
    return S_OK;
}

ULONG BrowserHost::AddRef() { return static_cast<ULONG>(::InterlockedIncrement(&references_)); }

ULONG BrowserHost::Release() {
    LONG left = ::InterlockedDecrement(&references_);
    // left is a local, so nothing reads the object after delete.
    if (left == 0) delete this;
    return static_cast<ULONG>(left);
}

HRESULT BrowserHost::GetMoniker(DWORD, DWORD, IMoniker** moniker) {
    if (moniker) *moniker = nullptr;
    return E_NOTIMPL;
}

HRESULT BrowserHost::GetContainer(IOleContainer** container) {
    if (container) *container = nullptr;
    return E_NOINTERFACE;
}

HRESULT BrowserHost::GetWindow(HWND* window) {
    if (!window) return E_POINTER;
    *window = window_;
    return S_OK;
}

HRESULT BrowserHost::GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document, LPRECT position,
                                      LPRECT clip, LPOLEINPLACEFRAMEINFO info) {
    if (!frame || !document || !position || !clip || !info) return E_POINTER;
    *frame = static_cast<IOleInPlaceFrame*>(this);
    // The frame is an out-parameter the control later releases, so it needs its own reference.
    // document stays null, so the frame also serves as the document window.
    AddRef();
    *document = nullptr;
    ::GetClientRect(window_, position);
    *clip = *position;
    // The control is placed over the whole client area, clipped to that same rectangle, and gets
    // no accelerator table.
    info->fMDIApp = FALSE;
    info->hwndFrame = window_;
    info->haccel = nullptr;
    info->cAccelEntries = 0;
    return S_OK;
}

// Handled: the browser shows no menu of its own.
HRESULT BrowserHost::ShowContextMenu(DWORD, POINT*, IUnknown*, IDispatch*) { return S_OK; }

HRESULT BrowserHost::GetHostInfo(DOCHOSTUIINFO* info) {
    if (!info) return E_POINTER;
    // Only this flag is set: the control draws without its 3D border.
    info->dwFlags = DOCHOSTUIFLAG_NO3DBORDER;
    info->dwDoubleClick = DOCHOSTUIDBLCLK_DEFAULT;
    info->pchHostCss = nullptr;
    info->pchHostNS = nullptr;
    return S_OK;
}

HRESULT BrowserHost::GetOptionKeyPath(LPOLESTR* key, DWORD) {
    if (key) *key = nullptr;
    // A null key path means no registry override of the control's options.
    return S_FALSE;
}

HRESULT BrowserHost::GetDropTarget(IDropTarget*, IDropTarget** target) {
    if (target) *target = nullptr;
    return E_NOTIMPL;
}

HRESULT BrowserHost::GetExternal(IDispatch** external) {
    if (external) *external = nullptr;
    // Scripts get no window.external object.
    return S_FALSE;
}

HRESULT BrowserHost::TranslateUrl(DWORD, LPWSTR, LPWSTR* out) {
    if (out) *out = nullptr;
    // S_FALSE leaves every address unchanged.
    return S_FALSE;
}

HRESULT BrowserHost::FilterDataObject(IDataObject*, IDataObject** out) {
    if (out) *out = nullptr;
    return S_FALSE;
}

HRESULT BrowserHost::GetTypeInfoCount(UINT* count) {
    if (count) *count = 0;
    return S_OK;
}

namespace {

// DocumentComplete passes its address as a VARIANT by reference holding a BSTR.
std::string addressArgument(const VARIANT& argument) {
    const VARIANT* value = &argument;
    // One level of by-reference VARIANT is unwrapped; anything other than a non-null BSTR gives an
    // empty address.
    if (value->vt == (VT_BYREF | VT_VARIANT) && value->pvarVal) value = value->pvarVal;
    if (value->vt == VT_BSTR && value->bstrVal) return platform::narrow(value->bstrVal);
    return {};
}

}  // namespace

HRESULT BrowserHost::Invoke(DISPID member, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) {
    switch (member) {
    case DISPID_DOCUMENTCOMPLETE:
        if (documentComplete) {
            // Arguments arrive last first: rgvarg[0] is the address, rgvarg[1] the window's object.
            std::string address = params && params->cArgs >= 1 ? addressArgument(params->rgvarg[0]) : std::string();
            documentComplete(address);
        }
        break;
    case DISPID_TITLECHANGE:
        if (titleChange) titleChange();
        break;
    default:
        break;
    }
    // Every event, handled or not, reports S_OK.
    return S_OK;
}

}  // namespace tamberlo::win32shell
