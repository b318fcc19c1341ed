/*
 * Turns a sync stage into a labelled progress record, hands it to the caller's sink, and compiles
 * the JSON codecs of the progress and mail-change records.
 */
#include "app/mail/sync_progress.h"

#include <array>
#include <utility>

#include "app/wire/codec_shapes.h"
#include "core/json/codec_impl.h"

namespace tandrel {

// Unlike an empty sink, this one can be called, so report_sync_stage still builds the record
// before it is dropped.
SyncProgressSink discarding_sync_sink() {
  return [](SyncProgressDto) {};
}

std::string_view sync_stage_label(MailboxSyncStage stage) {
  // In the order of the stages; identifying has no label of its own.
  static constexpr std::array<std::string_view, 12> kLabels = {
      "排队中",     "连接服务器", "TLS 握手", "登录认证", "同步中",   "打开收件箱",
      "检索新邮件", "下载邮件",   "本地分析", "已完成",   "同步失败", "跳过"};
  // The enum value is the index, so value 4 gives "同步中"; reordering or inserting a stage needs the
  // same change in kLabels.
  return kLabels[static_cast<size_t>(stage)];
}

void report_sync_stage(const SyncProgressSink& sink, const MailboxAccount& account,
                       MailboxSyncStage stage, std::optional<std::string> detail, bool done,
                       bool ok) {
  // With an empty sink nothing is built or reported.
  if (!sink) return;
  SyncProgressDto dto;
  dto.mailbox_id = account.id;
  dto.mailbox_email = account.email;
  dto.stage = stage;
  dto.label = std::string(sync_stage_label(stage));
  dto.detail = std::move(detail);
  dto.done = done;
  dto.ok = ok;
  sink(std::move(dto));
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(SyncProgressDto);
TANDREL_JSON_INSTANTIATE_SHAPE(SyncProgressDto);
TANDREL_JSON_DEFINE_ENTRY_POINTS(MailChangedDto);
TANDREL_JSON_INSTANTIATE_SHAPE(MailChangedDto);

}  // namespace tandrel
