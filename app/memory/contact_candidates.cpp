// Contact proposals: senders who keep turning up in the active thread lines become contact
// memory candidates for the user to review, unless they are known or already proposed, under
// this title or another one for the same person (same_contact).
#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>

#include "app/memory/memory_service.h"
#include "app/service_context.h"
#include "app/wire/memory_views.h"
#include "core/text/address.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

constexpr float kContactConfidence = 0.65f;

struct Participant {
  // One entry per (thread line, member event) pair, most recently updated line first.
  std::vector<std::string> evidence;
  // Distinct thread-line titles, in the order first met.
  std::vector<std::string> titles;
};

}  // namespace

AppResult<uint64_t> MemoryService::propose_contact_memory_candidates() {
  auto& store = *context_->core->store();
  auto lines = store.list_thread_lines(ThreadLineState::Active);
  if (!lines) return unexpected(AppError::Core(std::move(lines).error()));
  if (lines->empty()) return uint64_t{0};
  auto events = store.list_mail_events();
  if (!events) return unexpected(AppError::Core(std::move(events).error()));
  auto items = store.list_memory_items();
  if (!items) return unexpected(AppError::Core(std::move(items).error()));
  auto candidates = store.list_memory_candidates();
  if (!candidates) return unexpected(AppError::Core(std::move(candidates).error()));

  const auto by_id = index_mail_events_by_id(*events);
  std::vector<std::string> order;
  std::unordered_map<std::string, Participant> participants;
  for (const ThreadLine& line : *lines) {
    for (const std::string& member : line.member_event_ids) {
      auto it = by_id.find(member);
      if (it == by_id.end()) continue;
      std::string key = ascii_lowercase(trim_unicode_whitespace(it->second->sender));
      if (key.empty()) continue;
      auto [p, inserted] = participants.try_emplace(key);
      if (inserted) order.push_back(key);
      p->second.evidence.push_back(it->second->id);
      auto& titles = p->second.titles;
      if (std::find(titles.begin(), titles.end(), line.title) == titles.end()) {
        titles.push_back(line.title);
      }
    }
  }

  uint64_t created = 0;
  for (const std::string& key : order) {
    const Participant& p = participants.at(key);
    std::vector<std::string_view> titles;
    for (const std::string& t : p.titles) {
      if (!trim_unicode_whitespace(t).empty()) titles.push_back(t);
    }
    if (p.evidence.size() < 3 && titles.size() < 2) continue;
    // Known or proposed under another title too: the name the model wrote for a mail of this
    // sender ("张伟") is the same person as the mailbox ("张伟 <z@x.cn>").
    const auto sender_of = [&](const std::string& event_id) -> std::string_view {
      const auto it = by_id.find(event_id);
      return it == by_id.end() ? std::string_view() : std::string_view(it->second->sender);
    };
    const bool known = std::any_of(items->begin(), items->end(), [&](const MemoryItem& m) {
      return m.status == MemoryStatus::Active && m.kind == MemoryKind::Contact &&
             same_contact(key, {}, m.title, sender_of(m.source_event_id));
    });
    const bool proposed =
        std::any_of(candidates->begin(), candidates->end(), [&](const MemoryCandidate& c) {
          return c.status == MemoryCandidateStatus::Pending && c.kind == MemoryKind::Contact &&
                 same_contact(key, {}, c.title, sender_of(c.event_id));
        });
    if (known || proposed) continue;

    ModelMemoryCandidate proposal;
    proposal.kind = MemoryKind::Contact;
    proposal.title = key;
    proposal.summary = fmt::format("该联系人近期频繁出现在主线「{}」等邮件中，共 {} 封证据邮件。",
                                   titles.empty() ? std::string_view("活跃主线") : titles.front(),
                                   p.evidence.size());
    proposal.proposed_action = MemoryProposedAction::Remember;
    proposal.confidence = kContactConfidence;
    auto candidate = MemoryCandidate::create(
        p.evidence.empty() ? std::string("thread-participant") : p.evidence.front(),
        fmt::format("thread_participant:{}", key), std::move(proposal));
    if (auto r = store.insert_memory_candidate(candidate); !r) {
      return unexpected(AppError::Core(std::move(r).error()));
    }
    ++created;
  }
  if (created > 0) {
    if (auto derived = ports_.derive_candidate_asks(); !derived) {
      return unexpected(std::move(derived).error());
    }
  }
  return created;
}

}  // namespace tandrel
