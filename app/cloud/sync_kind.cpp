#include "app/cloud/sync_kind.h"

namespace tandrel {

std::string_view sync_kind_name(SyncKind kind) {
  switch (kind) {
    case SyncKind::Settings:
      return "settings";
    case SyncKind::Rule:
      return "rule";
    case SyncKind::Reminder:
      return "reminder";
    case SyncKind::Memory:
      return "memory";
    case SyncKind::MailEvent:
      return "mail_event";
  }
  return "settings";
}

std::set<SyncKind> parse_sync_kinds(const std::vector<std::string>& names) {
  std::set<SyncKind> out;
  for (const auto& name : names) {
    for (SyncKind kind : {SyncKind::Settings, SyncKind::Rule, SyncKind::Reminder, SyncKind::Memory,
                          SyncKind::MailEvent}) {
      if (name == sync_kind_name(kind)) out.insert(kind);
    }
  }
  return out;
}

}  // namespace tandrel
