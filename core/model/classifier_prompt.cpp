// The classifier's stored prompts. They are kept as lines and joined with CR LF here, once, so
// that the text the model sees cannot drift with an editor's line-ending settings.
#include <string>
#include <string_view>
#include <vector>

#include "core/model/classifier_client.h"
#include "core/model/model_client.h"
#include "core/model/untrusted_text.h"

namespace tandrel {

// Builds the text on the first call and hands out the same string afterwards; initialising a
// function-local static is thread-safe, so concurrent first callers are fine. The reference stays
// valid until static objects are destroyed at exit.
const std::string& classifier_system_prompt() {
  // A comma ends a prompt line, while literals with no comma between them are glued into one. The
  // first three literals make a single line and the empty string after them a blank one, so a
  // dropped comma merges two lines and still compiles.
  static const std::string text = join_prompt_lines({
      "你是坦德尔的邮件分诊模型。只允许根据用户授权的邮件内容做判断。若邮件附带图片（截图、扫描件 "
      "PDF 转图、收据、发票、安全提醒、二维码或登录提示、纯图邮件等），必须用视觉能力读取其中可见"
      "文字与意图。",
      "",
      "输出必须是恰好一个 JSON 对象，不要带 markdown，不要使用代码围栏，不要出现尾随逗号。所有自然"
      "语言字段（reason、action_items[].title、memory_candidates[].title、memory_candidates[]."
      "summary、reminder.title、reminder.body）一律使用简体中文，不要混入英文。结构如下（其中枚举值"
      "保持英文小写，请勿翻译）：",
      "{",
      R"(  "importance": "important" | "normal" | "unknown",)",
      R"(  "score": 0.0,)",
      R"(  "reason": "不超过 40 字，说明做出该 importance 判断的依据",)",
      R"(  "action_items": [{ "title": "中文待办标题", "due_at": "RFC3339 时间戳或 null" }],)",
      R"(  "memory_candidates": [{ "kind": "contact|project|commitment|todo|risk|preference|rule_hint", "title": "中文标题", "summary": "中文摘要", "proposed_action": "remember|create_task|create_rule_hint|ignore", "confidence": 0.0 }],)",
      R"(  "reminder": { "title": "中文提醒标题", "body": "中文提醒正文", "scheduled_at": "RFC3339 时间戳或 null" } | null,)",
      R"(  "used_memory_ids": ["实际引用的记忆 id"],)",
      R"(  "focus_project_ids": ["语义上命中的当前焦点 id；只允许填写当前焦点里真实存在的 id"])",
      "}",
      "",
      R"(reason 会原样显示在 UI 的"AI 判断理由"里，请精炼。memory_candidates 中不得包含密码、验证码、密钥或原始个人身份信息；优先写中文摘要，不要整段抄录正文。)",
      "当前焦点是用户显式输入的目标上下文，不是邮件事实；你可以在 focus_project_ids "
      "中声明语义命中，但该命中是否成立、邮件是否因此提升重要性，由坦德尔应用自身的校验最终决定。",
  });
  return text;
}

// The returned text still holds its leading developer note, which spells the placeholder names in
// double braces too. Strip the note before filling the template, so that only the prompt's own
// placeholders are left.
const std::string& classifier_user_template() {
  // Headers, preview and body stand between the mail tags; memories, focus and the image note
  // stand outside them. A value placed inside must not be able to spell the closing tag, or the
  // text after it would read as part of the prompt.
  static const std::string text = join_prompt_lines({
      "<!--",
      "占位符与缺省值：",
      "  {{sender}} {{subject}} {{received_at}}：邮件头",
      "  {{memory_context}}：已获批的记忆，缺省（无）",
      "  {{focus_context}}：当前焦点，缺省（无当前焦点）",
      "  {{sanitized_preview}}：清洗预览，缺省（无）",
      "  {{body_text}}：授权正文，缺省（无授权正文）",
      "  {{image_note}}：图片说明，缺省 未附带图片。",
      "隐私：只放入隐私规则允许模型读取的正文与预览。",
      "邮件内容放在 mail_content 标签之间，标签前是它的说明。",
      "-->",
      kUntrustedMailNote,
      "",
      kMailContentOpen,
      "邮件头：",
      "- 发件人：{{sender}}",
      "- 主题：{{subject}}",
      "- 接收时间：{{received_at}}",
      kMailContentClose,
      "",
      "已获批的记忆上下文：",
      "{{memory_context}}",
      "",
      "当前焦点：",
      "{{focus_context}}",
      "",
      kMailContentOpen,
      "授权的清洗预览：",
      "{{sanitized_preview}}",
      "",
      "授权的正文：",
      "{{body_text}}",
      kMailContentClose,
      "",
      "图片内容：",
      "{{image_note}}",
  });
  return text;
}

}  // namespace tandrel
