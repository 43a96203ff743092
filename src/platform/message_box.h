#pragma once

#include <string>

namespace tamberlo::platform {

// A modal, ownerless error box captioned "Tamberlo" with one OK button; returns once dismissed.
void showErrorBox(const std::string& text);

}  // namespace tamberlo::platform
