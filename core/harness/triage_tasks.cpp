#include "core/harness/triage_tasks.h"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/json/enum.h"
#include "core/pipeline/privacy_gate.h"
#include "core/text/address.h"
#include "core/text/text_helpers.h"
#include "core/time/utc_time.h"

namespace tandrel {

namespace {

// What a memory proposal is about, for telling two proposals of one thing apart: its kind and
// its title trimmed, ASCII letters without case.
std::string subject_key(MemoryKind kind, std::string_view title) {
  std::string key(enum_name(kind));
  key += '\n';
  key += ascii_lowercase(trim_unicode_whitespace(title));
  return key;
}

// A proposal as written: its kind, title and summary, the title's length first so that no two
// proposals share a key.
std::string draft_key(MemoryKind kind, std::string_view title, std::string_view summary) {
  return fmt::format("{}\n{}:{}{}", enum_name(kind), title.size(), title, summary);
}

// Also refuses NaN, which fails both comparisons.
bool is_unit_interval(float value) { return value >= 0.0f && value <= 1.0f; }

// What the classifier may see at the run's access level: the event reduced to its headers, the
// texts and images above the level dropped.
ClassificationRequest gate_classification_request(ClassificationRequest classification,
                                                  AccessLevel level) {
  MailEventView view{std::move(classification.images), std::move(classification.body_text),
                     std::move(classification.sanitized_preview)};
  view = limit_view_to_level(std::move(view), level);
  classification.images = std::move(view.images);
  classification.body_text = std::move(view.body_text);
  classification.sanitized_preview = std::move(view.sanitized_preview);
  classification.event = mail_headers_only(std::move(classification.event));
  return classification;
}

}  // namespace

CoreResult<HarnessOutcome<std::vector<MemoryContextItem>>> run_retrieve_memory_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    const MemoryFilter& filter) {
  auto work = [&]() -> CoreResult<std::vector<MemoryContextItem>> {
    MemoryItemFilter query;
    query.mailbox_id = filter.mailbox_id;
    query.sender = filter.sender;
    query.keywords = filter.subject_keywords;
    query.domain = filter.domain;
    query.limit = filter.limit;
    auto items = store.list_memory_items_filtered(query);
    if (!items) return unexpected(std::move(items).error());
    std::vector<MemoryContextItem> briefs;
    briefs.reserve(items->size());
    for (const auto& item : *items) briefs.push_back(MemoryContextItem::from_item(item));
    return briefs;
  };
  return run_harness_task(store, std::move(request), std::move(initial_cost), work, kNoOutputCheck);
}

CoreResult<HarnessOutcome<ClassificationOutcome>> run_classify_importance_task(
    Store& store, HarnessRequest request, const ClassifierAdapter& classifier,
    const ClassificationRequest& classification, HarnessReuse reuse) {
  const ClassificationRequest sent =
      gate_classification_request(classification, request.access_level);
  return run_harness_task(
      store, std::move(request), std::nullopt, [&] { return classifier.classify(sent); },
      [](const ClassificationOutcome& outcome) { return outcome.validate(); }, reuse);
}

CoreResult<HarnessOutcome<ActionExtraction>> run_extract_action_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    const ActionExtractRequest& extraction) {
  auto work = [&]() -> CoreResult<ActionExtraction> {
    ActionExtraction out;
    out.action_items = extraction.action_items;
    out.memory_candidates = extraction.memory_candidates;
    if (extraction.reminder) {
      out.reminder = extraction.reminder;
    } else if (extraction.important && !extraction.action_items.empty()) {
      out.reminder = ReminderDraft::bubble_now(
          "重要邮件：" + extraction.subject,
          extraction.sender + "：" + extraction.action_items.front().title);
    }
    return out;
  };
  auto check = [](const ActionExtraction& out) -> CoreResult<void> {
    if (out.reminder && (is_blank(out.reminder->title) || is_blank(out.reminder->body))) {
      return unexpected(CoreError::Validation("extracted reminder title/body is required"));
    }
    return {};
  };
  return run_harness_task(store, std::move(request), std::move(initial_cost), work, check);
}

CoreResult<HarnessOutcome<ReminderTask>> run_create_reminder_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    const ReminderDraft& draft, const std::string& event_id) {
  auto work = [&]() -> CoreResult<ReminderTask> {
    if (is_blank(draft.title)) {
      return unexpected(CoreError::Validation("reminder title is required"));
    }
    ReminderTask task = ReminderTask::create(event_id, draft);
    if (auto r = store.insert_reminder_task(task); !r) return unexpected(std::move(r).error());
    return task;
  };
  return run_harness_task(store, std::move(request), std::move(initial_cost), work, kNoOutputCheck);
}

CoreResult<HarnessOutcome<std::vector<MemoryCandidate>>> run_propose_memory_task(
    Store& store, HarnessRequest request, std::optional<HarnessRunCost> initial_cost,
    const std::vector<ModelMemoryCandidate>& drafts, const std::string& event_id,
    const std::string& source_run_id) {
  auto work = [&]() -> CoreResult<std::vector<MemoryCandidate>> {
    // A mail triaged again (after a failed step left it pending) proposes the same things under
    // a new run id; what the event already has, in any status, is not proposed twice.
    auto existing = store.list_memory_candidates();
    if (!existing) return unexpected(std::move(existing).error());
    auto items = store.list_memory_items();
    if (!items) return unexpected(std::move(items).error());
    // Several mails about one person or matter propose the same thing; the user is asked about
    // it once: not while a candidate about it waits for an answer, nor once it is remembered.
    // A contact is one person by address or name (same_contact), not by its title's letters:
    // the name the model wrote and the mailbox a thread names are asked about once. A mail has at
    // most a few candidates, so each is held against the open contacts one by one.
    std::unordered_set<std::string> open_subjects;
    std::vector<std::string> open_contacts;
    const auto open = [&](MemoryKind kind, const std::string& title) {
      if (kind == MemoryKind::Contact) {
        open_contacts.push_back(title);
        return true;
      }
      return open_subjects.insert(subject_key(kind, title)).second;
    };
    for (const MemoryItem& item : *items) {
      if (item.status == MemoryStatus::Active) open(item.kind, item.title);
    }
    std::unordered_set<std::string> known;
    size_t event_has = 0;
    for (const MemoryCandidate& c : *existing) {
      if (c.status == MemoryCandidateStatus::Pending) open(c.kind, c.title);
      if (c.event_id == event_id) {
        known.insert(draft_key(c.kind, c.title, c.summary));
        ++event_has;
      }
    }
    // A contact the model names by the sender's display name is the sender's mailbox.
    std::string sender;
    const bool names_contact = std::any_of(
        drafts.begin(), drafts.end(), [](const auto& d) { return d.kind == MemoryKind::Contact; });
    if (names_contact) {
      auto event = store.get_mail_event(event_id);
      if (!event) return unexpected(std::move(event).error());
      if (*event) sender = (*event)->sender;
    }
    const auto contact_open = [&](const std::string& title) {
      return std::any_of(open_contacts.begin(), open_contacts.end(),
                         [&](const std::string& t) { return same_contact(title, sender, t, {}); });
    };
    std::vector<MemoryCandidate> stored;
    for (const auto& draft : drafts) {
      // Also over several triages of the mail.
      if (event_has >= kMemoryCandidatesPerMail) break;
      if (is_blank(draft.title)) {
        return unexpected(CoreError::Validation("memory candidate title is required"));
      }
      if (!is_unit_interval(draft.confidence)) {
        return unexpected(CoreError::Validation("memory candidate confidence must be 0..1"));
      }
      MemoryCandidate candidate = MemoryCandidate::create(event_id, source_run_id, draft);
      if (!known.insert(draft_key(candidate.kind, candidate.title, candidate.summary)).second) {
        continue;
      }
      if (candidate.kind == MemoryKind::Contact && contact_open(candidate.title)) continue;
      if (!open(candidate.kind, candidate.title)) continue;
      if (auto r = store.insert_memory_candidate(candidate); !r) {
        return unexpected(std::move(r).error());
      }
      ++event_has;
      stored.push_back(std::move(candidate));
    }
    return stored;
  };
  return run_harness_task(store, std::move(request), std::move(initial_cost), work, kNoOutputCheck);
}

}  // namespace tandrel
