// Failures as the page shows them. The back end's texts are kept as they are stored and compared
// (the "validation: " and "core: " kinds, the model clients' and the mail wire's English); here
// they become a Chinese sentence that says what failed and what to do, with the original detail
// after it. A text that already is a Chinese sentence only loses its kind prefixes.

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

/** The Chinese sentence for an English failure text, or null when the text is not recognised. */
function sentenceFor(detail: string): string | null {
  const lower = detail.toLowerCase();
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
  if (/gdbus|org\.freedesktop\.notifications|dbus/.test(lower))
    return '系统通知服务无法连接：这台电脑没有运行桌面通知服务，提醒会改用应用内气泡';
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
  if (/json|parse|unexpected token|invalid .*response/.test(lower))
    return '服务返回的内容无法读取：请稍后再试，若反复出现请换用其他模型';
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
  if (isChineseSentence(detail)) {
    // Already said with what to check and its detail after it, where it was raised.
    if (detail.includes('。详情：')) return detail;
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
    ? KIND_SENTENCES['not found: ']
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
