/*
 * Asks the model whether a mail awaits a decision and accepts the answer only after checking it
 * against the input. run_decision_extractor renders the prompt, makes the call, parses the JSON
 * and hands the result to validate_decision_output, which leaves the deadline rules to
 * check_deadline_source. Evidence has to occur in the mail's own texts, and a focus deadline has
 * to agree with a listed project. The first broken rule ends the run with an error, while an
 * answer that sees no request is a success with an empty decision.
 */
#include "core/model/decision_extractor_client.h"

#include <utility>

#include "core/model/model_client.h"
#include "core/model/untrusted_text.h"
#include "core/records/model_outputs.h"
#include "core/records/prompt_lines.h"
#include "core/text/text_helpers.h"

namespace tandrel {
namespace {

// The label names call and parsing errors; extractor_invalid spells the same words itself, so
// change both together.
constexpr ModelCallShape kDecisionShape{"decision extractor", 0.0, 500};

// The prose quotes are the full-width “ ”; the ASCII ones belong to JSON and code spans.
constexpr std::string_view kDecisionSystemPrompt =
    R"PROMPT(你是坦德尔的“决断抽取”模型（plan 17 · ExtractDecisionItem）。你的唯一任务：判断这封邮件是否在显式或隐式地等待用户做出决定 / 回复 / 确认，并且若是，则抽出**唯一一条**归一化的 ask。

输出必须是恰好一个 JSON 对象，不要带 markdown 代码围栏，不要使用尾随逗号。结构如下（其中枚举值 `low` / `normal` / `urgent` 保持英文小写，不要翻译）：
{
  "is_decision_request": true | false,
  "ask_text": "中文，<60 字，归一化的 ask；多重 ask 请用「并」「以及」拼成一句",
  "urgency": "low" | "normal" | "urgent",
  "deadline": "RFC3339 时间戳或 null",
  "deadline_source": "mail_text" | "focus_project" | null,
  "deadline_focus_id": "当 deadline_source=focus_project 时填写对应 focus_id，否则 null",
  "evidence_excerpt": "从邮件原文逐字截取，<120 字符；不允许改写、翻译、缩略或拼接"
}

约束（违反任意一条都视为提取失败，请输出 `is_decision_request=false` 而不是编造）：

1. 仅当邮件**显式或隐式要求用户回复 / 批准 / 确认 / 选择 / 提供信息**时，才输出 `is_decision_request=true`。
2. 单纯通知、营销、自动化系统提醒、订阅推送、收据、登录验证码、活动报名链接、IT 公告等→ `is_decision_request=false`。
3. 当 `is_decision_request=false` 时，`ask_text` / `urgency` / `deadline` / `deadline_source` / `deadline_focus_id` / `evidence_excerpt` 全部设为空字符串或 null，但 JSON 结构必须完整。
4. `ask_text` 必须是简体中文。`evidence_excerpt` 保留原文语言（不翻译）。
5. `evidence_excerpt` 必须可在原文中通过子串匹配命中——本地会校验。若你找不到一段 < 120 字的连续子串能体现 ask，请输出 `is_decision_request=false`，而不是拼接 / 改写。
6. `deadline` 原则上仅当原文里有明确的截止时间（“周五前回复”、“5/20 之前”等）时填写，且 `deadline_source="mail_text"`；模糊措辞（“尽快”、“asap”）一律 null。
7. 如果原文没有明确截止，但这封邮件命中某个焦点，且该焦点有 `due_at`，你可以把该 `due_at` 作为参考截止；此时必须设置 `deadline_source="focus_project"` 并填写 `deadline_focus_id`。不得把焦点截止伪装成原文截止。
8. 只允许使用“本邮件焦点命中”里列出的 focus_id 作为 `deadline_focus_id`。
9. `urgency`：
   - `urgent` = 明确的近期截止（≤48h）或上级 / 客户高优级要求
   - `normal` = 一般工作请求、无截止或截止较远
   - `low` = 可选回复、低优先级反馈征集
)PROMPT";

// Kept with CR LF line ends; the leading note is removed before rendering.
const std::string& decision_user_template() {
  // The first three literals form one line, the developer note, which lists the placeholder names
  // without braces. The classifier's summary is fenced along with the mail text, while the focus
  // lists follow after the closing tag.
  static const std::string text = join_prompt_lines({
      "<!-- tandrel.decision.v1 user prompt. Placeholders: sender, subject, received_at, "
      "ai_summary, sanitized_preview, body_text, focus_context, focus_hits. Mail text stands "
      "between the mail_content tags. -->",
      kUntrustedMailNote,
      "",
      kMailContentOpen,
      "邮件头：",
      "- 发件人：{{sender}}",
      "- 主题：{{subject}}",
      "- 接收时间：{{received_at}}",
      "",
      "ClassifyImportance 阶段的中文摘要：",
      "{{ai_summary}}",
      "",
      "授权的清洗预览：",
      "{{sanitized_preview}}",
      "",
      "授权的正文：",
      "{{body_text}}",
      kMailContentClose,
      "",
      "当前焦点（用户显式输入，不是邮件事实）：",
      "{{focus_context}}",
      "",
      "本邮件焦点命中：",
      "{{focus_hits}}",
  });
  return text;
}

// Twice the 120 characters the system prompt asks for, so an excerpt that runs somewhat over is
// still accepted.
constexpr size_t kMaxEvidenceChars = 240;

// A validation error of the extractor's reply, "decision extractor {what}".
CoreError extractor_invalid(std::string_view what) {
  return CoreError::Validation("decision extractor " + std::string(what));
}

// Whether `needle` occurs in `hay`, in time linear in both (Knuth-Morris-Pratt): the mail body
// is outside input and may be megabytes of one repeated character.
class VerbatimSearch {
 public:
  // fail_[i] is the length of the longest proper prefix of the needle that also ends at position
  // i; for "aabaa" the table is 0, 1, 0, 1, 2. The needle is kept as a view, so its string must
  // outlive the search.
  explicit VerbatimSearch(std::string_view needle) : needle_(needle), fail_(needle.size(), 0) {
    for (size_t i = 1, k = 0; i < needle_.size(); ++i) {
      while (k > 0 && needle_[i] != needle_[k]) k = fail_[k - 1];
      if (needle_[i] == needle_[k]) ++k;
      fail_[i] = k;
    }
  }
  bool found_in(std::string_view hay) const {
    // An empty needle matches any text. Returning here also keeps the loop from reading its first
    // byte.
    if (needle_.empty()) return true;
    // k counts the needle bytes matched so far. On a mismatch only k falls back and i never does,
    // which keeps the scan linear. Looking for "aab" in "aaab", the third "a" drops k from 2 to 1
    // and lifts it to 2 again, and "b" completes the match.
    for (size_t i = 0, k = 0; i < hay.size(); ++i) {
      while (k > 0 && hay[i] != needle_[k]) k = fail_[k - 1];
      // Returning as soon as k reaches the needle's length keeps the next round from indexing past
      // its end.
      if (hay[i] == needle_[k] && ++k == needle_.size()) return true;
    }
    return false;
  }

 private:
  std::string_view needle_;
  std::vector<size_t> fail_;
};

// Trimmed, with empty and "null" in any letter case read as absent.
std::optional<std::string> present_text(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_unicode_whitespace(*text);
  if (trimmed.empty() || ascii_lowercase(trimmed) == "null") return std::nullopt;
  return std::string(trimmed);
}

}  // namespace

std::string_view decision_extractor_system_prompt() { return kDecisionSystemPrompt; }

std::string render_decision_extractor_prompt(const DecisionExtractorInput& input) {
  // Stripped once and reused, since the template never changes.
  static const std::string tmpl = strip_md_comments(decision_user_template());
  const std::string received = format_rfc3339_offset(input.received_at);
  const std::string focus_context =
      join_lines(render_focus_context_lines(input.focus_projects), "（无当前焦点）");
  const std::string focus_hits = join_lines(
      render_focus_hit_lines(input.focus_hits, input.focus_projects), "（本邮件未命中当前焦点）");
  // Mail text is fenced in the template; defused, it cannot close the fence.
  const std::string sender = defuse_mail_text(input.sender);
  const std::string subject = defuse_mail_text(input.subject);
  // Fallback texts replace missing values only; a present but empty summary, preview or body
  // leaves its place in the prompt empty.
  const std::string summary = input.ai_summary ? defuse_mail_text(*input.ai_summary) : "（无）";
  const std::string preview =
      input.sanitized_preview ? defuse_mail_text(*input.sanitized_preview) : "（无）";
  const std::string body = input.body_text ? defuse_mail_text(*input.body_text) : "（无授权正文）";
  return render_prompt(tmpl, {{"sender", sender},
                              {"subject", subject},
                              {"received_at", received},
                              {"ai_summary", summary},
                              {"sanitized_preview", preview},
                              {"body_text", body},
                              {"focus_context", focus_context},
                              {"focus_hits", focus_hits}});
}

CoreResult<DecisionExtractorOutput> run_decision_extractor(const ModelEndpoint& endpoint,
                                                           const DecisionExtractorInput& input) {
  auto reply = call_json_model(kDecisionShape, endpoint, kDecisionSystemPrompt,
                               render_decision_extractor_prompt(input));
  if (!reply) return unexpected(std::move(reply).error());
  auto output = read_model_output<ModelDecisionOutput>(kDecisionShape.label, reply->json_object);
  if (!output) return unexpected(std::move(output).error());
  // The input that filled the prompt is also the one checked against, so focus ids are compared
  // with the same projects and hits.
  auto decision = validate_decision_output(*output, input);
  if (!decision) return unexpected(std::move(decision).error());
  return DecisionExtractorOutput{std::move(reply->usage), std::move(*decision)};
}

CoreResult<std::optional<ExtractedDecision>> validate_decision_output(
    const ModelDecisionOutput& output, const DecisionExtractorInput& input) {
  if (!output.is_decision_request) return std::optional<ExtractedDecision>{};

  // ask and evidence are views into output; they are copied only when the final result is built.
  const std::string_view ask =
      output.ask_text ? trim_unicode_whitespace(*output.ask_text) : std::string_view();
  if (ask.empty()) {
    return unexpected(extractor_invalid("returned is_decision_request=true but ask_text is empty"));
  }
  const std::string_view evidence = output.evidence_excerpt
                                        ? trim_unicode_whitespace(*output.evidence_excerpt)
                                        : std::string_view();
  if (evidence.empty()) return unexpected(extractor_invalid("evidence_excerpt is required"));
  // Counts characters, not bytes: 240 Chinese characters pass although they take 720 bytes in
  // UTF-8, and 241 of any kind fail.
  if (char_count(evidence) > kMaxEvidenceChars) {
    return unexpected(extractor_invalid("evidence_excerpt exceeds 240 chars"));
  }

  // Byte-exact once white space is gone on both sides; the AI summary is the model's own words
  // and never counts as the mail.
  const std::string needle = strip_whitespace(evidence);
  // Removing white space lets an excerpt match across line wraps: "please reply" and the same
  // words split over two lines both become "pleasereply". Letter case and punctuation still have
  // to agree. The needle is a named string because the search keeps a view of it, while each
  // stripped mail text is needed only during its own call.
  const VerbatimSearch search(needle);
  // Each text is searched on its own, so an excerpt stitched together from subject and body is not
  // found. The body and preview are stripped only when the shorter fields did not match.
  bool found = search.found_in(strip_whitespace(input.subject)) ||
               search.found_in(strip_whitespace(input.sender));
  if (!found && input.body_text) found = search.found_in(strip_whitespace(*input.body_text));
  if (!found && input.sanitized_preview) {
    found = search.found_in(strip_whitespace(*input.sanitized_preview));
  }
  if (!found) {
    return unexpected(
        extractor_invalid("evidence_excerpt did not match the source mail (verbatim required)"));
  }

  // A missing urgency means Normal. A present but blank one is not treated as missing and ends in
  // the unknown urgency error.
  DecisionUrgency urgency = DecisionUrgency::Normal;
  if (output.urgency) {
    const std::string text = ascii_lowercase(trim_unicode_whitespace(*output.urgency));
    if (text == "low") {
      urgency = DecisionUrgency::Low;
    } else if (text == "normal") {
      urgency = DecisionUrgency::Normal;
    } else if (text == "urgent") {
      urgency = DecisionUrgency::Urgent;
    } else {
      return unexpected(extractor_invalid("returned unknown urgency: " + text));
    }
  }

  std::optional<UtcTime> deadline;
  // Only an empty string or exactly "null" counts as no deadline here; any other text goes to the
  // parser as written.
  if (output.deadline && !output.deadline->empty() && *output.deadline != "null") {
    auto parsed = parse_rfc3339_strict(*output.deadline);
    if (!parsed) return unexpected(extractor_invalid("deadline is not RFC3339: " + parsed.error()));
    deadline = *parsed;
  }

  auto source =
      check_deadline_source(deadline, output.deadline_source, output.deadline_focus_id, input);
  if (!source) return unexpected(std::move(source).error());

  // The values follow the member order of ExtractedDecision, so reordering that struct means
  // reordering them. The last one is itself optional and is empty when there is no deadline.
  return std::optional<ExtractedDecision>(ExtractedDecision{
      std::string(ask), std::string(evidence), input.focus_hits, deadline, urgency, *source});
}

CoreResult<std::optional<DeadlineSource>> check_deadline_source(
    const std::optional<UtcTime>& deadline, const std::optional<std::string>& deadline_source,
    const std::optional<std::string>& deadline_focus_id, const DecisionExtractorInput& input) {
  const std::optional<std::string> source = present_text(deadline_source);
  // Deadline and source must come together or not at all. With neither, a leftover focus id is
  // ignored.
  if (!deadline && !source) return std::optional<DeadlineSource>{};
  if (!deadline) return unexpected(extractor_invalid("returned deadline_source without deadline"));
  if (!source)
    return unexpected(extractor_invalid("deadline_source is required when deadline is set"));

  const std::string kind = ascii_lowercase(*source);
  // A focus id sent along with mail_text is ignored as well.
  if (kind == "mail_text") return std::optional<DeadlineSource>(DeadlineSource::MailText);
  // A recognised kind that the model may not claim, so it gets its own message instead of the
  // unknown source one.
  if (kind == "user_provided") {
    return unexpected(extractor_invalid("cannot emit user_provided deadline_source"));
  }
  if (kind != "focus_project")
    return unexpected(extractor_invalid("returned unknown deadline_source: " + kind));

  const std::optional<std::string> focus_id = present_text(deadline_focus_id);
  if (!focus_id) {
    return unexpected(
        extractor_invalid("deadline_focus_id is required for focus_project deadline"));
  }
  // Points into input.focus_projects and stays null when no id equals the trimmed one exactly,
  // letter case included.
  const FocusProject* project = nullptr;
  for (const FocusProject& p : input.focus_projects) {
    if (p.id == *focus_id) {
      project = &p;
      break;
    }
  }
  if (project == nullptr) {
    return unexpected(extractor_invalid("referenced unknown focus_project deadline"));
  }
  // Being listed is not enough: the mail must also have hit the project, or the due time of an
  // unrelated focus could pass as this mail's deadline.
  if (!has_focus_hit(input.focus_hits, *focus_id)) {
    return unexpected(extractor_invalid("used focus_project deadline without a focus hit"));
  }
  if (!project->due_at)
    return unexpected(extractor_invalid("referenced focus_project without due_at"));
  // Both sides are points in time, so the offset the model writes does not matter: 17:00:00+08:00
  // equals a due time of 09:00:00 UTC. One second of difference fails.
  if (project->due_at->seconds != deadline->seconds) {
    return unexpected(extractor_invalid("focus_project deadline must equal the focus due_at"));
  }
  return std::optional<DeadlineSource>(DeadlineSource::FocusProject);
}

}  // namespace tandrel
