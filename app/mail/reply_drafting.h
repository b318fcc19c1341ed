// Helpers of AI reply drafting (MailService::generate_reply_draft in app/mail/reply_drafting.cpp)
// that are worth naming on their own: the memory lines the composer reads, the stored draft an
// identical earlier run stands for, and the thread fields every reply carries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/mail/mail_dtos.h"
#include "core/model/compose_reply_client.h"
#include "core/records/mail_event.h"
#include "core/records/memory.h"
#include "core/records/outgoing_message.h"

namespace tandrel {

// A reply the composer wrote for one mail (MailService::compose_reply): the draft an identical
// earlier run saved, or a new draft not saved yet, with the run that composed it.
struct ComposedReply {
  // The earlier run's saved draft; none for a new draft.
  std::optional<OutgoingMessageDto> saved;
  std::string run_id;
  std::string event_id;
  // The new draft; empty when `saved` holds the answer.
  ComposeDraft draft;
};

// The note the composer reads in place of the body of a mail the privacy gate keeps closed.
inline constexpr std::string_view kReplyBodyClosedNote =
    "（正文未授权，AI 不读取，请基于元数据起草）";
// The answer of a reused run whose draft is no longer there to give.
inline constexpr std::string_view kReplyReuseWithoutDraft =
    "本次起草命中幂等缓存，但本地未保留草稿；请编辑后另存为新草稿";

// One memory item as one line of the composer's prompt: "{title}：{summary}" when the summary
// is not blank after trimming, else "{title}（{kind}）" with the kind in upper camel case
// ("RuleHint"). Never fails.
std::string memory_prompt_line(const MemoryItem& item);

// The draft that an earlier identical drafting run left for the event: the first message (in
// the given order) that answers the event, was made by that run and is still a draft. A message
// sent, being sent or failed since is never handed back as the answer of a new request, so a
// later request cannot rewrite it. None when there is no such message.
std::optional<OutgoingMessage> find_draft_for_event(const std::vector<OutgoingMessage>& messages,
                                                    const MailEvent& event,
                                                    std::string_view run_id);

// The fields that join a reply to its parent's thread (RFC 5322 3.6.4): In-Reply-To the parent's
// Message-ID, References the parent's references followed by its Message-ID (once: a parent
// that names itself last is not named twice). Ids are taken as stored, whatever their shape. A
// parent without a Message-ID gives no In-Reply-To and its references alone.
struct ReplyThread {
  std::optional<std::string> in_reply_to;
  std::vector<std::string> references;
};
ReplyThread reply_thread(const MailEvent& parent);

}  // namespace tandrel
