#include "app/cloud/sync_kind.h"

namespace tandrel {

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
