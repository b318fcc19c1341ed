/*
 * Decides which mail events a watch scope covers by visiting the scope's variant with a Matcher
 * bound to one event. The combining alternatives call watch_scope_matches again for their members,
 * so a nested scope is walked depth first against that same event. events_in_watch_scope runs the
 * test over a whole list, after comparing mailboxes.
 */
#include "app/assignments/watch_scope.h"

#include <algorithm>
#include <string>
#include <string_view>

#include "core/text/address.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

bool contains_folded(std::string_view haystack, std::string_view needle) {
  return ascii_lowercase(haystack).find(ascii_lowercase(needle)) != std::string::npos;
}

// Holds the event by reference, so a Matcher must not outlive the event it was built for.
struct Matcher {
  const MailEvent& event;

  bool operator()(const WatchScope::FromSender& s) const {
    return contains_folded(event.sender, s.address);
  }
  bool operator()(const WatchScope::SenderDomain& s) const {
    const auto domain = email_domain(event.sender);
    return domain && ascii_equals_ignoring_case(*domain, s.domain);
  }
  bool operator()(const WatchScope::KeywordMatch& s) const {
    if (s.keywords.empty()) return false;
    // The spaces keep a keyword from matching across two fields: subject "ab" and sender "cd" give
    // "ab cd", in which "bc" is not found. A keyword that itself holds a space can still span the
    // join.
    std::string text = event.subject;
    text += ' ';
    text += event.sender;
    text += ' ';
    text += event.body_preview.value_or("");
    text += ' ';
    text += event.ai_summary.value_or("");
    text = ascii_lowercase(text);
    return std::any_of(s.keywords.begin(), s.keywords.end(), [&](const std::string& k) {
      return text.find(ascii_lowercase(k)) != std::string::npos;
    });
  }
  bool operator()(const WatchScope::FocusProject& s) const {
    return event.ai_summary && event.ai_summary->find(s.focus_id) != std::string::npos;
  }
  bool operator()(const WatchScope::ThreadLine& s) const { return event.id == s.thread_id; }
  bool operator()(const WatchScope::All& s) const {
    return std::all_of(s.scopes.begin(), s.scopes.end(),
                       [&](const WatchScope& m) { return watch_scope_matches(m, event); });
  }
  bool operator()(const WatchScope::Any& s) const {
    return std::any_of(s.scopes.begin(), s.scopes.end(),
                       [&](const WatchScope& m) { return watch_scope_matches(m, event); });
  }
};

}  // namespace

bool watch_scope_matches(const WatchScope& scope, const MailEvent& event) {
  return std::visit(Matcher{event}, scope.v);
}

std::vector<MailEvent> events_in_watch_scope(const UserAssignment& assignment,
                                             std::vector<MailEvent> events) {
  std::erase_if(events, [&](const MailEvent& event) {
    // The mailbox test comes first, so mail from another mailbox is dropped without its texts
    // being searched.
    if (assignment.linked_mailbox_id && event.mailbox_id != *assignment.linked_mailbox_id) {
      return true;
    }
    return !watch_scope_matches(assignment.watch_scope, event);
  });
  return events;
}

}  // namespace tandrel
