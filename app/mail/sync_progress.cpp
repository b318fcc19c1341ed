#include "app/mail/sync_progress.h"

#include <array>
#include <utility>

#include "app/wire/codec_shapes.h"
#include "core/json/codec_impl.h"

namespace tandrel {

SyncProgressSink discarding_sync_sink() {
  return [](SyncProgressDto) {};
}

std::string_view sync_stage_label(std::string_view stage) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kLabels = {{
      {"queued", "排队中"},
      {"connecting", "连接服务器"},
      {"tls", "TLS 握手"},
      {"authenticating", "登录认证"},
      {"opening_inbox", "打开收件箱"},
      {"searching", "检索新邮件"},
      {"fetching", "下载邮件"},
      {"processing", "本地分析"},
      {"completed", "已完成"},
      {"failed", "同步失败"},
      {"skipped", "跳过"},
  }};
  for (const auto& [key, label] : kLabels) {
    if (key == stage) return label;
  }
  return "同步中";
}

void report_sync_stage(const SyncProgressSink& sink, const MailboxAccount& account,
                       std::string_view stage, std::optional<std::string> detail, bool done,
                       bool ok) {
  if (!sink) return;
  SyncProgressDto dto;
  dto.mailbox_id = account.id;
  dto.mailbox_email = account.email;
  dto.stage = std::string(stage);
  dto.label = std::string(sync_stage_label(stage));
  dto.detail = std::move(detail);
  dto.done = done;
  dto.ok = ok;
  sink(std::move(dto));
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(SyncProgressDto);
TANDREL_JSON_INSTANTIATE_SHAPE(SyncProgressDto);

}  // namespace tandrel
