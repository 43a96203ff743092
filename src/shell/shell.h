#pragma once
// The desktop shell: builds the main window, keeps its title and icons in place, and turns the closing
// of the window into the application-wide cancellation.

#include <chrono>
#include <filesystem>
#include <string>

#include "core/result.h"

namespace tamberlo {

struct app;

inline constexpr std::chrono::milliseconds kTitleKeeperPeriod{500};

// Writes the embedded icon to logo.ico in the product cache folder, replacing what was there, and returns
// the file's path.
Result<std::filesystem::path> prepareIconFile();

// Creates the main window showing uiURL, sets mw, webView, nativeBig and nativeSmall, attaches the
// window's handlers and starts the title keeper and the readiness poller. Runs on the main thread.
Status buildUI(app& a);

// The title keeper: every 500 ms puts the title and both icons back on the main window, until ctx is
// cancelled.
void enforceNativeWindow(app& a, const std::string& title);

}  // namespace tamberlo
