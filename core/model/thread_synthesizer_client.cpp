/*
 * Groups mails about the same matter into clusters and asks a chat model to condense one cluster
 * into a status card. build_thread_clusters drops automated senders, keys the rest by sender
 * domain and normalized subject, and keeps groups that are large enough. For a chosen cluster,
 * synthesize_thread_line renders the prompt, makes the call, reads the JSON and has
 * validate_thread_output check it against the projects and hits that the prompt was built from. A
 * reply that declares too little signal is a successful NoThreadLine result, not an error. Apart
 * from constant prompt texts nothing is kept between calls.
 */
#include "core/model/thread_synthesizer_client.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/model/model_client.h"
#include "core/model/untrusted_text.h"
#include "core/records/mail_preview.h"
#include "core/records/model_outputs.h"
#include "core/records/prompt_lines.h"
#include "core/text/address.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

constexpr ModelCallShape kThreadShape{"thread synthesizer", 0.1, 700};

// Compared against an ASCII-lower-cased copy of the subject; the cut keeps the prefix's bytes.
constexpr std::array<std::string_view, 12> kSubjectPrefixes = {
    "re:",   "re：",   "fw:",   "fwd:",   "fw：",  "fwd：",
    "回复:", "回复：", "答复:", "答复：", "转发:", "转发：",
};

// Counted in bytes, not characters: three full-width characters as in "回复：" take 9 bytes in UTF-8,
// the longest entry. Derived from the list, so a longer prefix widens the window by itself.
constexpr size_t kLongestSubjectPrefix = [] {
  size_t longest = 0;
  for (const std::string_view p : kSubjectPrefixes) longest = std::max(longest, p.size());
  return longest;
}();

// Searched anywhere in the local part, so "orders-noreply" counts too. The declared size must
// equal the number of entries: a larger one would leave an empty string_view at the end, which
// find() locates in any text, and every sender with a local part would be dropped.
constexpr std::array<std::string_view, 19> kAutomatedLocalTokens = {
    "noreply",       "no-reply",      "no_reply",     "donotreply", "do-not-reply",
    "do_not_reply",  "notifications", "notification", "notify",     "notice",
    "mailer-daemon", "mailerdaemon",  "postmaster",   "bounce",     "bounces",
    "auto-confirm",  "autoconfirm",   "automated",    "system",
};

// Looked for in the whole sender text, display name included, unlike the tokens above.
constexpr std::array<std::string_view, 4> kAutomatedMarkers = {"请勿回复", "勿回复", "系统通知",
                                                               "自动通知"};

// Must stay identical to the error value the system prompt tells the model to send; otherwise a
// declined card would turn into a validation failure.
constexpr std::string_view kInsufficientSignal = "insufficient_signal";
// Looser than the 30 and 90 the prompt asks for, so a modest overrun is accepted.
constexpr size_t kTitleMaxChars = 60;
constexpr size_t kSummaryMaxChars = 200;

// Several of these rules are enforced by validate_thread_output: the two required fields, the
// three urgency words, the "insufficient_signal" answer and the quoting of desired_outcome in
// next_step. Change prompt and checks together.
constexpr std::string_view kThreadSystemPrompt =
    "你是坦德尔（Tandrel）的主线综合模型（plan 17 · SynthesizeThreadLine）。\n"
    "你会看到一个邮件簇：若干封发件人域名相同、主题签名相近的邮件，每封附带它的分类摘要。"
    "你的任务是把它们压缩成一张主线状态卡片，让用户一眼看清这件事现在到哪了。\n"
    "\n"
    "输出必须是恰好一个 JSON 对象，不要带 markdown 代码围栏，不要使用尾随逗号。"
    "枚举值 calm / watch / urgent 保持英文小写，不要翻译。\n"
    "对象的键：\n"
    "- title：≤30 字，中文，该事项主题，例如「Q3 预算审批」「合同续签」；\n"
    "- status_summary：≤90 字，中文，现在到哪了；不要复述邮件原文；\n"
    "- waiting_on：≤30 字或 null，这件事卡在谁身上，例如「市场部」「老板」「自己」；\n"
    "- last_progress：≤60 字或 null，最近一次新的动作，可附日期；\n"
    "- next_step：≤60 字或 null，建议的下一步；\n"
    "- urgency：calm、watch、urgent 之一。\n"
    "\n"
    "任何违反下列约束的情况都必须以 error 报告：本地 harness 会据此把这次运行记为失败，"
    "界面会显示「提取失败」卡片。永远不要输出占位字符串。\n"
    "\n"
    "约束：\n"
    "1. 全部自然语言字段使用简体中文。\n"
    "2. 不要编造信息。簇内邮件没有依据的字段一律为 null，不要写「暂无」「未提及」或空字符串。"
    "title 与 status_summary 必填；无法填写时，输出 {\"error\": \"insufficient_signal\"}。\n"
    "3. 如果这些邮件并不是同一件事，或信息量太少（例如只有一封单向通知、缺少上下文），"
    "请输出 error，不要硬凑卡片。\n"
    "4. urgency：簇里存在显式截止 / 关键决策点 / 上级催办 → urgent；"
    "有进展但当前无明确动作时间，需要持续关注 → watch；"
    "已经完成 / 仅信息同步 / 无新动向 → calm。\n"
    "5. last_progress 必须锚定到具体的日期或动作，不要写「有所推进」之类的模糊进展。\n"
    "6. 当本簇焦点命中不为空、且命中的焦点有 desired_outcome 时，next_step 必须回引它，"
    "优先写成「按你期望「{desired_outcome}」，下一步是...」。"
    "当邮件流的状态与焦点的 waiting_on 冲突时，status_summary 必须写明这一冲突，"
    "默认不偏信任何一方。\n"
    "7. 已批准的焦点归属纠错是用户审核过的长期纠错信号。"
    "与本簇或其焦点命中相关时，必须避免重复同样的归属错误。\n";

// Writes `rest` only when it returns true. The group ends at the first closing mark, and an
// opening mark without one is left as ordinary subject text.
bool starts_with_bracket_group(std::string_view text, std::string_view open, std::string_view close,
                               std::string_view& rest) {
  if (!text.starts_with(open)) return false;
  const size_t end = text.find(close);
  if (end == std::string_view::npos) return false;
  rest = text.substr(end + close.size());
  return true;
}

// The lines joined by "\n"; `empty` when there are none. Empty lines before the first non-empty
// one add no line break.
std::string join_prompt_lines(const std::vector<std::string>& lines, std::string_view empty) {
  if (lines.empty()) return std::string(empty);
  std::string out;
  for (const auto& line : lines) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

}  // namespace

// Peels reply prefixes and bracketed tags off the front in any mixture, then lower-cases. "Re:
// [Ops] 回复：Budget Q3" loses "Re:", "[Ops]" and "回复：" in three rounds and ends as "budget q3". A
// subject made only of such parts gives an empty text.
std::string normalize_subject_signature(std::string_view subject) {
  std::string_view text = trim_unicode_whitespace(subject);
  for (;;) {
    text = trim_unicode_whitespace(text);
    if (text.empty()) break;
    // Only the first few bytes can hold a prefix; lower-case just those, so a long subject
    // costs one pass over its length in total.
    const std::string head =
        ascii_lowercase(text.substr(0, std::min(text.size(), kLongestSubjectPrefix)));
    bool cut = false;
    for (const std::string_view prefix : kSubjectPrefixes) {
      if (std::string_view(head).starts_with(prefix)) {
        text.remove_prefix(prefix.size());
        cut = true;
        break;
      }
    }
    // After a cut the scan starts over, since another prefix or a tag may follow. Each repeat has
    // removed at least one byte, so the loop ends.
    if (cut) continue;
    std::string_view rest;
    // A tag is dropped whole, its content included, so mails that differ only in a leading tag
    // share a signature.
    if (starts_with_bracket_group(text, "[", "]", rest) ||
        starts_with_bracket_group(text, "【", "】", rest)) {
      text = rest;
      continue;
    }
    break;
  }
  return collapse_whitespace(unicode_lowercase(text));
}

bool is_automated_sender(std::string_view sender) {
  const std::string lowered = ascii_lowercase(sender);
  std::string_view address = lowered;
  const size_t open = address.find('<');
  const size_t close = address.find('>');
  // Without a well-ordered pair of angle brackets the whole text is taken as the address.
  if (open != std::string_view::npos && close != std::string_view::npos && close > open) {
    address = address.substr(open + 1, close - open - 1);
  }
  // With no "@" find() returns npos and substr keeps everything, so a bare "postmaster" is still
  // recognized.
  const std::string_view local = trim_unicode_whitespace(address.substr(0, address.find('@')));
  // A sender such as "@shop.com" has no local part to judge and counts as not automated.
  if (local.empty()) return false;
  for (const std::string_view token : kAutomatedLocalTokens) {
    if (local.find(token) != std::string_view::npos) return true;
  }
  for (const std::string_view marker : kAutomatedMarkers) {
    if (sender.find(marker) != std::string_view::npos) return true;
  }
  return false;
}

// Takes the groups by value so that the member mails can be moved into the result instead of
// copied.
std::vector<EventCluster> select_thread_clusters(ClusterGroups groups, size_t min_members) {
  // Zero is raised to one, so a group without members is never returned.
  const size_t minimum = std::max<size_t>(min_members, 1);
  std::vector<EventCluster> out;
  for (auto& [key, members] : groups) {
    if (members.size() < minimum) continue;
    // Newest first, which is the order the user prompt announces; mails with equal times keep
    // their order.
    std::stable_sort(members.begin(), members.end(), [](const MailEvent& a, const MailEvent& b) {
      return b.received_at < a.received_at;
    });
    // The key parts are copied because a range over the groups may expose them as const; only the
    // members are moved.
    out.push_back(EventCluster{key.first, key.second, std::move(members)});
  }
  return out;
}

// A mail joins a cluster only with a non-automated sender, a readable domain and a non-empty
// signature. Within the groups kept, the largest come first.
std::vector<EventCluster> build_thread_clusters(const std::vector<MailEvent>& events,
                                                size_t min_members) {
  ClusterGroups groups;
  for (const MailEvent& event : events) {
    if (is_automated_sender(event.sender)) continue;
    std::optional<std::string> domain = email_domain(event.sender);
    if (!domain) continue;
    std::string signature = normalize_subject_signature(event.subject);
    // Without this check, unrelated mails whose subjects are blank or consist only of "Re:" would
    // fall into one cluster per domain.
    if (signature.empty()) continue;
    // Creates the group on its first mail. Domain and signature are moved away here and must not
    // be used afterwards.
    groups[{std::move(*domain), std::move(signature)}].push_back(event);
  }
  std::vector<EventCluster> clusters = select_thread_clusters(std::move(groups), min_members);
  // The stable sort leaves clusters of equal size in the order select_thread_clusters gave them.
  std::stable_sort(clusters.begin(), clusters.end(),
                   [](const EventCluster& a, const EventCluster& b) {
                     return a.members.size() > b.members.size();
                   });
  return clusters;
}

// Follows the member order, so for a cluster built here the newest mail's id comes first.
std::vector<std::string> cluster_member_ids(const EventCluster& cluster) {
  std::vector<std::string> ids;
  ids.reserve(cluster.members.size());
  for (const MailEvent& member : cluster.members) ids.push_back(member.id);
  return ids;
}

ThreadCluster ThreadCluster::from_event_cluster(const EventCluster& cluster) {
  std::vector<std::string> ids = cluster_member_ids(cluster);
  // Sorted by id so that the same set of mails gives an equal value whatever their order in the
  // cluster.
  std::sort(ids.begin(), ids.end());
  return ThreadCluster{cluster.sender_domain, cluster.subject_signature, std::move(ids)};
}

std::vector<std::string> format_focus_correction_lines(const std::vector<MemoryItem>& items) {
  std::vector<std::string> lines;
  lines.reserve(items.size());
  for (const MemoryItem& item : items) lines.push_back("- " + item.title + " | " + item.summary);
  return lines;
}

// Treats three replies alike as no value: an absent field, blank text and the word "null" in any
// capitals, which a model may write as a string. Other text comes back trimmed.
std::optional<std::string> normalize_optional_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_unicode_whitespace(*text);
  if (trimmed.empty() || ascii_equals_ignoring_case(trimmed, "null")) return std::nullopt;
  return std::string(trimmed);
}

// Works in stages and stops at the first failure: the model's own error, the required texts,
// urgency, the focus rule, then the lengths.
CoreResult<ThreadSynthesisResult> validate_thread_output(const ModelThreadOutput& output,
                                                         const std::vector<FocusProject>& projects,
                                                         const std::vector<FocusHit>& hits) {
  // A non-blank error outranks any card fields sent beside it. A blank one is ignored and the card
  // is checked as usual.
  if (output.error) {
    const std::string_view error = trim_unicode_whitespace(*output.error);
    if (!error.empty()) {
      // The one refusal that counts as a valid outcome; any other error text fails the run with
      // that text in the message.
      if (error == kInsufficientSignal) return NoThreadLine{std::string(kInsufficientSignal)};
      return unexpected(
          CoreError::Validation("thread synthesizer refused to synthesize: " + std::string(error)));
    }
  }
  SynthesizedThread thread;
  thread.title = std::string(trim_unicode_whitespace(output.title.value_or("")));
  if (thread.title.empty()) {
    return unexpected(CoreError::Validation("thread synthesizer title is required"));
  }
  thread.status_summary = std::string(trim_unicode_whitespace(output.status_summary.value_or("")));
  if (thread.status_summary.empty()) {
    return unexpected(CoreError::Validation("thread synthesizer status_summary is required"));
  }
  // A missing urgency leaves the default of SynthesizedThread in place, while a present but blank
  // or unknown word is an error.
  if (output.urgency) {
    const std::string urgency = ascii_lowercase(trim_unicode_whitespace(*output.urgency));
    if (urgency == "calm") {
      thread.urgency = ThreadUrgency::Calm;
    } else if (urgency == "watch") {
      thread.urgency = ThreadUrgency::Watch;
    } else if (urgency == "urgent") {
      thread.urgency = ThreadUrgency::Urgent;
    } else {
      return unexpected(
          CoreError::Validation("thread synthesizer returned unknown urgency: " + urgency));
    }
  }
  // These three may be absent. They are normalized before the focus rule, so a next_step of "null"
  // counts as missing there.
  thread.waiting_on = normalize_optional_text(output.waiting_on);
  thread.last_progress = normalize_optional_text(output.last_progress);
  thread.next_step = normalize_optional_text(output.next_step);

  // Each matched focus with a desired_outcome must be quoted in next_step, so two hits with
  // different outcomes need both texts in it.
  if (!hits.empty() && !projects.empty()) {
    for (const FocusHit& hit : hits) {
      const auto project =
          std::find_if(projects.begin(), projects.end(),
                       [&](const FocusProject& p) { return p.id == hit.focus_id; });
      // A hit whose project is not in the list, or whose project states no outcome, asks nothing
      // of the reply.
      if (project == projects.end() || !project->desired_outcome) continue;
      const std::string_view outcome = trim_unicode_whitespace(*project->desired_outcome);
      if (outcome.empty()) continue;
      if (!thread.next_step) {
        return unexpected(CoreError::Validation(
            "thread synthesizer next_step is required when a matched focus has desired_outcome"));
      }
      // The outcome must appear word for word: with "本月签完", the step "按你期望「本月签完」，下一步是催法务" passes
      // and a paraphrase fails.
      if (thread.next_step->find(outcome) == std::string::npos) {
        return unexpected(CoreError::Validation(
            "thread synthesizer next_step must reference matched focus desired_outcome"));
      }
    }
  }

  // Checked after trimming, so surrounding whitespace does not count towards the limit.
  if (char_count(thread.title) > kTitleMaxChars) {
    return unexpected(CoreError::Validation("thread synthesizer title exceeds 60 chars"));
  }
  if (char_count(thread.status_summary) > kSummaryMaxChars) {
    return unexpected(CoreError::Validation("thread synthesizer status_summary exceeds 200 chars"));
  }
  return thread;
}

std::string_view thread_synthesizer_system_prompt() { return kThreadSystemPrompt; }

// Mail-derived values sit between the mail_content marks, with the note on them ahead of the
// opening mark; focus texts come after the closing one. A placeholder renamed here must be renamed
// in render_thread_synthesizer_user_prompt too.
const std::string& thread_synthesizer_user_template() {
  static const std::string text = join_prompt_lines({
      "<!--",
      "占位符：",
      "  {{sender_domain}}：本簇的发件人域名",
      "  {{subject_sig}}：本簇的主题签名",
      "  {{member_count}}：成员邮件数",
      "  {{member_lines}}：成员邮件，按时间倒序，一封一行",
      "  {{focus_context}}：当前焦点，一个一行；没有时为（无当前焦点）",
      "  {{focus_hits}}：本簇焦点命中，一条一行；没有时为（本簇未命中当前焦点）",
      "  {{focus_corrections}}：已批准的焦点归属纠错，一条一行；没有时为（无已批准焦点纠错）",
      "邮件内容放在 mail_content 标签之间，标签前是它的说明。",
      "-->",
      kUntrustedMailNote,
      "",
      kMailContentOpen,
      "本簇的发件人域名：{{sender_domain}}",
      "本簇的主题签名：{{subject_sig}}",
      "共 {{member_count}} 封邮件，按时间倒序列出：",
      "",
      "{{member_lines}}",
      kMailContentClose,
      "",
      "当前焦点（用户显式输入，不是邮件事实）：",
      "{{focus_context}}",
      "",
      "本簇焦点命中：",
      "{{focus_hits}}",
      "",
      "已批准的焦点归属纠错：",
      "{{focus_corrections}}",
  });
  return text;
}

// Builds each block of lines first, with a fixed phrase where a focus list is empty, so the model
// sees an explicit "none" instead of a blank section.
std::string render_thread_synthesizer_user_prompt(const EventCluster& cluster,
                                                  const std::vector<FocusProject>& projects,
                                                  const std::vector<FocusHit>& hits,
                                                  const std::vector<MemoryItem>& corrections) {
  const std::string count = std::to_string(cluster.members.size());
  const std::string members = join_prompt_lines(render_thread_member_lines(cluster.members), "");
  const std::string focus =
      join_prompt_lines(render_focus_context_lines(projects), "（无当前焦点）");
  const std::string hit_lines =
      join_prompt_lines(render_focus_hit_lines(hits, projects), "（本簇未命中当前焦点）");
  const std::string correction_lines =
      join_prompt_lines(format_focus_correction_lines(corrections), "（无已批准焦点纠错）");
  // Mail text is fenced in the template; defused, it cannot close the fence.
  const std::string domain = defuse_mail_text(cluster.sender_domain);
  const std::string signature = defuse_mail_text(cluster.subject_signature);
  const std::string fenced_members = defuse_mail_text(members);
  // Comments are removed from the template alone, before the values go in, so a "<!--" inside a
  // mail subject is not taken for a template comment.
  return render_prompt(strip_md_comments(thread_synthesizer_user_template()),
                       {{"sender_domain", domain},
                        {"subject_sig", signature},
                        {"member_count", count},
                        {"member_lines", fenced_members},
                        {"focus_context", focus},
                        {"focus_hits", hit_lines},
                        {"focus_corrections", correction_lines}});
}

// Sums the raw texts in bytes, with absent summaries and outcomes counting as zero. The fixed
// prompt text and the hit lines are not part of the sum.
size_t thread_synthesis_input_bytes(const EventCluster& cluster,
                                    const std::vector<FocusProject>& projects,
                                    const std::vector<MemoryItem>& corrections) {
  size_t bytes = 0;
  for (const MailEvent& m : cluster.members) {
    bytes += m.sender.size() + m.subject.size() + (m.ai_summary ? m.ai_summary->size() : 0);
  }
  for (const FocusProject& p : projects) {
    bytes += p.title.size() + (p.desired_outcome ? p.desired_outcome->size() : 0);
  }
  for (const MemoryItem& item : corrections) bytes += item.title.size() + item.summary.size();
  return bytes;
}

// Any failing stage ends the run with its own error and no retry here. The usage is returned for a
// NoThreadLine result as well, since that call also consumed tokens.
CoreResult<ThreadSynthesizerOutput> synthesize_thread_line(
    const ModelEndpoint& endpoint, const EventCluster& cluster,
    const std::vector<FocusProject>& projects, const std::vector<FocusHit>& hits,
    const std::vector<MemoryItem>& corrections) {
  const std::string user =
      render_thread_synthesizer_user_prompt(cluster, projects, hits, corrections);
  auto reply = call_json_model(kThreadShape, endpoint, kThreadSystemPrompt, user);
  if (!reply) return unexpected(std::move(reply).error());
  auto output = read_model_output<ModelThreadOutput>(kThreadShape.label, reply->json_object);
  if (!output) return unexpected(std::move(output).error());
  // Gets the same projects and hits as the prompt, so the reply is held only to focuses the model
  // was shown.
  auto result = validate_thread_output(*output, projects, hits);
  if (!result) return unexpected(std::move(result).error());
  return ThreadSynthesizerOutput{std::move(reply->usage), std::move(*result)};
}

}  // namespace tandrel
