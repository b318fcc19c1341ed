// The registration of the command groups, each into the one table.
#pragma once

#include "desktop/shell/core/command_table.h"

namespace tandrel::desktop {

// AI processing of one event or of all pending ones, the diagnostic probe and an event's
// harness runs.
void register_ai_commands(CommandTable& table);
// The dashboard figures and their CSV export, the audit timeline and the triage rows.
void register_view_commands(CommandTable& table);
// Mailbox accounts, their syncs by hand, the manual scan and the first-scan summary.
void register_mailbox_commands(CommandTable& table);
// Mail bodies and attachments fetched back from the server.
void register_mail_body_commands(CommandTable& table);
// Mail rules and rule candidates.
void register_rule_commands(CommandTable& table);
// Memory notes, todos and memory candidates.
void register_memory_commands(CommandTable& table);
// Decision items.
void register_decision_commands(CommandTable& table);
// Thread lines.
void register_thread_commands(CommandTable& table);
// Outgoing mail: reply drafts, saved drafts and sending.
void register_outgoing_commands(CommandTable& table);
// The agent's questions to the user.
void register_ask_commands(CommandTable& table);
// Assignment candidates and user assignments.
void register_assignment_commands(CommandTable& table);
// Focus projects.
void register_focus_commands(CommandTable& table);
// The notification channel list, test and retried deliveries and the cloud channel switch.
void register_channel_commands(CommandTable& table);
// Chat sessions, turns and the three exchanges with the assistant.
void register_chat_commands(CommandTable& table);
// Cloud sign-in, profile, device registration and sync.
void register_cloud_commands(CommandTable& table);
// The bubble window's report of its stack and the user's actions on a bubble.
void register_bubble_commands(CommandTable& table);

}  // namespace tandrel::desktop
