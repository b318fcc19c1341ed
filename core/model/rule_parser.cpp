/*
 * Turns a sentence such as "归档 shop.com 的邮件" into a rule draft, either with fixed word lists and a
 * tokenizer or by asking a chat model. route_rule_parse picks the path: a local provider goes to
 * parse_rule_heuristic, other tiers go through run_rule_parser, which checks the configuration,
 * posts the request and hands the reply text to rule_draft_from_model_reply. Both paths give a
 * RuleCandidateDraft whose predicate has been through normalize(). Calls share no state except
 * constant prompt texts built on first use. Neither path runs validate_rule_draft; that is a
 * separate step for the caller.
 */
#include "core/model/rule_parser.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "core/json/codec_impl.h"
#include "core/model/model_call.h"
#include "core/model/model_client.h"
#include "core/records/model_outputs.h"
#include "core/records/prompt_lines.h"
#include "core/text/text_helpers.h"
#include "core/time/utc_time.h"

namespace tandrel {
namespace {

// Handed to both the HTTP call and the reply reader, so the two stages carry the same name.
constexpr std::string_view kRuleParserLabel = "rule parser";

// The local parser picks between this text and the next by one test: whether the normalized
// predicate is empty.
constexpr std::string_view kParsedRationale = "已解析为结构化规则，审核通过后本地确定性生效";
constexpr std::string_view kEmptyRationale =
    "未识别出可执行谓词，请补充发件人、域名、关键词或邮箱范围";
// Stands in for a blank model rationale; without it such a draft would fail validate_rule_draft,
// which demands a non-blank one.
constexpr std::string_view kModelDefaultRationale = "已解析为确定性本地规则候选";

// Matched as substrings of the lower-cased sentence, so "Blocked" hits "block" and "拉黑" hits "黑".
// Latin entries must stay lower case or they can never match.
constexpr std::string_view kBlockWords[] = {"静默",  "拦截", "归档",  "黑",
                                            "block", "skip", "ignore"};
constexpr std::string_view kProtectWords[] = {"保护", "不读正文", "仅通知", "protect",
                                              "notify only"};
constexpr std::string_view kTaskWords[] = {"待办", "任务", "todo", "task"};
constexpr std::string_view kInvoiceWords[] = {"发票", "invoice"};
constexpr std::string_view kContractWords[] = {"合同", "contract"};
// These phrases mean the work mailbox without naming an account; find_mailbox then looks for
// kWorkMarks in the accounts' own texts.
constexpr std::string_view kWorkMailboxPhrases[] = {"工作邮箱", "work mailbox", "work email"};
constexpr std::string_view kWorkMarks[] = {"work", "工作"};

// Taking the array by reference deduces N, so a list can grow without a count to update. An empty
// entry would match every text.
template <size_t N>
bool contains_any(std::string_view text, const std::string_view (&words)[N]) {
  return std::any_of(std::begin(words), std::end(words),
                     [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

// An empty needle would match every sentence; it names nothing, so it never matches.
bool contains_text(std::string_view text, std::string_view needle) {
  return !needle.empty() && text.find(needle) != std::string_view::npos;
}

// Whitespace, ASCII and full-width punctuation, and quotes end a token. The backtick is left out
// here, so one inside a token does not split it; find_sender strips it from the ends instead.
bool is_separator_a(char32_t c) {
  if (is_unicode_whitespace(c)) return true;
  switch (c) {
    case U'\uFF0C':
    case U',':
    case U'\uFF1B':
    case U';':
    case U'\uFF1A':
    case U':':
    case U'\uFF08':
    case U'\uFF09':
    case U'(':
    case U')':
    case U'<':
    case U'>':
    case U'\u300E':
    case U'\u300F':
    case U'"':
    case U'\'':
      return true;
    default:
      return false;
  }
}

// Domains also split at backticks, which is why find_sender_domain calls trim_marks without the
// backtick option.
bool is_separator_b(char32_t c) { return c == U'`' || is_separator_a(c); }

// Opening and closing marks are not told apart; find_keywords pairs them purely by their order in
// the sentence.
bool is_quote(char32_t c) {
  return c == U'"' || c == U'\'' || c == U'`' || c == U'\u201C' || c == U'\u201D' ||
         c == U'\u300E' || c == U'\u300F';
}

// The non-empty pieces of the text between separator characters.
std::vector<std::string_view> split_tokens(std::string_view text, bool (*separator)(char32_t)) {
  // The tokens are views into `text`, so they are valid only while the caller's text lives.
  std::vector<std::string_view> tokens;
  size_t start = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    // `at` is where the character begins and `pos` where the next one does; a separator can take
    // several bytes. In "a，b" the comma spans bytes 1 to 3, so "a" is stored and the next token
    // starts at 4.
    const size_t at = pos;
    const char32_t c = next_char(text, pos);
    if (separator(c)) {
      if (at > start) tokens.push_back(text.substr(start, at - start));
      start = pos;
    }
  }
  if (text.size() > start) tokens.push_back(text.substr(start));
  return tokens;
}

// The token without the listed marks at either end.
std::string_view trim_marks(std::string_view token, bool with_backtick) {
  constexpr std::string_view kFullStop = "\u3002";
  for (bool changed = true; changed;) {
    changed = false;
    if (token.starts_with(kFullStop)) {
      token.remove_prefix(kFullStop.size());
      changed = true;
    } else if (with_backtick && token.starts_with('`')) {
      token.remove_prefix(1);
      changed = true;
    }
    if (token.ends_with(kFullStop)) {
      token.remove_suffix(kFullStop.size());
      changed = true;
    } else if (with_backtick && token.ends_with('`')) {
      token.remove_suffix(1);
      changed = true;
    }
  }
  return token;
}

// Gives the first token that looks like an address, in lower case; later addresses in the sentence
// are ignored.
std::optional<std::string> find_sender(std::string_view utterance) {
  for (std::string_view token : split_tokens(utterance, is_separator_a)) {
    token = trim_marks(token, true);
    if (std::count(token.begin(), token.end(), '@') == 1) return ascii_lowercase(token);
  }
  return std::nullopt;
}

// Gives the first token that, once normalized, has a dot, a Latin letter and no "@".
std::optional<std::string> find_sender_domain(std::string_view utterance) {
  for (std::string_view token : split_tokens(utterance, is_separator_b)) {
    std::string domain = normalize_domain_text(trim_marks(token, false));
    // The letter test keeps numbers out: "3.5" has a dot but is no domain.
    const bool has_letter = std::any_of(domain.begin(), domain.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    });
    if (domain.find('.') != std::string::npos && domain.find('@') == std::string::npos &&
        has_letter) {
      return domain;
    }
  }
  return std::nullopt;
}

// Expects `lowered` to be lower-cased already, since the account texts are lowered before
// comparing. Accounts are tried in list order and the first that qualifies wins.
std::optional<std::string> find_mailbox(std::string_view lowered,
                                        const std::vector<MailboxAccount>& accounts) {
  const bool names_work_mailbox = contains_any(lowered, kWorkMailboxPhrases);
  for (const MailboxAccount& account : accounts) {
    const std::string email = ascii_lowercase(account.email);
    const std::optional<std::string> name =
        account.display_name ? std::optional(ascii_lowercase(*account.display_name)) : std::nullopt;
    // The sentence must contain the whole email or the whole display name. An empty display name
    // cannot match, because contains_text refuses empty needles.
    if (contains_text(lowered, email) || (name && contains_text(lowered, *name))) {
      return account.id;
    }
    if (names_work_mailbox &&
        (contains_any(email, kWorkMarks) || (name && contains_any(*name, kWorkMarks)))) {
      return account.id;
    }
  }
  return std::nullopt;
}

// Quoted passages come first; the fixed invoice and contract words count only when no quoted text
// was found.
std::vector<std::string> find_keywords(std::string_view utterance) {
  std::vector<std::string> keywords;
  bool inside = false;
  size_t start = 0;
  size_t pos = 0;
  while (pos < utterance.size()) {
    const size_t at = pos;
    const char32_t c = next_char(utterance, pos);
    if (!is_quote(c)) continue;
    // `inside` flips at each quote mark, so text is taken only when a second mark closes it. `"周报"
    // 和 "月报"` gives 周报 and 月报 but not 和; an unclosed quote adds nothing.
    if (inside) {
      const std::string_view text = trim_unicode_whitespace(utterance.substr(start, at - start));
      if (!text.empty()) keywords.emplace_back(text);
    }
    inside = !inside;
    start = pos;
  }
  // The fallback gives one fixed Chinese keyword even for the English word, and invoices win when
  // both subjects appear.
  if (!keywords.empty()) return keywords;
  if (contains_any(utterance, kInvoiceWords)) return {"发票"};
  if (contains_any(utterance, kContractWords)) return {"合同"};
  return {};
}

// Reading a model reply can fail with a Classification error; here it becomes a Rule error with
// the same detail. Other kinds, such as transport failures, pass through unchanged.
CoreError as_rule_error(CoreError error) {
  if (error.kind() == CoreError::Kind::Classification) return CoreError::Rule(error.detail());
  return error;
}

// The leading comment documents the placeholders and is stripped before rendering. The names in
// braces must match the keys render_rule_parser_user_prompt supplies.
const std::string& rule_parser_user_template() {
  static const std::string text = join_prompt_lines({
      "<!--",
      "占位符：",
      "  {{mailbox_lines}}：用户的邮箱列表，可多行，没有邮箱时为（无）",
      "  {{utterance}}：用户输入的规则原话",
      "-->",
      "邮箱列表：",
      "{{mailbox_lines}}",
      "",
      "用户输入：",
      "{{utterance}}",
  });
  return text;
}

std::string mailbox_lines(const std::vector<MailboxAccount>& accounts) {
  if (accounts.empty()) return "（无）";
  // Sorting a copy by id makes the prompt independent of the order in which the caller holds the
  // accounts, and leaves the caller's list untouched.
  std::vector<MailboxAccount> sorted = accounts;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const MailboxAccount& a, const MailboxAccount& b) { return a.id < b.id; });
  std::string out;
  for (const std::string& line : format_mailbox_lines(sorted)) {
    if (!out.empty()) out += '\n';
    out += line;
  }
  return out;
}

}  // namespace

// The prefixes go in a fixed order, "@" before "*.": " @*.Shop.COM. " becomes "*.Shop.COM.", then
// "Shop.COM.", then "Shop.COM" and at last "shop.com".
std::string normalize_domain_text(std::string_view text) {
  text = trim_unicode_whitespace(text);
  while (text.starts_with('@')) text.remove_prefix(1);
  while (text.starts_with("*.")) text.remove_prefix(2);
  while (text.ends_with('.')) text.remove_suffix(1);
  return ascii_lowercase(text);
}

// Works in two independent halves: the word lists set result, action and priority, then the
// finders fill the predicate. "拦截" alone therefore still gives a Block draft even when the
// predicate stays empty.
RuleCandidateDraft parse_rule_heuristic(std::string_view utterance,
                                        const std::vector<MailboxAccount>& accounts) {
  const std::string lowered = ascii_lowercase(utterance);
  RuleCandidateDraft draft;
  // The order decides mixed sentences: block words are tested before protect words, so one holding
  // both "归档" and "保护" becomes Block. Task words matter only in the last branch.
  if (contains_any(lowered, kBlockWords)) {
    draft.result = RuleResult::Block;
    draft.action = RuleAction::Skip;
    draft.priority = 110;
  } else if (contains_any(lowered, kProtectWords)) {
    draft.result = RuleResult::Protect;
    draft.action = RuleAction::NotifyOnly;
    draft.priority = 90;
  } else {
    draft.result = RuleResult::Allow;
    draft.action = contains_any(lowered, kTaskWords) ? RuleAction::CreateTask : RuleAction::AiJudge;
    draft.priority = 100;
  }

  // For `归档 shop.com 的"周报"` this yields sender_domain "shop.com" and the keyword "周报", next to
  // Block, Skip and 110 from above.
  RulePredicate predicate;
  predicate.sender = find_sender(utterance);
  if (!predicate.sender) predicate.sender_domain = find_sender_domain(utterance);
  predicate.mailbox_id = find_mailbox(lowered, accounts);
  predicate.subject_contains = find_keywords(utterance);
  draft.predicate = predicate.normalize();

  // Emptiness is tested on the normalized predicate, so conditions that normalize() drops do not
  // raise the confidence.
  const bool empty = draft.predicate.is_empty();
  draft.rationale = std::string(empty ? kEmptyRationale : kParsedRationale);
  draft.parser_confidence = empty ? 0.32f : 0.86f;
  draft.source_utterance = std::string(trim_unicode_whitespace(utterance));
  return draft;
}

// Comparison is exact, so callers must trim and lower-case first. Result words are accepted as
// aliases: "block" means Skip and "allow" means AiJudge.
std::optional<RuleAction> rule_action_from_text(std::string_view text) {
  if (text == "skip" || text == "block") return RuleAction::Skip;
  if (text == "notify" || text == "protect" || text == "notify_only") return RuleAction::NotifyOnly;
  if (text == "ai" || text == "allow" || text == "ai_judge") return RuleAction::AiJudge;
  if (text == "task" || text == "create_task") return RuleAction::CreateTask;
  return std::nullopt;
}

// The keys and enum words listed here are what rule_draft_from_model_reply reads. A new action
// needs both an entry here and one in rule_action_from_text, or the reply is rejected as unknown.
const std::string& rule_parser_system_prompt() {
  static const std::string text = join_prompt_lines({
      "你是坦德尔的规则解析器。把用户的自然语言规则转换成一条确定性的本地邮件规则候选。只允许使用"
      "用户的输入和请求中给出的邮箱列表，不要推断未出现的事实。",
      "",
      "输出必须是恰好一个 JSON 对象，不要带 markdown。所有自然语言字段（rationale "
      "等）一律使用简体中文。结构如下（其中枚举值保持英文小写，请勿翻译）：",
      "{",
      R"(  "predicate": {)",
      R"(    "sender": "字符串或 null",)",
      R"(    "sender_domain": "字符串或 null",)",
      R"(    "subject_contains": ["关键词"],)",
      R"(    "mailbox_id": "字符串或 null")",
      "  },",
      R"(  "result": "allow|block|protect",)",
      R"(  "action": "skip|notify_only|ai_judge|create_task",)",
      R"(  "priority": 100,)",
      R"(  "rationale": "向用户解释这条规则的简短中文说明",)",
      R"(  "parser_confidence": 0.0)",
      "}",
      "",
      "约束：",
      "- sender 是发件人地址的子串匹配（大小写不敏感）。",
      "- sender_domain 是规范化后的域名，不带 @ 也不带通配符前缀。",
      "- subject_contains 是主题关键词的 AND 列表。",
      "- mailbox_id 必须严格从给定邮箱列表中复制；用户没指明邮箱时留 null。",
      "- 用户表述含糊时，仍输出最可能的部分谓词，并把 parser_confidence 设为 0.5 "
      "以下，rationale 中写清原因。",
      "- 永远不要输出时间窗、附件谓词、OR、NOT 或其他不支持的字段。",
  });
  return text;
}

std::string render_rule_parser_user_prompt(std::string_view utterance,
                                           const std::vector<MailboxAccount>& accounts) {
  const std::string lines = mailbox_lines(accounts);
  // Comments are stripped from the template before the values go in; the other way round, a "<!--"
  // typed by the user would be treated as a template comment.
  return render_prompt(strip_md_comments(rule_parser_user_template()),
                       {
                           {"mailbox_lines", lines},
                           {"utterance", trim_unicode_whitespace(utterance)},
                       });
}

// Only the model name is read from the config; the API key stays out of the body and travels in
// the ChatEndpoint.
JsonValue rule_parser_request_body(const RuleParserConfig& config, std::string_view utterance,
                                   const std::vector<MailboxAccount>& accounts) {
  static constexpr ModelCallShape kShape{"rule parser", 0.0, 700};
  return model_call_body(kShape, config.model, rule_parser_system_prompt(),
                         render_rule_parser_user_prompt(utterance, accounts));
}

// Reads the reply into a draft in the order result, action, predicate, because the result supplies
// the action used when the reply names none.
CoreResult<RuleCandidateDraft> rule_draft_from_model_reply(std::string_view content,
                                                           std::string_view utterance) {
  auto answer = read_model_output<ModelRuleCandidate>(kRuleParserLabel, content);
  if (!answer) return unexpected(as_rule_error(std::move(answer).error()));

  // The top-level field wins over the one nested in `then`, and with neither the rule is an
  // "allow". A present but blank text is not treated as missing: it fails as an unknown result.
  const std::optional<std::string> result_text =
      answer->result ? answer->result : (answer->then ? answer->then->result : std::nullopt);
  const std::string result_name =
      ascii_lowercase(trim_unicode_whitespace(result_text.value_or("allow")));
  RuleCandidateDraft draft;
  // Held as text so that it passes through rule_action_from_text like a model's own answer. A
  // reply with result "Block" and no action ends as Block with Skip.
  std::string_view default_action;
  if (result_name == "allow") {
    draft.result = RuleResult::Allow;
    default_action = "ai_judge";
  } else if (result_name == "block") {
    draft.result = RuleResult::Block;
    default_action = "skip";
  } else if (result_name == "protect") {
    draft.result = RuleResult::Protect;
    default_action = "notify_only";
  } else {
    return unexpected(CoreError::Rule("unknown rule result: " + result_name));
  }

  // Same precedence as for the result: top level, then `then`, then the default chosen above.
  const std::optional<std::string> action_text =
      answer->action ? answer->action : (answer->then ? answer->then->action : std::nullopt);
  const std::string action_name = ascii_lowercase(
      trim_unicode_whitespace(action_text ? std::string_view(*action_text) : default_action));
  const std::optional<RuleAction> action = rule_action_from_text(action_name);
  if (!action) return unexpected(CoreError::Rule("unknown rule action: " + action_name));
  draft.action = *action;

  RulePredicate predicate;
  predicate.sender = answer->predicate.sender;
  predicate.sender_domain = answer->predicate.sender_domain;
  predicate.subject_contains = answer->predicate.subject_contains;
  predicate.mailbox_id = answer->predicate.mailbox_id;
  draft.predicate = predicate.normalize();
  draft.priority = answer->priority;
  const std::string_view rationale = trim_unicode_whitespace(answer->rationale);
  draft.rationale = std::string(rationale.empty() ? kModelDefaultRationale : rationale);
  draft.source_utterance = answer->source_utterance
                               ? *answer->source_utterance
                               : std::string(trim_unicode_whitespace(utterance));
  // A NaN cannot come from JSON; the clamp keeps any finite value within 0..1.
  draft.parser_confidence = std::clamp(answer->parser_confidence, 0.0f, 1.0f);
  return draft;
}

// Checks run before any network traffic, so a bad configuration costs no request.
CoreResult<RuleParseOutcome> run_rule_parser(const RuleParserConfig& config,
                                             std::string_view utterance,
                                             const std::vector<MailboxAccount>& accounts) {
  // The trimmed, lower-cased name is both checked and sent on, so " OpenAI " works like "openai".
  const std::string provider = ascii_lowercase(trim_unicode_whitespace(config.provider));
  if (provider != "openai_compatible" && provider != "openai" && provider != "custom") {
    return unexpected(CoreError::Adapter("rule parser provider is not supported yet: " + provider));
  }
  const std::string_view key = trim_unicode_whitespace(config.api_key);
  if (key.empty()) return unexpected(CoreError::Validation("rule parser API key is required"));
  if (trim_unicode_whitespace(config.model).empty()) {
    return unexpected(CoreError::Validation("rule parser model is required"));
  }

  ChatEndpoint endpoint;
  endpoint.provider = provider;
  endpoint.base_url = config.base_url;
  endpoint.api_key = std::string(key);
  // Raises a limit of 0 to one second.
  endpoint.timeout = std::chrono::seconds(std::max<uint64_t>(config.timeout_seconds, 1));
  auto completion = call_chat_completion(kRuleParserLabel, endpoint,
                                         rule_parser_request_body(config, utterance, accounts),
                                         /*accept_custom=*/true);
  // Only a reading failure changes its kind here; an Adapter error from the call keeps its own.
  if (!completion) return unexpected(as_rule_error(std::move(completion).error()));
  auto draft = rule_draft_from_model_reply(completion->content, utterance);
  if (!draft) return unexpected(std::move(draft).error());
  return RuleParseOutcome{completion->usage, std::move(*draft)};
}

CoreResult<RuleParseOutcome> route_rule_parse(const TierEndpoint& endpoint,
                                              std::string_view utterance,
                                              const std::vector<MailboxAccount>& accounts) {
  // Tested before the key, so a local tier needs none.
  if (is_local_provider(endpoint.provider)) {
    return RuleParseOutcome{std::nullopt, parse_rule_heuristic(utterance, accounts)};
  }
  // Catches an absent key only; a key that is present but blank is refused later by
  // run_rule_parser with its own message.
  if (!endpoint.api_key) {
    return unexpected(CoreError::Validation("rule parser endpoint is missing API key"));
  }
  RuleParserConfig config;
  config.provider = endpoint.provider;
  config.base_url = endpoint.base_url;
  config.model = endpoint.model;
  config.api_key = *endpoint.api_key;
  config.timeout_seconds = 45;
  return run_rule_parser(config, utterance, accounts);
}

CoreResult<void> validate_rule_draft(const RuleCandidateDraft& draft) {
  const float c = draft.parser_confidence;
  // Written as a negated range because comparisons with NaN are false: `c < 0 || c > 1` would let
  // NaN pass.
  if (!(c >= 0.0f && c <= 1.0f)) {
    return unexpected(CoreError::Validation("rule parser confidence must be 0..1"));
  }
  if (trim_unicode_whitespace(draft.rationale).empty()) {
    return unexpected(CoreError::Validation("rule rationale is required"));
  }
  return {};
}

// Stamps the time on each call, so setting a status again moves reviewed_at forward.
void set_rule_candidate_review_status(RuleCandidate& candidate, RuleCandidateStatus status) {
  candidate.status = status;
  candidate.reviewed_at = now_utc();
}

// Both figures are computed even when the provider reported usage; set_reported_or_estimated_usage
// receives the two together.
HarnessRunCost rule_parse_run_cost(HarnessRunCost cost, std::string_view provider,
                                   std::string_view model, const RuleParseOutcome& outcome,
                                   size_t utterance_bytes,
                                   const std::vector<MailboxAccount>& accounts) {
  UsageFields estimate;
  // Integer division by four bytes a token: an utterance of 60 bytes and account texts of 40 give
  // (60 + 2000 + 40) / 4 = 525 tokens.
  estimate.uncached_input = (utterance_bytes + 2000 + mailbox_text_bytes(accounts)) / 4;
  const auto json = outcome.draft.to_json();
  // A draft that fails to serialize, or gives fewer than four bytes, counts as one token rather
  // than zero; 400 bytes of JSON count as 100.
  estimate.output = json && json->size() >= 4 ? json->size() / 4 : 1;
  cost.set_reported_or_estimated_usage(provider, model, outcome.usage, estimate);
  return cost;
}

// The codecs of this family, compiled here once.
TANDREL_JSON_DEFINE_ENTRY_POINTS(RuleParseInput);

}  // namespace tandrel
