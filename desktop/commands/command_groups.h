// The registration of the command groups for decisions and mail drafts, asks and assignments,
// notification channels, chat and the cloud account, each into the one table.
#pragma once

#include "desktop/shell/command_table.h"

namespace tandrel::desktop {

// Decision items, thread lines and outgoing mail.
void register_decision_commands(CommandTable& table);
// Agent asks, assignment candidates, user assignments and focus projects.
void register_agent_commands(CommandTable& table);
// The notification channel list, test and retried deliveries and the cloud channel switch.
void register_channel_commands(CommandTable& table);
// Chat sessions, turns and the three exchanges with the assistant.
void register_chat_commands(CommandTable& table);
// Cloud sign-in, profile, device registration and sync.
void register_cloud_commands(CommandTable& table);
// The bubble window's report of its stack and the user's actions on a bubble.
void register_bubble_commands(CommandTable& table);

}  // namespace tandrel::desktop
