#include "core/records/focus_project.h"

#include <algorithm>
#include <set>

#include "core/json/codec_impl.h"
#include "core/json/shape_impl.h"
#include "core/records/mail_event.h"
#include "core/records/record_id.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

bool is_active_top(const FocusProject& p) {
  return p.priority == FocusPriority::Top && p.status == FocusStatus::Active;
}

}  // namespace

std::string WaitingOn::prompt_text() const {
  struct Visit {
    std::string operator()(const Self_&) const { return "自己"; }
    std::string operator()(const Person& p) const { return "人：" + p.name; }
    std::string operator()(const External& e) const { return "外部：" + e.party; }
    std::string operator()(const Nothing&) const { return "无明确卡点"; }
  };
  return std::visit(Visit{}, v);
}

void FocusHit::to_json_value_list_field(JsonValue& object, std::string key,
                                        const std::vector<FocusHit>& hits) {
  object.set(std::move(key), tandrel::to_json_value(hits));
}

FocusProject FocusProject::create(std::string title, WaitingOn waiting_on,
                                  std::optional<std::string> desired_outcome,
                                  std::optional<UtcTime> due_at, FocusPriority priority,
                                  const std::vector<std::string>& keywords,
                                  std::optional<std::string> mailbox_scope) {
  FocusProject p;
  p.id = make_prefixed_id("focus");
  p.title = std::move(title);
  p.waiting_on = std::move(waiting_on);
  p.desired_outcome = std::move(desired_outcome);
  p.due_at = due_at;
  p.priority = priority;
  p.status = FocusStatus::Active;
  p.keywords = clean_keyword_list(keywords);
  p.mailbox_scope = std::move(mailbox_scope);
  p.created_at = now_utc();
  p.updated_at = p.created_at;
  return p;
}

void FocusProject::archive() {
  status = FocusStatus::Archived;
  archived_at = now_utc();
  updated_at = now_utc();
}

CoreResult<void> validate_focus_project(const FocusProject& project,
                                        const std::vector<FocusProject>& existing) {
  const size_t title_chars = char_count(trim_unicode_whitespace(project.title));
  if (title_chars < 1 || title_chars > 60) {
    return unexpected(CoreError::Validation("focus project title must be 1..=60 chars"));
  }
  if (project.desired_outcome && char_count(*project.desired_outcome) > 200) {
    return unexpected(CoreError::Validation("focus project desired_outcome must be <= 200 chars"));
  }
  if (is_active_top(project)) {
    const auto others = std::count_if(existing.begin(), existing.end(), [&](const FocusProject& p) {
      return p.id != project.id && is_active_top(p);
    });
    if (others >= 2) {
      return unexpected(CoreError::Validation("active top focus projects are limited to 2"));
    }
  }
  return {};
}

std::vector<std::string> clean_keyword_list(const std::vector<std::string>& keywords) {
  return collect_unique_trimmed(keywords, {});
}

std::vector<std::string> normalize_keywords(const std::vector<std::string>& keywords) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& keyword : keywords) {
    const std::string_view trimmed = trim_unicode_whitespace(keyword);
    if (trimmed.empty()) continue;
    if (!seen.insert(ascii_lowercase(trimmed)).second) continue;
    out.emplace_back(trimmed);
  }
  return out;
}

Importance adjust_importance_for_focus_hits(Importance importance,
                                            const std::vector<FocusHit>& hits) {
  const bool any_top = std::any_of(
      hits.begin(), hits.end(), [](const FocusHit& h) { return h.priority == FocusPriority::Top; });
  if (any_top) return Importance::Important;
  if (importance == Importance::Unknown && !hits.empty()) return Importance::Normal;
  return importance;
}

std::vector<FocusHit> compute_focus_hits(const std::vector<FocusProject>& projects,
                                         const MailEvent& event,
                                         const std::vector<std::string>& ai_focus_ids) {
  const std::string joined =
      event.subject + " " + event.sender + " " + event.ai_summary.value_or(std::string());
  const std::string text = ascii_lowercase(trim_unicode_whitespace(joined));
  std::vector<FocusHit> hits;
  for (const auto& p : projects) {
    if (p.status != FocusStatus::Active) continue;
    if (p.mailbox_scope && *p.mailbox_scope != event.mailbox_id) continue;
    std::optional<std::string> term;
    for (const auto& k : p.keywords) {
      const std::string_view t = trim_unicode_whitespace(k);
      if (t.empty()) continue;
      std::string lowered = ascii_lowercase(t);
      if (text.find(lowered) != std::string::npos) {
        term = std::move(lowered);
        break;
      }
    }
    if (term) {
      hits.push_back({p.id, p.priority, HitKind::Keyword, std::move(term)});
    } else if (std::find(ai_focus_ids.begin(), ai_focus_ids.end(), p.id) != ai_focus_ids.end()) {
      hits.push_back({p.id, p.priority, HitKind::AiSemantic, std::nullopt});
    }
  }
  return hits;
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(WaitingOn);
TANDREL_JSON_INSTANTIATE_SHAPE(WaitingOn);
TANDREL_JSON_DEFINE_ENTRY_POINTS(FocusHit);
TANDREL_JSON_DEFINE_ENTRY_POINTS(FocusProject);

std::vector<std::string> focus_hit_keys(const std::vector<FocusHit>& hits) {
  std::vector<std::string> keys;
  keys.reserve(hits.size());
  for (const FocusHit& hit : hits) {
    keys.push_back(hit.focus_id + ":" + std::string(enum_name(hit.priority)) + ":" +
                   std::string(enum_name(hit.hit_kind)));
  }
  return keys;
}

}  // namespace tandrel
