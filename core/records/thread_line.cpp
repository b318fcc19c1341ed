/*
 * Builds thread lines and archives them in memory. All three factories go through one private
 * helper, which gives each line a fresh id and its first stamps, so a synthesized line and the two
 * placeholders differ just in texts, urgency and state. Storing the result is the caller's part.
 */
#include "core/records/thread_line.h"

#include "core/json/codec_impl.h"
#include "core/records/record_id.h"

namespace tandrel {
namespace {

ThreadLine make_line(std::string title, std::string status_summary, ThreadUrgency urgency,
                     std::vector<std::string> member_event_ids, std::string source_run_id,
                     ThreadLineState state) {
  ThreadLine t;
  t.id = make_prefixed_id("thread");
  t.title = std::move(title);
  t.status_summary = std::move(status_summary);
  t.urgency = urgency;
  t.member_event_ids = std::move(member_event_ids);
  t.source_run_id = std::move(source_run_id);
  t.state = state;
  t.created_at = now_utc();
  t.updated_at = t.created_at;
  return t;
}

}  // namespace

ThreadLine ThreadLine::create(std::string title, std::string status_summary, ThreadUrgency urgency,
                              std::vector<std::string> member_event_ids,
                              std::string source_run_id) {
  return make_line(std::move(title), std::move(status_summary), urgency,
                   std::move(member_event_ids), std::move(source_run_id), ThreadLineState::Active);
}

ThreadLine ThreadLine::no_thread_line(std::vector<std::string> member_event_ids,
                                      std::string source_run_id) {
  return make_line({}, {}, ThreadUrgency::Calm, std::move(member_event_ids),
                   std::move(source_run_id), ThreadLineState::NoThreadLine);
}

ThreadLine ThreadLine::extraction_failed(std::vector<std::string> member_event_ids,
                                         std::string source_run_id) {
  return make_line({}, {}, ThreadUrgency::Calm, std::move(member_event_ids),
                   std::move(source_run_id), ThreadLineState::ExtractionFailed);
}

// Changes this object alone; the stored row follows when the caller passes the line to
// update_thread_line, as archive_all_thread_lines does.
void ThreadLine::archive() {
  state = ThreadLineState::Archived;
  updated_at = now_utc();
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(ThreadLine);
// ThreadCluster declares no entry points and has its to_json_value inline in the header, so it
// needs the codec alone.
TANDREL_JSON_INSTANTIATE_CODEC(ThreadCluster);

}  // namespace tandrel
