// What the thread line's hand-written writer writes, in order (ThreadLineDto::to_json and
// to_json_value walk this table), so the front end's record type is generated from the same list.
#pragma once

#include <string_view>
#include <tuple>

#include "app/wire/core_views.h"
#include "core/json/written.h"

namespace tandrel {

// The trailing members are left out when absent rather than written as null.
template <>
struct WrittenFields<ThreadLineDto> {
  static constexpr std::string_view name = "ThreadLineDto";
  template <class T = ThreadLineDto>
  static inline const auto list = std::tuple{
      written("id", &T::id),
      written("title", &T::title),
      written("statusSummary", &T::status_summary),
      written("waitingOn", &T::waiting_on),
      written("lastProgress", &T::last_progress),
      written("nextStep", &T::next_step),
      written("urgency", &T::urgency),
      written("memberEventIds", &T::member_event_ids),
      written("focusHits", &T::focus_hits),
      written("sourceRunId", &T::source_run_id),
      written("state", &T::state),
      written("createdAt", &T::created_at),
      written("updatedAt", &T::updated_at),
      written_if_present("errorCode", &T::error_code),
      written_if_present("errorMessage", &T::error_message),
      written_if_present("retryCount", &T::retry_count),
      written_if_present("retryable", &T::retryable),
      written_if_present("noThreadLineReason", &T::no_thread_line_reason),
      written_if_present("resolution", &T::resolution),
      written_if_present("sampleSubject", &T::sample_subject),
      written_if_present("sampleSender", &T::sample_sender),
  };
};

}  // namespace tandrel
