// One cluster in, stored thread-line state out: the harness run of the synthesis (reused when
// the cluster, the focus context and the corrections are unchanged), then the line written,
// reused or replaced by a placeholder, the superseded lines archived and one audit row.
#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "app/focus/focus_projects.h"
#include "app/service_context.h"
#include "app/threads/thread_lines.h"
#include "core/harness/drafting_tasks.h"
#include "core/model/model_adapters.h"
#include "core/pipeline/memory_gate.h"
#include "core/records/agent_wakeup.h"
#include "core/records/audit_log.h"

namespace tandrel {
namespace {

// Stands in for the run id, in the line and in its audit row, when a failed synthesis has no
// failed run stored under its input hash.
constexpr std::string_view kNoRun = "no-run";
constexpr std::string_view kReusedLineMissing = "找不到可复用的主线内容";

template <class T>
AppResult<T> core_result(CoreResult<T> r) {
  if (!r) return unexpected(AppError::Core(std::move(r).error()));
  return std::move(*r);
}

// The template above moves a value out of the result, which a void result does not have, so this
// overload serves the store calls that return nothing.
AppResult<void> core_result(CoreResult<void> r) {
  if (!r) return unexpected(AppError::Core(std::move(r).error()));
  return {};
}

// What the audit row of a line says beyond the line itself.
struct AuditExtra {
  // Set on the reuse path only; a placeholder fills either reason or error, and a freshly written
  // line leaves all of these unset.
  bool reused = false;
  std::optional<std::string> reason;
  std::optional<std::string> error;
};

// The row's target is the run, not the line, whose id goes into the metadata as thread_id. The
// retry looks up a failure by run id and reads "state" and "error" from here, so those keys and
// the target must stay in step with last_failure_text. A reused run collects a further row for
// each reuse.
AppResult<void> write_line_audit(SqliteStore& store, const EventCluster& cluster,
                                 const ThreadLine& line, const std::string& run_id,
                                 const AuditExtra& extra) {
  JsonValue metadata = JsonValue::object();
  metadata.set("task_type", enum_name(HarnessTaskType::SynthesizeThreadLine));
  metadata.set("state", enum_name(line.state));
  metadata.set("thread_id", line.id);
  metadata.set("sender_domain", cluster.sender_domain);
  metadata.set("subject_signature", cluster.subject_signature);
  metadata.set("member_count", static_cast<uint64_t>(cluster.members.size()));
  FocusHit::to_json_value_list_field(metadata, "focus_hits", line.focus_hits);
  // Unset extras are left out of the metadata rather than written as false or null, so a reader
  // must treat an absent key as not set.
  if (extra.reused) metadata.set("reused", true);
  if (extra.reason) metadata.set("reason", *extra.reason);
  if (extra.error) metadata.set("error", *extra.error);
  return core_result(store.insert_audit_log(AuditLog::create(
      AuditAction::HarnessRun, AuditTargetType::HarnessRun, run_id, std::move(metadata))));
}

// Archives the line to replace when it exists and is not `keep`.
AppResult<void> archive_replaced_line(SqliteStore& store,
                                      const std::optional<std::string>& replace_id,
                                      std::string_view keep) {
  if (!replace_id || *replace_id == keep) return {};
  auto replaced = store.get_thread_line(*replace_id);
  if (!replaced) return unexpected(AppError::Core(std::move(replaced).error()));
  // A line that is already gone needs no archiving, so this counts as success.
  if (!*replaced) return {};
  ThreadLine line = std::move(**replaced);
  line.archive();
  return core_result(store.update_thread_line(line));
}

// Stores a no_thread_line or extraction_failed placeholder for the cluster, in place of the
// line to replace when it still exists, and writes its audit row.
AppResult<void> apply_placeholder(const ServiceContext& context, const EventCluster& cluster,
                                  const std::string& run_id,
                                  const std::optional<std::string>& replace_id,
                                  const std::vector<FocusHit>& hits, ThreadLineState state,
                                  const std::string& text) {
  SqliteStore& store = *context.core->store();
  std::vector<std::string> ids = cluster_member_ids(cluster);
  // The line to replace is spared because it is rewritten below. Other lines with the same members
  // are archived, so that the placeholder does not stand beside them.
  if (auto r = archive_superseded_thread_lines(context, ids, replace_id); !r) return r;

  std::optional<ThreadLine> existing;
  if (replace_id) {
    auto found = store.get_thread_line(*replace_id);
    if (!found) return unexpected(AppError::Core(std::move(found).error()));
    existing = std::move(*found);
  }
  ThreadLine line;
  // A refresh passes no line to replace and so inserts here, as does a retry whose line can no
  // longer be found.
  if (!existing) {
    line = state == ThreadLineState::NoThreadLine ? ThreadLine::no_thread_line(ids, run_id)
                                                  : ThreadLine::extraction_failed(ids, run_id);
    line.focus_hits = hits;
    if (auto r = store.insert_thread_line(line); !r) return core_result(std::move(r));
  } else {
    // Rewriting the row keeps its id, so the same line can be retried again. Every text of the
    // earlier result is cleared, since a placeholder must not show an old title or next step.
    line = std::move(*existing);
    // Must follow the new run, because the retry finds the failure text through this id; the old
    // id would lead it to the earlier failure.
    line.source_run_id = run_id;
    line.title.clear();
    line.status_summary.clear();
    line.waiting_on.reset();
    line.last_progress.reset();
    line.next_step.reset();
    line.urgency = ThreadUrgency::Calm;
    line.member_event_ids = ids;
    line.focus_hits = hits;
    line.state = state;
    line.updated_at = now_utc();
    if (auto r = store.update_thread_line(line); !r) return core_result(std::move(r));
  }
  // The text goes into one of the two fields, chosen by the state, and is kept in the audit row
  // alone: the line has no place for it.
  AuditExtra extra;
  (state == ThreadLineState::NoThreadLine ? extra.reason : extra.error) = text;
  return write_line_audit(store, cluster, line, run_id, extra);
}

ThreadSynthesisOutcome failed(std::string message) {
  return ThreadSynthesisOutcome{ThreadSynthesisOutcomeKind::Failed, std::move(message)};
}

// The harness reused a succeeded earlier run: bring its line back for this cluster.
AppResult<ThreadSynthesisOutcome> reuse_earlier_line(const ServiceContext& context,
                                                     const EventCluster& cluster,
                                                     const HarnessRun& earlier,
                                                     const std::optional<std::string>& replace_id,
                                                     const std::vector<FocusHit>& hits) {
  SqliteStore& store = *context.core->store();
  // Listed without a state filter because a refresh archives the old lines before it gets here, so
  // the line to bring back is often an archived one.
  auto lines = store.list_thread_lines(std::nullopt);
  if (!lines) return unexpected(AppError::Core(std::move(lines).error()));
  std::optional<ThreadLine> found = find_thread_line_for_run(*lines, earlier.id);
  if (!found) {
    const std::string text(kReusedLineMissing);
    // The run succeeded but no line with usable content is left of it, so the cluster gets a
    // failure placeholder tied to that earlier run.
    if (auto r = apply_placeholder(context, cluster, earlier.id, replace_id, hits,
                                   ThreadLineState::ExtractionFailed, text);
        !r) {
      return unexpected(std::move(r).error());
    }
    return failed(text);
  }
  ThreadLine line = std::move(*found);
  // The replaced line is archived by id, since its member set may differ from the cluster's and
  // the member comparison below would then miss it.
  if (auto r = archive_replaced_line(store, replace_id, line.id); !r) {
    return unexpected(std::move(r).error());
  }
  if (auto r = archive_superseded_thread_lines(context, cluster_member_ids(cluster), line.id); !r) {
    return unexpected(std::move(r).error());
  }
  const bool no_line = line.state == ThreadLineState::NoThreadLine;
  // An archived line becomes active again here, while a no-thread line keeps its state.
  line.state = no_line ? ThreadLineState::NoThreadLine : ThreadLineState::Active;
  // Members, hits and time are brought up to date, but source_run_id stays the earlier run's, so
  // the next reuse of that run finds this line again.
  line.member_event_ids = cluster_member_ids(cluster);
  line.focus_hits = hits;
  line.updated_at = now_utc();
  if (auto r = store.update_thread_line(line); !r) return unexpected(AppError::Core(r.error()));
  if (auto r = write_line_audit(store, cluster, line, earlier.id, AuditExtra{true, {}, {}}); !r) {
    return unexpected(std::move(r).error());
  }
  return ThreadSynthesisOutcome{
      no_line ? ThreadSynthesisOutcomeKind::NoThreadLine : ThreadSynthesisOutcomeKind::Written,
      std::nullopt};
}

}  // namespace

std::string member_set_key(std::vector<std::string> ids) {
  // Sorting the by-value copy leaves the caller's order alone: {"b", "a"} gives "a|b", as {"a",
  // "b"} does. Repeated ids are not merged, so {"a", "a"} gives "a|a", and an empty list gives an
  // empty key.
  std::sort(ids.begin(), ids.end());
  std::string key;
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) key += '|';
    key += ids[i];
  }
  return key;
}

std::vector<FocusHit> cluster_focus_hits(const std::vector<FocusProject>& projects,
                                         const EventCluster& cluster) {
  std::vector<FocusHit> kept;
  for (const MailEvent& member : cluster.members) {
    for (FocusHit& hit : compute_focus_hits(projects, member, {})) {
      // The first hit met for a focus id stays, so the result depends on the order of the members.
      // If the first member hits a focus by AiSemantic and the second by Keyword, the second's hit
      // takes its place; a third member's Keyword hit then changes nothing.
      auto same = std::find_if(kept.begin(), kept.end(),
                               [&](const FocusHit& k) { return k.focus_id == hit.focus_id; });
      if (same == kept.end()) {
        kept.push_back(std::move(hit));
      } else if (same->hit_kind == HitKind::AiSemantic && hit.hit_kind == HitKind::Keyword) {
        *same = std::move(hit);
      }
    }
  }
  // Gives the stored hits an order that does not depend on which member or project was looked at
  // first.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const FocusHit& a, const FocusHit& b) { return a.focus_id < b.focus_id; });
  return kept;
}

std::vector<std::string> memory_item_keys(const std::vector<MemoryItem>& items) {
  std::vector<std::string> keys;
  keys.reserve(items.size());
  for (const MemoryItem& item : items) {
    // The time is part of the key so that an edited item gives a new key even though its id stays
    // the same.
    keys.push_back(item.id + ":" + format_rfc3339(item.updated_at));
  }
  return keys;
}

std::vector<MemoryItem> keep_active_focus_corrections(std::vector<MemoryItem> items) {
  std::erase_if(items, [](const MemoryItem& item) {
    return item.kind != MemoryKind::FocusLinkCorrection || item.status != MemoryStatus::Active ||
           !memory_reaches_model(item);
  });
  return items;
}

AppResult<JsonValue> thread_synthesis_task_input(const EventCluster& cluster,
                                                 const std::vector<FocusProject>& projects,
                                                 const std::vector<FocusHit>& hits,
                                                 const std::vector<MemoryItem>& corrections) {
  auto focus_hash = hash_focus_projects(projects);
  if (!focus_hash) return unexpected(std::move(focus_hash).error());
  JsonValue input = JsonValue::object();
  input.set("cluster", ThreadCluster::from_event_cluster(cluster).to_json_value());
  // Null marks the absence of any project, so adding the first one changes the input and leads to
  // a new run.
  input.set("focus_context_hash", *focus_hash ? JsonValue(**focus_hash) : JsonValue(nullptr));
  if (corrections.empty()) {
    input.set("focus_corrections_hash", nullptr);
  } else {
    std::vector<std::string> keys = memory_item_keys(corrections);
    // The keys are sorted so that the order in which the store lists the items cannot change the
    // hash. Items m2 and m1 are joined as "m1:{time}|m2:{time}" and then digested. The
    // correction's text is not part of this, so an edit shows only if it moves updated_at.
    std::sort(keys.begin(), keys.end());
    std::string joined;
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i > 0) joined += '|';
      joined += keys[i];
    }
    input.set("focus_corrections_hash", sha256_hex(joined));
  }
  std::vector<std::string> hit_keys = focus_hit_keys(hits);
  // Sorted for the same reason: equal hits in another order must give the same input.
  std::sort(hit_keys.begin(), hit_keys.end());
  JsonValue hit_array = JsonValue::array();
  for (std::string& key : hit_keys) hit_array.push(std::move(key));
  input.set("focus_hits", std::move(hit_array));
  return input;
}

std::optional<ThreadLine> find_thread_line_for_run(const std::vector<ThreadLine>& lines,
                                                   std::string_view run_id) {
  for (const ThreadLine& line : lines) {
    if (line.source_run_id != run_id) continue;
    // Accepted before the title check, because a no-thread placeholder has a blank title.
    if (line.state == ThreadLineState::NoThreadLine) return line;
    // Archived lines pass this test, which the reuse after a refresh depends on. A failed line of
    // the same run is skipped and the search goes on, since one run may be the source of several
    // lines.
    if (line.state != ThreadLineState::ExtractionFailed &&
        !trim_unicode_whitespace(line.title).empty()) {
      return line;
    }
  }
  return std::nullopt;
}

AppResult<void> archive_superseded_thread_lines(const ServiceContext& context,
                                                const std::vector<std::string>& member_ids,
                                                const std::optional<std::string>& keep_id) {
  SqliteStore& store = *context.core->store();
  // Only an exact match counts: a line of "a|b" is left alone when the cluster has grown to
  // "a|b|c". A refresh has archived such lines beforehand, and a retry archives its own line by
  // id.
  const std::string key = member_set_key(member_ids);
  auto lines = store.list_thread_lines(std::nullopt);
  if (!lines) return unexpected(AppError::Core(std::move(lines).error()));
  for (ThreadLine& line : *lines) {
    if (keep_id && line.id == *keep_id) continue;
    if (line.state == ThreadLineState::Archived) continue;
    if (member_set_key(line.member_event_ids) != key) continue;
    line.archive();
    if (auto r = store.update_thread_line(line); !r) return core_result(std::move(r));
  }
  return {};
}

AppResult<ThreadSynthesisOutcome> synthesize_thread_lines(
    const ServiceContext& context, const AiRuntimeView& ai_runtime,
    const ThreadService::Ports& ports, const EventCluster& cluster, const RoutedTier& tier,
    const std::optional<std::string>& replace_id) {
  SqliteStore& store = *context.core->store();
  auto gate = context.core->privacy_gate();
  if (!gate) return unexpected(AppError::Core(std::move(gate).error()));
  // The focus hits are read off what the model is shown of the members, so a summary the gate
  // keeps back does not show through a hit.
  const EventCluster shown = gate_thread_cluster(cluster, *gate);
  auto projects = store.list_focus_projects(FocusStatus::Active);
  if (!projects) return unexpected(AppError::Core(std::move(projects).error()));
  const std::vector<FocusHit> hits = cluster_focus_hits(*projects, shown);
  auto items = store.list_memory_items();
  if (!items) return unexpected(AppError::Core(std::move(items).error()));
  std::vector<MemoryItem> corrections = keep_active_focus_corrections(std::move(*items));
  // A correction drawn from mail the gate keeps back now stays out, like that mail's texts.
  std::vector<MemoryItem> open_corrections;
  // The open corrections are gathered before the hash is built, so one that the gate now closes
  // drops out of both the input hash and what the task is given.
  for (MemoryItem& item : corrections) {
    auto open = memory_texts_open(store, *gate, item);
    if (!open) return unexpected(AppError::Core(std::move(open).error()));
    if (*open) open_corrections.push_back(std::move(item));
  }
  corrections = std::move(open_corrections);

  // The hits and corrections enter the hash as filtered above, so a change of the gate that
  // removes one of them gives a new hash instead of reusing a run that had it.
  auto input = thread_synthesis_task_input(cluster, *projects, hits, corrections);
  if (!input) return unexpected(std::move(input).error());
  auto hash = harness_input_hash(*input);
  if (!hash) return unexpected(AppError::Core(std::move(hash).error()));

  // The harness request names one event, so the first member stands for the cluster; the fixed
  // text covers a cluster without members.
  const std::string event_id =
      cluster.members.empty() ? std::string("thread-cluster") : cluster.members.front().id;
  const ThreadSynthesisValues values{cluster, *projects, hits, corrections};
  auto outcome = run_on_tier(ai_runtime, tier.route.tier, [&] {
    return run_synthesize_thread_line_task(store, synthesize_thread_line_request(event_id, *hash),
                                           HarnessRunCost::from_route(tier.route), tier.endpoint,
                                           values, *gate);
  });

  if (!outcome) {
    const CoreError& error = outcome.error();
    const std::string code = error.code();
    auto failed_runs = store.list_harness_runs(HarnessRunStatus::Failed);
    if (!failed_runs) return unexpected(AppError::Core(std::move(failed_runs).error()));
    // The error does not hand over a run id, so the run is looked up among the failed ones by
    // input hash, the latest being taken for this attempt.
    const std::optional<HarnessRun> run = latest_thread_synthesis_run(*failed_runs, *hash);
    const std::string run_id = run ? run->id : std::string(kNoRun);
    const std::string text = error.to_string();
    // The placeholder is stored before the auto-retry is requested, so if that request fails the
    // user still sees the failed line and can retry it.
    if (auto r = apply_placeholder(context, cluster, run_id, replace_id, hits,
                                   ThreadLineState::ExtractionFailed, text);
        !r) {
      return unexpected(std::move(r).error());
    }
    if (auto r = ports.schedule_thread_auto_retry(run_id, code, text); !r) {
      return unexpected(std::move(r).error());
    }
    // Returned as an outcome, not an error, so that a refresh counts it and goes on with the next
    // cluster.
    return failed(text);
  }

  // Must stay ahead of the output access below, which is meant for a run that has just been made.
  if (outcome->is_reused()) {
    return reuse_earlier_line(context, cluster, outcome->run, replace_id, hits);
  }

  HarnessRun run = std::move(outcome->run);
  const ThreadSynthesizerOutput& output = *outcome->output;
  // The input size is measured on the gated cluster, which is what the model is shown, not on the
  // stored mail.
  thread_synthesis_run_cost(run, tier.route.provider, tier.route.model, output,
                            thread_synthesis_input_bytes(shown, *projects, corrections));
  // The run is saved before any line is touched, because the line and its audit row both refer to
  // run.id; if saving fails, the existing lines stay as they were.
  if (auto r = save_tier_run(store, run, ai_runtime, tier.route.tier); !r) {
    return unexpected(AppError::Core(r.error()));
  }

  if (const auto* none = std::get_if<NoThreadLine>(&output.result)) {
    if (auto r = apply_placeholder(context, cluster, run.id, replace_id, hits,
                                   ThreadLineState::NoThreadLine, none->reason);
        !r) {
      return unexpected(std::move(r).error());
    }
    return ThreadSynthesisOutcome{ThreadSynthesisOutcomeKind::NoThreadLine, std::nullopt};
  }

  const auto& card = std::get<SynthesizedThread>(output.result);
  // No line is named to keep, since the new one has no id yet. Both archiving steps must come
  // before the insert: the new line has exactly the cluster's members, so
  // archive_superseded_thread_lines would archive it as well.
  if (auto r = archive_replaced_line(store, replace_id, {}); !r) {
    return unexpected(std::move(r).error());
  }
  if (auto r = archive_superseded_thread_lines(context, cluster_member_ids(cluster), replace_id);
      !r) {
    return unexpected(std::move(r).error());
  }
  // The members are those of the full cluster, not of the gated copy, and run.id is what a later
  // reuse finds this line by.
  ThreadLine line = ThreadLine::create(card.title, card.status_summary, card.urgency,
                                       cluster_member_ids(cluster), run.id);
  line.waiting_on = card.waiting_on;
  line.last_progress = card.last_progress;
  line.next_step = card.next_step;
  line.focus_hits = hits;
  if (auto r = store.insert_thread_line(line); !r) return unexpected(AppError::Core(r.error()));
  if (auto r = write_line_audit(store, cluster, line, run.id, AuditExtra{}); !r) {
    return unexpected(std::move(r).error());
  }
  return ThreadSynthesisOutcome{ThreadSynthesisOutcomeKind::Written, std::nullopt};
}

}  // namespace tandrel
