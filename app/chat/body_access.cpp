/*
 * Answers whether a chat session may see a mail's body, from an in-memory set of grant keys and
 * from the stored mail rules. Granting, looking up and ending all rely on the one key format, so a
 * change to it must reach all three. The grant set is touched only under its read or write lock.
 */
#include "app/chat/body_access.h"

#include <fmt/format.h>

#include "app/audit_note.h"
#include "app/chat/chat_service.h"
#include "app/service_context.h"
#include "core/pipeline/rule_evaluation.h"
#include "core/pipeline/rule_sender_match.h"
#include "core/text/address.h"

namespace tandrel {

std::string body_access_grant_key(std::string_view session_id, std::string_view scope,
                                  std::string_view target) {
  return fmt::format("{}:{}:{}", session_id, scope, lowercase_angle_address(target));
}

bool sender_has_body_access_rule(const std::vector<MailRule>& rules, std::string_view sender_key) {
  for (const MailRule& rule : rules) {
    // The sender key is compared as given, so the caller must have normalised it already.
    if (rule.rule_type != RuleType::Allow || rule.action != RuleAction::AiJudge) continue;
    const auto sender = normalize_rule_sender(rule.effective_predicate().sender);
    if (sender && lowercase_angle_address(*sender) == sender_key) return true;
  }
  return false;
}

bool body_closed_to_rules(const std::vector<MailRule>& rules, const MailEvent& event) {
  // The stored decision counts even when the rule behind it is gone; the evaluation below it
  // catches a rule added after the mail was stored.
  if (event.decision == MailDecision::Protected || event.decision == MailDecision::Ignored) {
    return true;
  }
  const RuleDisposition now = evaluate_rules(rules, IncomingMessage::from_event(event)).disposition;
  return now == RuleDisposition::Protected || now == RuleDisposition::Ignored;
}

bool session_granted_body(const ChatService& chat, std::string_view session_id,
                          const MailEvent& event) {
  const std::string sender_key = lowercase_angle_address(event.sender);
  return chat.body_access_grants().read([&](const std::set<std::string>& grants) {
    return grants.contains(body_access_grant_key(session_id, kBodyAccessScopeEvent, event.id)) ||
           grants.contains(body_access_grant_key(session_id, kBodyAccessScopeSender, sender_key));
  });
}

AppResult<bool> ChatService::body_access_granted(const std::string& session_id,
                                                 const MailEvent& event) {
  const std::string sender_key = lowercase_angle_address(event.sender);
  // The read lock stays held across the rule check, so a grant being added waits for it.
  return body_access_grants_.read([&](const std::set<std::string>& grants) -> AppResult<bool> {
    if (grants.contains(body_access_grant_key(session_id, kBodyAccessScopeEvent, event.id)) ||
        grants.contains(body_access_grant_key(session_id, kBodyAccessScopeSender, sender_key))) {
      return true;
    }
    // Rules are read from the store on each call, so a changed rule counts from the next check on.
    // A failed read is an error, not a refusal.
    auto rules = context_->core->store()->list_mail_rules();
    if (!rules) return unexpected(AppError::Core(std::move(rules).error()));
    std::vector<MailRule> enabled;
    for (MailRule& rule : *rules) {
      if (rule.enabled) enabled.push_back(std::move(rule));
    }
    // Must come before the allow test: a sender with an allow rule would otherwise open a mail
    // that another rule protects.
    if (body_closed_to_rules(enabled, event)) return false;
    return sender_has_body_access_rule(enabled, sender_key);
  });
}

AppResult<void> ChatService::grant_body_access_once(const std::string& session_id,
                                                    const std::string& scope,
                                                    const std::string& target) {
  std::string key = body_access_grant_key(session_id, scope, target);
  // The grant is in force before the note is written, so an error returned from here can mean that
  // only the note failed.
  body_access_grants_.write([&](std::set<std::string>& grants) { grants.insert(std::move(key)); });
  return record_audit_note(*context_->core->store(), "note", "已允许本轮正文访问",
                           fmt::format("{}:{}", scope, target), target);
}

void ChatService::end_body_access_grants(const std::string& session_id) {
  // The keys of the session are those under "{session}:" (session ids are "chat_" and a UUID;
  // one holding ":" would at worst end another session's grants too, never keep one).
  const std::string prefix = session_id + ":";
  body_access_grants_.write([&](std::set<std::string>& grants) {
    // The set is sorted, so a session's keys lie side by side and the loop can stop at the first
    // foreign one. The colon in the prefix matters: ending "chat_1" leaves "chat_12:event:m"
    // alone.
    auto it = grants.lower_bound(prefix);
    while (it != grants.end() && it->starts_with(prefix)) it = grants.erase(it);
  });
}

}  // namespace tandrel
