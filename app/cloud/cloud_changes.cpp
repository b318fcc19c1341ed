// Cloud changes that do not apply silently. A pulled settings copy is taken over field by field:
// what would widen what leaves the machine (AI switched on, image recognition switched on, a
// lower privacy level, full bodies cached, a new self-introduction or reply language, both texts
// that go into prompts) waits; an AI tier moved to another host loses its key, so it stays unused
// until the user enters one for that host. Those waiting changes, and the rules and memory items
// the adapters held, are put to the user as one approval ask; the answer applies or drops them.
// The user settings are the settings service's to write and the AI section the AI service's,
// both reached through the ports; the AI part runs inside the settings lock.
#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/cloud/cloud_held.h"
#include "app/cloud/cloud_service.h"
#include "app/cloud/sync_adapters.h"
#include "app/cloud/sync_error.h"
#include "app/cloud/sync_kind.h"
#include "app/credentials/credential_store.h"
#include "app/service_context.h"
#include "app/settings/settings_blob.h"
#include "app/settings/settings_store.h"
#include "app/stored/settings_texts.h"
#include "core/records/record_id.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

constexpr std::string_view kSettingsKind = "settings";
constexpr std::string_view kBatchPrefix = "cloudchg";
constexpr std::string_view kSettingsTarget = "app_settings";
// How much a privacy level keeps back: "S3" (headers only) most, then "S4" (bodies of allowed
// mail), then "S5" (their attachments too), then "standard" and any other text.
int privacy_rank(std::string_view level) {
  const std::string t = ascii_lowercase(trim_unicode_whitespace(level));
  if (t == "s3") return 3;
  if (t == "s4") return 2;
  if (t == "s5") return 1;
  return 0;
}

bool differs_and_set(const std::string& live, const std::string& pulled) {
  return pulled != live && !trim_unicode_whitespace(pulled).empty();
}

// What a pulled settings copy does to the live user settings.
struct UserSettingsPlan {
  UserSettings user;
  // The fields that wait, at their pulled values.
  JsonValue held = JsonValue::object();
  std::vector<std::string> held_lines;
};

UserSettingsPlan plan_user_settings(const UserSettings& live_user, const AppSettingsBlob& copy) {
  UserSettingsPlan plan;
  JsonValue& held_user = plan.held;

  // The copy's, except what would widen.
  plan.user = UserSettings::from_blob(copy.user);
  plan.user.updated_at_ms = live_user.updated_at_ms;
  if (privacy_rank(copy.user.privacy_level) < privacy_rank(live_user.privacy_level)) {
    held_user.set("privacy_level", copy.user.privacy_level);
    plan.held_lines.push_back(fmt::format("隐私级别从「{}」改为「{}」",
                                          shown_text(live_user.privacy_level),
                                          shown_text(copy.user.privacy_level)));
    plan.user.privacy_level = live_user.privacy_level;
  }
  if (live_user.body_cache_policy == BodyCachePolicy::StoreHeadersOnly &&
      plan.user.body_cache_policy == BodyCachePolicy::StoreFull) {
    held_user.set("body_cache_policy", std::string(enum_name(BodyCachePolicy::StoreFull)));
    plan.held_lines.push_back("正文缓存从仅邮件头改为完整正文");
    plan.user.body_cache_policy = live_user.body_cache_policy;
  }
  if (differs_and_set(live_user.self_introduction, copy.user.self_introduction)) {
    held_user.set("self_introduction", copy.user.self_introduction);
    plan.held_lines.push_back(
        fmt::format("自我介绍改为「{}」", shown_text(copy.user.self_introduction)));
    plan.user.self_introduction = live_user.self_introduction;
  }
  if (differs_and_set(live_user.language_preference, copy.user.language_preference)) {
    held_user.set("language_preference", copy.user.language_preference);
    plan.held_lines.push_back(fmt::format(
        "回复语言改为「{}」", shown_text(language_label(copy.user.language_preference))));
    plan.user.language_preference = live_user.language_preference;
  }
  return plan;
}

// The held user settings fields, as the user approved them.
void apply_held_user_settings(UserSettings& user, const JsonValue& held) {
  if (const JsonValue* u = held.find("user")) {
    if (auto v = wire_str(*u, "privacy_level")) user.privacy_level = std::move(*v);
    if (auto v = wire_str(*u, "body_cache_policy")) {
      user.body_cache_policy = parse_body_cache_policy(*v);
    }
    if (auto v = wire_str(*u, "self_introduction")) user.self_introduction = std::move(*v);
    if (auto v = wire_str(*u, "language_preference")) user.language_preference = std::move(*v);
  }
}

const AskOrigin& cloud_ask_origin() {
  static const AskOrigin origin{AskOrigin::Candidate{std::string(kCloudChangeAskOrigin)}};
  return origin;
}

// The batch the ask's approving option names, or empty text.
std::string ask_batch(const AgentAsk& ask) {
  for (const AskOption& option : ask.options) {
    if (const auto* approve = std::get_if<SideEffect::ApproveCandidate>(&option.side_effect.v)) {
      return approve->candidate_id;
    }
  }
  return {};
}

std::string change_label(const CloudHeldChange& change) {
  std::string label;
  for (const std::string& line : change.changes) {
    if (!label.empty()) label += "；";
    label += line;
  }
  return label;
}

// "云端同步带来 {n} 项待确认的更改：{lines}。是否应用？", the lines cut to fit the 200
// characters of a question.
std::string ask_question(const std::vector<CloudHeldChange>& pending) {
  size_t lines = 0;
  std::string listed;
  for (const CloudHeldChange& change : pending) {
    for (const std::string& line : change.changes) {
      if (!listed.empty()) listed += "；";
      listed += line;
      ++lines;
    }
  }
  const std::string head = fmt::format("云端同步带来 {} 项待确认的更改：", lines);
  constexpr std::string_view kTail = "。是否应用？";
  const size_t room = 200 - char_count(head) - char_count(kTail);
  return head + shown_text(listed, room) + std::string(kTail);
}

}  // namespace

bool is_cloud_change_batch(std::string_view id) {
  return id.starts_with(kBatchPrefix) && id.size() > kBatchPrefix.size() &&
         id[kBatchPrefix.size()] == '_';
}

AppResult<void> CloudService::take_cloud_settings(const AppSettingsBlob& copy, int64_t remote_ms) {
  // While the stored settings cannot be read, nothing is taken over: the save would be refused
  // anyway, and the keys of moved tiers must not go before it.
  if (auto writable = store_->check_writable(); !writable) return writable;
  // The AI key hold spans the plan and the removal of the moved tiers' keys: a settings save
  // stores a key and shows it in the runtime in the same hold, so the key removed here is the one
  // stored for the host the tier leaves, and a key saved for the new host comes after it.
  std::unique_lock key_hold = ports_.hold_ai_keys();
  // Judged against the live settings and written in one hold of the settings lock (the AI
  // section inside it, under the AI runtime's lock), so a change the user makes meanwhile is
  // either seen here, and an older copy loses to it, or made after, on top of the copy.
  std::optional<UserSettingsPlan> plan;
  std::optional<AiSectionPulled> ai;
  const auto taken =
      ports_.take_user_settings([&](const UserSettings& s) -> std::optional<UserSettings> {
        if (s.updated_at_ms >= 1 && remote_ms <= s.updated_at_ms) return std::nullopt;
        plan = plan_user_settings(s, copy);
        ai = ports_.take_pulled_ai_section(copy.ai);
        UserSettings next = plan->user;
        next.updated_at_ms = remote_ms;
        return next;
      });
  if (!taken) return {};

  const auto take_back = [&] { (*taken)([&] { ai->applied.take_back(); }); };
  // The keys of moved tiers leave the credential store before the new addresses are stored, so
  // the next start never pairs them either.
  for (const AiMovedTier& tier : ai->moved) {
    if (auto removed = context_->credentials->remove(CredentialKey::make(tier.kind, "default"));
        !removed) {
      take_back();
      return unexpected(core_error(std::move(removed).error()));
    }
  }
  key_hold.unlock();
  if (auto saved = store_->persist_blob(); !saved) {
    take_back();
    return unexpected(std::move(saved).error());
  }
  for (const AiMovedTier& tier : ai->moved) {
    if (!tier.had_key) continue;
    note("云端设置更换了 AI 地址，已清除该档密钥",
         fmt::format("{}: {}", tier.name, shown_text(tier.url, 80)), kSettingsTarget);
  }

  // {"user": {...}, "ai": {...}} with the fields that wait, the user's lines first.
  JsonValue held = JsonValue::object();
  if (!plan->held.as_object()->empty()) held.set("user", std::move(plan->held));
  if (!ai->held.as_object()->empty()) held.set("ai", std::move(ai->held));
  std::vector<std::string> lines = std::move(plan->held_lines);
  lines.insert(lines.end(), std::make_move_iterator(ai->held_lines.begin()),
               std::make_move_iterator(ai->held_lines.end()));
  SqliteStore& store = *context_->core->store();
  auto kept = lines.empty()
                  ? release_cloud_change(store, kSettingsKind, kHeldSettingsRecordId, remote_ms)
                  : hold_cloud_change(store, kSettingsKind, kHeldSettingsRecordId, remote_ms,
                                      std::move(lines), std::move(held));
  if (!kept) return unexpected(sync_app_error(kept.error()));
  return {};
}

AppResult<void> CloudService::ask_about_cloud_changes() {
  SqliteStore& store = *context_->core->store();
  auto rows = store.list_cloud_held_changes();
  if (!rows) return unexpected(core_error(std::move(rows).error()));
  std::vector<CloudHeldChange> pending;
  for (CloudHeldChange& row : *rows) {
    if (row.status == CloudHeldStatus::Pending) pending.push_back(std::move(row));
  }
  if (pending.empty()) {
    // Newer pulls or the user's own changes left nothing to ask: an open question goes.
    for (AskStatus status : {AskStatus::Pending, AskStatus::BubbleShown}) {
      auto open = store.list_agent_asks(status);
      if (!open) return unexpected(core_error(std::move(open).error()));
      for (const AgentAsk& ask : *open) {
        if (ask.origin != cloud_ask_origin()) continue;
        auto r = store.modify_agent_ask(ask.id, [](AgentAsk& live) -> CoreResult<ChangeAction> {
          if (!is_open_ask_status(live.status)) return ChangeAction::Keep;
          live.status = AskStatus::Superseded;
          return ChangeAction::Write;
        });
        if (!r) return unexpected(core_error(std::move(r).error()));
      }
    }
    return {};
  }
  auto asks = store.list_agent_asks(std::nullopt);
  if (!asks) return unexpected(core_error(std::move(asks).error()));

  // Nothing to do while one unanswered ask lists exactly the changes that wait.
  const std::string& batch = pending.front().batch_id;
  const bool one_batch =
      !batch.empty() && std::all_of(pending.begin(), pending.end(),
                                    [&](const CloudHeldChange& c) { return c.batch_id == batch; });
  if (one_batch) {
    std::set<std::string> ids;
    for (const CloudHeldChange& c : pending) ids.insert(c.id);
    for (const AgentAsk& ask : *asks) {
      if (ask.origin != cloud_ask_origin() || ask_batch(ask) != batch) continue;
      if (ask.status != AskStatus::Pending && ask.status != AskStatus::BubbleShown &&
          ask.status != AskStatus::Dismissed) {
        continue;
      }
      std::set<std::string> listed;
      for (const ContextRef& ref : ask.context_refs) listed.insert(ref.id);
      if (listed == ids) return {};
    }
  }

  const std::string next_batch = make_prefixed_id(kBatchPrefix);
  std::vector<ContextRef> context;
  for (const CloudHeldChange& c : pending) {
    auto tagged = store.modify_cloud_held_change(
        c.id, [&](CloudHeldChange& live) -> CoreResult<ChangeAction> {
          if (live.status != CloudHeldStatus::Pending || live.version_ms != c.version_ms) {
            return ChangeAction::Keep;
          }
          live.batch_id = next_batch;
          return ChangeAction::Write;
        });
    if (!tagged) return unexpected(core_error(std::move(tagged).error()));
    context.push_back(ContextRef{ContextKind::Candidate, c.id, change_label(c)});
  }
  std::vector<AskOption> options = {
      {"approve", "应用", {SideEffect::ApproveCandidate{next_batch}}},
      {"dismiss", "不应用", {SideEffect::DismissCandidate{next_batch}}},
  };
  auto ask =
      create_agent_ask(AskKind::Approval, AskUrgency::Today, ask_question(pending),
                       std::move(context), std::move(options), cloud_ask_origin(), std::nullopt);
  if (!ask) return unexpected(core_error(std::move(ask).error()));
  return ports_.post_agent_ask(std::move(*ask));
}

AppResult<void> CloudService::approve_cloud_changes(const std::string& batch_id) {
  SqliteStore& store = *context_->core->store();
  auto rows = store.list_cloud_held_changes();
  if (!rows) return unexpected(core_error(std::move(rows).error()));
  uint64_t applied = 0;
  for (const CloudHeldChange& row : *rows) {
    if (row.status != CloudHeldStatus::Pending || row.batch_id != batch_id) continue;
    if (row.kind == kSettingsKind) {
      if (auto r = apply_approved_settings(row.object); !r) return r;
    } else if (row.kind == sync_kind_name(SyncKind::Rule) ||
               row.kind == sync_kind_name(SyncKind::Memory)) {
      // Merged as it would have been without the question: a version older than the record
      // as it now stands (the user changed it since) changes nothing.
      auto r = row.kind == sync_kind_name(SyncKind::Rule)
                   ? apply_remote_rule(store, row.object, CloudMerge::Approved)
                   : apply_remote_memory(store, row.object, CloudMerge::Approved);
      if (!r) return unexpected(sync_app_error(r.error()));
    }
    auto done = store.modify_cloud_held_change(
        row.id, [&](CloudHeldChange& live) -> CoreResult<ChangeAction> {
          return live.batch_id == batch_id && live.version_ms == row.version_ms
                     ? ChangeAction::Delete
                     : ChangeAction::Keep;
        });
    if (!done) return unexpected(core_error(std::move(done).error()));
    ++applied;
  }
  note("已应用云端更改", fmt::format("{} 项", applied), "cloud_sync");
  return {};
}

AppResult<void> CloudService::reject_cloud_changes(const std::string& batch_id) {
  SqliteStore& store = *context_->core->store();
  auto rows = store.list_cloud_held_changes();
  if (!rows) return unexpected(core_error(std::move(rows).error()));
  uint64_t dropped = 0;
  for (const CloudHeldChange& row : *rows) {
    if (row.status != CloudHeldStatus::Pending || row.batch_id != batch_id) continue;
    // Kept as rejected, so the same version pulled again is not asked about again.
    auto done = store.modify_cloud_held_change(
        row.id, [&](CloudHeldChange& live) -> CoreResult<ChangeAction> {
          if (live.batch_id != batch_id || live.status != CloudHeldStatus::Pending) {
            return ChangeAction::Keep;
          }
          live.status = CloudHeldStatus::Rejected;
          return ChangeAction::Write;
        });
    if (!done) return unexpected(core_error(std::move(done).error()));
    ++dropped;
  }
  note("未应用云端更改", fmt::format("{} 项", dropped), "cloud_sync");
  return {};
}

AppResult<void> CloudService::apply_approved_settings(const JsonValue& held) {
  std::optional<SectionApplied> ai;
  const auto taken = ports_.take_user_settings([&](const UserSettings& live) {
    UserSettings s = live;
    apply_held_user_settings(s, held);
    if (const JsonValue* a = held.find("ai")) ai = ports_.take_approved_ai_section(*a);
    // The user's approval is a change made now.
    s.updated_at_ms = next_settings_stamp(s.updated_at_ms);
    return std::optional<UserSettings>(std::move(s));
  });
  if (auto saved = store_->persist_blob(); !saved) {
    (*taken)([&] {
      if (ai) ai->take_back();
    });
    return unexpected(std::move(saved).error());
  }
  return {};
}

}  // namespace tandrel
