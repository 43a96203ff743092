#pragma once
// The eight API endpoints under "/api/", the chat page's whole interface to the application.

#include "web/router.h"

namespace tamberlo {

struct app;

void registerEndpoints(Router& router, app& a);

}  // namespace tamberlo
