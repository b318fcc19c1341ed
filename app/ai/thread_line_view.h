// What the thread-line list shows beyond the line itself: why a synthesis failed or produced no
// line (readable texts, the recovery on offer, whether a retry helps) and a sample mail of the
// line; and the one-character mark of a memory item.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/wire/core_views.h"
#include "core/records/harness_run.h"
#include "core/records/mail_event.h"
#include "core/records/thread_line.h"
#include "core/store/store.h"

namespace tandrel {

// The readable text of a thread synthesizer error text (trimmed, one core-error prefix
// removed); unknown texts come back trimmed and without the prefix. Never fails.
std::string thread_failure_text(std::string_view error_text);

// Sets sampleSubject and sampleSender from the mail event of the line's first member id, each
// trimmed and only when not blank; nothing when no event at hand matches.
void fill_thread_line_sample(ThreadLineDto& dto, const ThreadLine& line,
                             const std::vector<MailEvent>& events);
void fill_thread_line_sample(ThreadLineDto& dto, const ThreadLine& line, const EventLookup& lookup);

// The view of one thread line: the record's fields, and for a failed or empty synthesis the
// error, retry, reason, resolution and sample fields, read from the runs at hand and the audit
// rows of the line's source run. A failed audit read is returned as the store's error.
CoreResult<ThreadLineDto> build_thread_line_dto(const ThreadLine& line,
                                                const std::vector<MailEvent>& events,
                                                const std::vector<HarnessRun>& runs, Store& store);
// The same with the mail events found through `lookup` (the first of the id).
CoreResult<ThreadLineDto> build_thread_line_dto(const ThreadLine& line, const EventLookup& lookup,
                                                const std::vector<HarnessRun>& runs, Store& store);

// The first character of the text as a text of its own, "记" for an empty text.
std::string icon_letter(std::string_view text);

}  // namespace tandrel
