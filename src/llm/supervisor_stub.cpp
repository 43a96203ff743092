// TEMPORARY: stands in for the readiness poller until the supervisor lands; delete at merge.
#include "llm/supervisor.h"

namespace tamberlo {

void waitUntilReady(app&) {}

}  // namespace tamberlo
