// The generated mail of the benchmarks: the same rows on every run, so that figures of
// different runs and programs compare.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/records/mail_event.h"
#include "core/records/mailbox_account.h"

namespace tandrel::bench {

// Mail with bodies of the usual sizes: a plain text of one to three KB on every event, an HTML
// part of a few KB on most, a preview, an AI summary on a quarter, decisions of every kind.
// English and Chinese texts from fixed lists with a fixed seed, so every run stores the same rows.
// Each event is handed to `take` as it is made, so that a large store is written without all of
// its mail in memory at once.
template <class Take>
void for_each_synthetic_event(int count, Take&& take) {
  const std::vector<std::string> subjects = {
      "Invoice #{} from ACME billing",
      "Weekly report for team {}",
      "Re: budget for Q{} planning",
      "Your order {} has shipped",
      "项目进度周报 第{}周",
      "会议纪要：产品评审 {}",
      "报价单确认 编号{}",
      "请审批：出差申请 {}",
      "Security alert for account {}",
  };
  const std::vector<std::string> senders = {
      "Alice <alice@example.com>",    "billing@acme.test",
      "陈伟 <chen.wei@公司.cn>",      "noreply@mail.test",
      "张三 <zhang.san@partner.com>", "Support <support@acme.test>"};
  const std::vector<std::string> paragraphs = {
      "Please find the attached document and reply by Friday. The numbers for this week are in; "
      "see the summary below and let me know whether the totals match your records.\n\n",
      "本周项目进度：前端完成百分之八十，后端联调中，预计下周一上线。请各位负责人在周五前确认各自"
      "模块的测试结果，如有问题及时反馈。\n\n",
      "Thanks for your order. Your tracking number is now active and the parcel should arrive "
      "within three working days. If anything is missing, reply to this message.\n\n",
      "各位好，附件是本次会议的纪要，请在周五前确认。会议决定：一、预算按季度审批；二、出差申请统一"
      "走系统；三、下次评审定于下周三下午。\n\n",
  };
  const MailDecision decisions[] = {MailDecision::Normal, MailDecision::Ignored,
                                    MailDecision::Important, MailDecision::Protected,
                                    MailDecision::Normal};

  std::mt19937 rng(20240301);
  auto pick = [&](const std::vector<std::string>& v) -> const std::string& {
    return v[std::uniform_int_distribution<size_t>(0, v.size() - 1)(rng)];
  };
  for (int i = 0; i < count; ++i) {
    IncomingMessage m;
    m.mailbox_id = fmt::format("mailbox_{}", i % 3);
    m.message_uid = std::to_string(i + 1);
    m.message_id = fmt::format("<{}.{}@bench.test>", i, rng() % 100000);
    m.sender = pick(senders);
    m.subject = fmt::format(fmt::runtime(pick(subjects)), i % 53);
    m.recipients_to = {"me@example.com"};
    if (i % 5 == 0) m.recipients_cc = {"team@example.com", "boss@example.com"};
    m.received_at = UtcTime{1'700'000'000 + i * 37, 0};
    MailEvent e = MailEvent::create(m);
    std::string text;
    const int parts = 3 + static_cast<int>(rng() % 8);
    for (int p = 0; p < parts; ++p) text += pick(paragraphs);
    e.body_preview = text.substr(0, 120);
    if (i % 5 != 4) {
      std::string html = "<html><body><div style=\"font-family:sans-serif\">";
      for (int p = 0; p < parts; ++p) html += "<p>" + pick(paragraphs) + "</p>";
      e.body_html = html + "</div></body></html>";
    }
    e.body_text = std::move(text);
    if (i % 4 == 0) e.ai_summary = fmt::format("Asks for a reply about item {}.", i);
    e.set_decision(decisions[i % 5], fmt::format("rule {}", i % 7), PrivacyLevel::S4MailBody);
    take(std::move(e));
  }
}

// Three connected IMAP accounts on this machine at the given port, the mailboxes of the events.
inline std::vector<MailboxAccount> synthetic_accounts(uint16_t imap_port) {
  std::vector<MailboxAccount> out;
  for (int i = 0; i < 3; ++i) {
    MailboxAccount a;
    a.id = fmt::format("mailbox_{}", i);
    a.email = fmt::format("me{}@example.com", i);
    a.imap_host = "127.0.0.1";
    a.imap_port = imap_port;
    a.status = MailboxStatus::Connected;
    out.push_back(std::move(a));
  }
  return out;
}

}  // namespace tandrel::bench
