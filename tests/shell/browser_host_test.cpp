// The hosted WebBrowser control asks its site for these answers; Wine cannot show the page, so they are
// checked here against the host object itself.
#ifdef _WIN32
#include "shell/win32/browser_host_win32.h"

#include <gtest/gtest.h>

#include <exdispid.h>

#include <string>

namespace tamberlo {
namespace {

using win32shell::BrowserHost;

// Each test gets a fresh host made with a null argument, and the fixture gives it back through
// COM's Release rather than delete, so the object's own reference count decides when it goes.
struct BrowserHostTest : ::testing::Test {
    BrowserHost* host = new BrowserHost(nullptr);
    ~BrowserHostTest() override { host->Release(); }
};

TEST_F(BrowserHostTest, TheUiHostSuppressesTheContextMenuAndTheBorder) {
    IDocHostUIHandler* ui = nullptr;
    ASSERT_EQ(host->QueryInterface(IID_IDocHostUIHandler, reinterpret_cast<void**>(&ui)), S_OK);
    EXPECT_EQ(ui->ShowContextMenu(0, nullptr, nullptr, nullptr), S_OK) << "handled: no menu";
    DOCHOSTUIINFO info{};
    info.cbSize = sizeof info;
    // Every flag is set first, so the check below proves that GetHostInfo overwrites dwFlags
    // instead of adding bits to what was there.
    info.dwFlags = 0xffffffff;
    ASSERT_EQ(ui->GetHostInfo(&info), S_OK);
    // Exactly DOCHOSTUIFLAG_NO3DBORDER and no other flag.
    EXPECT_EQ(info.dwFlags, static_cast<DWORD>(DOCHOSTUIFLAG_NO3DBORDER));
    EXPECT_EQ(ui->TranslateAccelerator(nullptr, nullptr, 0), S_FALSE) << "the control's own shortcuts stay on";
    ui->Release();
}

TEST_F(BrowserHostTest, EverySiteInterfaceTheControlAsksForIsThere) {
    // Each of these must answer S_OK; the pointer handed back holds a reference, which is released
    // at once.
    for (REFIID iid : {IID_IUnknown, IID_IOleClientSite, IID_IOleWindow, IID_IOleInPlaceSite, IID_IOleInPlaceFrame,
                       IID_IOleInPlaceUIWindow, IID_IDocHostUIHandler, IID_IDispatch, DIID_DWebBrowserEvents2}) {
        IUnknown* object = nullptr;
        EXPECT_EQ(host->QueryInterface(iid, reinterpret_cast<void**>(&object)), S_OK);
        if (object) object->Release();
    }
    // Seeded with a non-null value so the check below proves that a refused query writes nullptr
    // into the out pointer, as COM requires of QueryInterface.
    IUnknown* none = reinterpret_cast<IUnknown*>(1);
    EXPECT_EQ(host->QueryInterface(IID_IWebBrowser2, reinterpret_cast<void**>(&none)), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
}

TEST_F(BrowserHostTest, DocumentCompleteAndTitleChangeReachTheirHandlers) {
    std::string address = "(none)";
    int titleChanges = 0;
    host->documentComplete = [&](const std::string& a) { address = a; };
    host->titleChange = [&] { ++titleChanges; };

    // DocumentComplete(pDisp, URL): arguments arrive last first, the address as a VARIANT by reference.
    VARIANT url;
    ::VariantInit(&url);
    url.vt = VT_BSTR;
    url.bstrVal = ::SysAllocString(L"http://127.0.0.1:5000/");
    VARIANT args[2];
    ::VariantInit(&args[0]);
    ::VariantInit(&args[1]);
    args[0].vt = VT_BYREF | VT_VARIANT;
    args[0].pvarVal = &url;
    args[1].vt = VT_DISPATCH;
    // A null pDisp is enough here, since only the address is checked.
    args[1].pdispVal = nullptr;
    // Fields in order: the arguments, no named-argument ids, two arguments, none of them named.
    DISPPARAMS params{args, nullptr, 2, 0};
    // The static_cast picks the host's IDispatch base, the interface the control calls its events
    // through.
    IDispatch* sink = static_cast<IDispatch*>(host);
    EXPECT_EQ(sink->Invoke(DISPID_DOCUMENTCOMPLETE, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(address, "http://127.0.0.1:5000/");

    DISPPARAMS title{nullptr, nullptr, 0, 0};
    EXPECT_EQ(sink->Invoke(DISPID_TITLECHANGE, IID_NULL, 0, DISPATCH_METHOD, &title, nullptr, nullptr, nullptr), S_OK);
    // BeforeNavigate2 with no arguments must still return S_OK and must not count as a title
    // change; only the one TitleChange call reaches titleChange, so the count below is 1.
    EXPECT_EQ(sink->Invoke(DISPID_BEFORENAVIGATE2, IID_NULL, 0, DISPATCH_METHOD, &title, nullptr, nullptr, nullptr),
              S_OK);
    EXPECT_EQ(titleChanges, 1);
    ::SysFreeString(url.bstrVal);
}

}  // namespace
}  // namespace tamberlo
#endif
