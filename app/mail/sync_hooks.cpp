// The thread-line refresh that the manual scan calls. It belongs to the thread-line feature;
// until that is in place it does the least that keeps the scan's contract: nothing refreshed.
#include "app/service.h"

namespace tandrel {

AppResult<ThreadRefreshSummaryDto> Service::refresh_thread_lines() {
  return ThreadRefreshSummaryDto{};
}

}  // namespace tandrel
