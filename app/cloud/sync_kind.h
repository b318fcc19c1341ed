// The kinds of records that cloud sync exchanges, with the one wire name each carries in request
// queries and bodies, as the key of its cursor row, and in the sync report.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/enum.h"

namespace tandrel {

enum class SyncKind : uint8_t { Settings, Rule, Reminder, Memory, MailEvent };

template <>
struct EnumNames<SyncKind> {
  static constexpr std::string_view name = "SyncKind";
  static constexpr std::array<std::string_view, 5> names = {"settings", "rule", "reminder",
                                                            "memory", "mail_event"};
};

// "settings", "rule", "reminder", "memory" or "mail_event".
constexpr std::string_view sync_kind_name(SyncKind kind) { return enum_name(kind); }

// The four kinds with an adapter, in the order a sync run visits them; settings comes last and
// is handled by the run itself.
inline constexpr std::array<SyncKind, 4> kAdapterSyncKinds = {
    SyncKind::Rule, SyncKind::Reminder, SyncKind::Memory, SyncKind::MailEvent};

// The kinds named in the list, matched exactly and with case; other texts and repeats are
// ignored. Never fails.
std::set<SyncKind> parse_sync_kinds(const std::vector<std::string>& names);

}  // namespace tandrel
