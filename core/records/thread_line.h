// Thread lines: the assistant's running account of one conversation across several mails, the
// placeholders kept for clusters without a conversation or whose synthesis failed, and the
// cluster description handed to the synthesis task.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/records/focus_project.h"
#include "core/records/json_entry.h"

namespace tandrel {

struct EventCluster;

enum class ThreadUrgency { Calm, Watch, Urgent };
// A synthesized line in use, a line taken out of use, or a placeholder for a cluster without a
// conversation or whose synthesis failed.
enum class ThreadLineState { Active, Archived, NoThreadLine, ExtractionFailed };

template <>
struct EnumNames<ThreadUrgency> {
  static constexpr std::string_view name = "ThreadUrgency";
  static constexpr std::array<std::string_view, 3> names = {"calm", "watch", "urgent"};
};
template <>
struct EnumNames<ThreadLineState> {
  static constexpr std::string_view name = "ThreadLineState";
  static constexpr std::array<std::string_view, 4> names = {"active", "archived", "no_thread_line",
                                                            "extraction_failed"};
};

struct ThreadLine {
  std::string id;
  std::string title;
  std::string status_summary;
  std::optional<std::string> waiting_on;
  std::optional<std::string> last_progress;
  std::optional<std::string> next_step;
  ThreadUrgency urgency = ThreadUrgency::Calm;
  std::vector<std::string> member_event_ids;
  std::vector<FocusHit> focus_hits;
  std::string source_run_id;
  ThreadLineState state = ThreadLineState::Active;
  UtcTime created_at;
  UtcTime updated_at;

  // An active line with a fresh "thread" id, no optional texts or focus hits, and both stamps
  // from one clock reading.
  static ThreadLine create(std::string title, std::string status_summary, ThreadUrgency urgency,
                           std::vector<std::string> member_event_ids, std::string source_run_id);
  // Placeholders in their own states: empty title and summary, urgency calm, otherwise as
  // create.
  static ThreadLine no_thread_line(std::vector<std::string> member_event_ids,
                                   std::string source_run_id);
  static ThreadLine extraction_failed(std::vector<std::string> member_event_ids,
                                      std::string source_run_id);

  // State archived (from any state) and updated_at now; nothing else changes.
  void archive();

  bool operator==(const ThreadLine&) const = default;
  TANDREL_JSON_ENTRY_POINTS(ThreadLine)
};

template <>
struct Fields<ThreadLine> {
  static constexpr std::string_view name = "ThreadLine";
  template <class T = ThreadLine>
  static inline const auto list = std::tuple{
      required("id", &T::id),
      required("title", &T::title),
      required("status_summary", &T::status_summary),
      defaulted("waiting_on", &T::waiting_on, std::nullopt),
      defaulted("last_progress", &T::last_progress, std::nullopt),
      defaulted("next_step", &T::next_step, std::nullopt),
      required("urgency", &T::urgency),
      required("member_event_ids", &T::member_event_ids),
      defaulted("focus_hits", &T::focus_hits, std::vector<FocusHit>{}),
      required("source_run_id", &T::source_run_id),
      required("state", &T::state),
      required("created_at", &T::created_at),
      required("updated_at", &T::updated_at),
  };
};
TANDREL_JSON_EXTERN_CODEC(ThreadLine);

// One cluster of mail events as the synthesis task is told of it.
struct ThreadCluster {
  std::string sender_domain;
  std::string subject_signature;
  std::vector<std::string> member_ids;

  // The compact form of a candidate cluster: its domain and signature, and its member ids sorted
  // ascending by bytes, so the form does not depend on the member order. Defined with the
  // clustering (core/model/thread_synthesizer_client.cpp).
  static ThreadCluster from_event_cluster(const EventCluster& cluster);

  // The cluster as an object value (keys sorted: member_ids, sender_domain, subject_signature).
  JsonValue to_json_value() const { return tandrel::to_json_value(*this); }

  bool operator==(const ThreadCluster&) const = default;
};

template <>
struct Fields<ThreadCluster> {
  static constexpr std::string_view name = "ThreadCluster";
  template <class T = ThreadCluster>
  static inline const auto list = std::tuple{
      required("sender_domain", &T::sender_domain),
      required("subject_signature", &T::subject_signature),
      required("member_ids", &T::member_ids),
  };
};
TANDREL_JSON_EXTERN_CODEC(ThreadCluster);

}  // namespace tandrel
