// Failures as the page shows them. The back end's texts are kept as they are stored and compared
// (the "validation: " and "core: " kinds, the model clients' and the mail wire's English); here
// they become a Chinese sentence that says what failed and what to do, with the original detail
// after it. A text that already is a Chinese sentence only loses its kind prefixes.

/** The mark between a failure's sentence and its detail in the texts of userErrorText. */
const DETAIL_MARK = '详情：';

/** The kinds an error text starts with, in the order they nest ("core: adapter error: ..."). */
const PREFIXES = [
  'validation: ',
  'core: ',
  'not found: ',
  'internal: ',
  'body_authorization_required: ',
  'validation error: ',
  'adapter error: ',
  'classification error: ',
  'harness error: ',
  'storage error: ',
  'rule error: ',
  'audit error: ',
  'privacy violation: ',
  'duplicate record: ',
];

/** The kinds a text starts with, outermost first, and the text after them. */
function splitErrorKinds(text: string): { kinds: string[]; rest: string } {
  let rest = text.trim();
  const kinds: string[] = [];
  for (let changed = true; changed;) {
    changed = false;
    for (const prefix of PREFIXES) {
      if (rest.startsWith(prefix)) {
        kinds.push(prefix);
        rest = rest.slice(prefix.length).trimStart();
        changed = true;
      }
    }
  }
  return { kinds, rest };
}

/** The text without its leading kind prefixes. */
export function withoutErrorKinds(text: string): string {
  return splitErrorKinds(text).rest;
}

/** What a kind says of a failure whose own words are not recognised. */
const KIND_SENTENCES: Record<string, string> = {
  'not found: ': '要找的内容已经不在了（可能已被删除或移走）',
  'storage error: ': '本地数据读写失败：请检查磁盘空间后重试',
  'harness error: ': 'AI 处理没有完成：请稍后再试',
  'classification error: ': '模型服务返回了错误：请稍后再试',
  'adapter error: ': '连接外部服务失败：请检查网络和服务地址',
  'privacy violation: ': '这项操作被隐私规则拦下',
  'audit error: ': '审计日志写入失败：请稍后重试',
  'duplicate record: ': '这条记录已经存在',
  'rule error: ': '规则内容有误：请检查后重新保存',
};

/**
 * A mailbox account the back end no longer has: deleted, while its drafts and sent mail stay and
 * can be sent from another account only.
 */
const MAILBOX_GONE = '这个邮箱账户已被删除，不能再用它收发邮件：请改选其他邮箱账户';

function kindSentence(kinds: string[]): string | null {
  // The innermost kind is the most specific one.
  for (const kind of [...kinds].reverse()) {
    const sentence = KIND_SENTENCES[kind];
    if (sentence) return sentence;
  }
  return null;
}

/**
 * The back end's own Chinese sentence: Chinese before its first colon ("AI 不可用：…", "嘱托描述不能
 * 为空"). An English text that merely quotes a Chinese name later on is not one.
 */
function isChineseSentence(text: string): boolean {
  const head = text.split(/[：:]/)[0];
  return /[\u3000-\u303f\u3400-\u9fff\uff00-\uffef]/.test(head);
}

function httpSentence(status: number, what: string): string {
  if (status === 401 || status === 403)
    return `${what}拒绝了 API 密钥（HTTP ${status}）：请到系统设置检查密钥是否正确`;
  if (status === 404) return `${what}找不到请求的接口或模型（HTTP 404）：请检查接口地址和模型名`;
  if (status === 429) return `${what}暂时限制了请求次数（HTTP 429）：请稍后再试`;
  if (status >= 500) return `${what}自身出错（HTTP ${status}），不是网络问题：请稍后再试`;
  return `${what}拒绝了请求（HTTP ${status}）：请检查接口地址、模型名和密钥`;
}

/** The names of the record fields whose length the back end checks, as the forms name them. */
const FIELD_NAMES: Record<string, string> = {
  'focus project title': '焦点标题',
  'focus project desired_outcome': '焦点的期望结果',
  'assignment title': '嘱托标题',
  'agent ask question': '询问内容',
};

/**
 * What a command's argument reader refused, said of the value ("invalid value: integer `-3`,
 * expected u32"): the page sent something its form should have refused.
 */
function argumentSentence(reason: string): string {
  const value = /invalid value: \w+ `([^`]*)`, expected (\w+)/.exec(reason);
  if (value && /^u\d+$/.test(value[2]))
    return `「${value[1]}」不是这里能用的数字：请填 0 或更大的整数后重新保存`;
  if (value) return `「${value[1]}」不是这里能用的值：请改正后重新保存`;
  if (/invalid type/.test(reason))
    return '填写的内容类型不对（例如该填数字的地方填了文字）：请改正后重新保存';
  const variant = /unknown variant `([^`]*)`/.exec(reason);
  if (variant) return `「${variant[1]}」不是可选的值：请从列表里重新选择后保存`;
  if (/missing field `/.test(reason)) return '还有必填的内容没有填写：请补全后重新保存';
  return '填写的内容没有通过检查，没有保存：请检查后重试';
}

/** The Chinese sentence for an English failure text, or null when the text is not recognised. */
function sentenceFor(detail: string): string | null {
  const lower = detail.toLowerCase();
  const length = /^(.+?) must be (?:1\.\.=|<= ?)(\d+) chars$/.exec(detail.trim());
  if (length) {
    const name = FIELD_NAMES[length[1]] ?? '填写的内容';
    return detail.includes('1..=')
      ? `${name}需要 1 到 ${length[2]} 个字：请修改后重新保存`
      : `${name}最多 ${length[2]} 个字：请缩短后重新保存`;
  }
  const top = /active top focus projects are limited to (\d+)/.exec(lower);
  if (top) return `进行中的置顶焦点最多 ${top[1]} 个：请先把另一个改为普通优先级或归档`;
  const http = /returned http (\d{3})/.exec(lower);
  if (http) return httpSentence(Number(http[1]), '模型服务');
  const tier = /\b(fast|capable)_unavailable\b/.exec(lower);
  if (tier) {
    const name = tier[1] === 'fast' ? '快速模型' : '高级模型';
    return `${name}现在不能使用（未配置、远程 AI 未开启或暂时停用）：请到系统设置检查模型`;
  }
  if (/api key|missing key/.test(lower)) return '还没有配置 API 密钥：请到系统设置填写';
  if (/model is required|requires a configured/.test(lower))
    return '还没有配置模型：请到系统设置填写接口地址和模型名';
  // SQLite's own words for what went wrong with the local database file.
  if (/database or disk is full|no space left on device/.test(lower))
    return '磁盘空间已满，这次的数据没有保存（已保存的内容不受影响）：请清理出磁盘空间后重试';
  if (/database disk image is malformed|file is not a database/.test(lower))
    return '本地数据库文件已损坏：请退出坦德尔，按 README 的“Going back to an earlier build”一节换回副本后重新启动';
  if (/attempt to write a readonly database/.test(lower))
    return '本地数据库不能写入（只读，或当前用户没有权限）：请检查数据文件夹的权限后重试';
  if (/disk i\/o error/.test(lower))
    return '读写本地数据时磁盘出错：请检查磁盘空间和磁盘状态后重试';
  if (/notification service did not answer in time/.test(lower))
    return '系统通知服务没有及时响应，提醒会改用应用内气泡：若反复出现，请检查桌面的通知服务';
  if (
    /gdbus|org\.freedesktop\.notifications|dbus|notification service could not be reached/.test(
      lower,
    )
  )
    return '系统通知服务无法连接：这台电脑没有运行桌面通知服务，提醒会改用应用内气泡；要收到系统通知，请启动桌面的通知服务，或在通知通道里关闭“系统原生通知”';
  if (/could not resolve|couldn't resolve|name or service not known|getaddrinfo|dns/.test(lower))
    return '找不到服务器（域名解析失败）：请检查服务器地址和网络';
  if (/certificate|ssl|tls|handshake/.test(lower))
    return '安全连接失败（证书或 TLS 出错）：请确认服务器地址、端口和加密方式';
  if (/timed out|timeout/.test(lower)) return '等待超时，对方没有及时响应：请稍后再试或检查网络';
  if (
    /connection refused|couldn't connect|could not connect|failed to connect|connect\(\)/.test(
      lower,
    )
  )
    return '连接不上服务器：请检查服务器地址、端口和网络';
  if (
    /authenticationfailed|authentication failed|invalid credentials|login failed|\bno login\b|auth(entication)? (error|failure)/.test(
      lower,
    )
  )
    return '登录被服务器拒绝：请检查账号和密码（或授权码）';
  if (/connection (reset|closed)|broken pipe|eof|unexpected end/.test(lower))
    return '连接被服务器中断：请稍后再试';
  if (/json|parse|unexpected token|invalid .*(response|output)/.test(lower))
    return '服务返回的内容无法读取：请稍后再试，若反复出现请换用其他模型';
  // The checks of what a model answered ("classification score must be 0..1", "compose reply
  // subject is required"): the answer, not the user, was wrong.
  if (
    /^(classification|compose reply|decision|rule parser|rule rationale|thread |assignment (review|parser)|chat planner|extracted reminder|memory candidate|review outcome|assistant step|tool call|tool args|score must)/.test(
      lower,
    )
  )
    return '模型的回答不符合要求，这次没有用上：请稍后再试，若反复出现请换用其他模型';
  return null;
}

/**
 * A command's own refusal of its arguments: "invalid args `{key}` for command `{command}`:
 * {reason}" and "command {command} missing required key {key}". Its sentence says what was wrong
 * with the value; the detail keeps the reader's reason without the command's internal names.
 */
function commandArgumentText(text: string): string | null {
  const invalid = /^invalid args `[^`]*` for command `[^`]*`:\s*([\s\S]*)$/.exec(text);
  if (invalid) {
    const reason = invalid[1].trim();
    const sentence = argumentSentence(reason);
    return reason === '' ? `${sentence}。` : `${sentence}。详情：${reason}`;
  }
  if (/^command \S+ missing required key \S+$/.test(text))
    return '页面和程序的版本对不上，这次没有保存：请重新打开窗口后再试。';
  return null;
}

/**
 * The failure as the user reads it: a Chinese sentence, then "详情：" and the original detail
 * when the sentence had to be made from an English text. An unrecognised English text gets a
 * plain "操作未成功" sentence before it rather than a guess.
 */
export function userErrorText(text: string): string {
  const { kinds, rest: detail } = splitErrorKinds(text);
  if (detail === '') return '操作未成功，请稍后再试。';
  const argument = commandArgumentText(detail);
  if (argument) return argument;
  if (isChineseSentence(detail)) {
    // Already said in the user's words, with its detail: a text shown twice reads the same.
    if (detail.includes(DETAIL_MARK)) return detail;
    // A Chinese lead with an English tail ("AI 不可用：validation: fast_unavailable",
    // "系统通知服务无法连接：GDBus.Error..."): the tail is said in Chinese too, and kept.
    const colon = detail.search(/[：:]\s*[A-Za-z]/);
    if (colon < 0) return detail;
    const lead = detail.slice(0, colon).trim();
    const tail = withoutErrorKinds(detail.slice(colon + 1));
    const sentence = sentenceFor(tail);
    if (!sentence) return detail;
    const said = sentence.startsWith(lead) ? sentence : `${lead}：${sentence}`;
    return `${said}。详情：${tail}`;
  }
  const sentence = kinds.includes('not found: ')
    ? /^mailbox \S+$/.test(detail)
      ? MAILBOX_GONE
      : KIND_SENTENCES['not found: ']
    : (sentenceFor(detail) ?? kindSentence(kinds));
  return `${sentence ?? '操作未成功'}。详情：${detail}`;
}

/** The bare failure codes a tier or a run records, in the user's words. */
export function failureCodeLabel(code: string): string {
  const c = code.trim();
  if (c.startsWith('endpoint_error_')) return `服务返回 HTTP ${c.slice(15)}`;
  switch (c) {
    case 'timeout':
      return '请求超时';
    case 'adapter_error':
      return '连接模型服务失败';
    case 'classification_error':
      return '模型服务返回了错误';
    case 'validation_error':
      return '模型配置不完整（缺少密钥或模型名）';
    case 'harness_error':
      return '处理超时或未完成';
    case 'storage_error':
      return '本地数据读写失败';
    case 'privacy_violation':
      return '被隐私规则拦下';
    default:
      // Another bare code is named as such rather than said as a sentence it is not.
      if (/^[a-z][a-z0-9_]*$/.test(c)) return `调用失败（${c}）`;
      return isChineseSentence(c) ? c : userErrorText(c);
  }
}

/**
 * A shown failure split into what the user reads first and the original words kept behind
 * "详情": the text up to the first "详情：", without the full stop before it, and what follows.
 * A text without a detail is all sentence.
 */
export function splitErrorDetail(text: string): { sentence: string; detail: string | null } {
  const at = text.indexOf(DETAIL_MARK);
  if (at < 0) return { sentence: text, detail: null };
  const detail = text.slice(at + DETAIL_MARK.length).trim();
  const head = text.slice(0, at).replace(/[。；;，,\s]+$/, '');
  const sentence = head.endsWith('：') ? head.slice(0, -1) : head;
  return { sentence: `${sentence}。`, detail: detail === '' ? null : detail };
}
