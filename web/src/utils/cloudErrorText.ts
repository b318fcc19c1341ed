// Short user texts for the failures of the cloud account and sync clients. Every other text
// comes back trimmed and unchanged: an unrecognised failure is never replaced by a guess.

import { userErrorText } from './userErrorText';

const NOT_SIGNED_IN = '尚未登录奥斯蒂凡云账号，请先登录后再试。';
const SESSION_EXPIRED = '登录状态已过期，请重新登录奥斯蒂凡云账号。';
const TOO_MANY = '请求过于频繁，请稍后再试。';
const UNAVAILABLE = '奥斯蒂凡云服务暂时不可用，请稍后再试。';
const GENERIC = '操作未成功，请稍后再试。';

/** The `msg` of the service's {code, data, msg} reply wrapper inside a body, if any. */
function envelopeMessage(body: string): string | null {
  const fragment = /\{[^{}]*"(?:code|msg)"[^}]*\}/.exec(body);
  if (!fragment) return null;
  try {
    const parsed: unknown = JSON.parse(fragment[0]);
    if (parsed && typeof parsed === 'object') {
      const msg = (parsed as { msg?: unknown }).msg;
      if (typeof msg === 'string' && msg !== '') return msg;
    }
  } catch {
    // A fragment that ends inside a nested object does not parse: no envelope.
  }
  return null;
}

export function cloudErrorText(text: string): string {
  const trimmed = text.trim();
  if (trimmed.includes('missing access token')) return NOT_SIGNED_IN;
  const server = /server (\d{3}):\s*([\s\S]*)/.exec(trimmed);
  if (!server) return trimmed;
  const status = Number(server[1]);
  if (status === 401) return SESSION_EXPIRED;
  if (status === 429) return TOO_MANY;
  if (status >= 500) return UNAVAILABLE;
  return envelopeMessage(server[2]) ?? GENERIC;
}

/**
 * The user text of any failure: an error's message, else its text form, in the cloud's words
 * when it is a cloud failure and as a Chinese sentence with its detail otherwise.
 */
export function messageFrom(failure: unknown): string {
  const text = failure instanceof Error ? failure.message : String(failure);
  return userErrorText(cloudErrorText(text));
}
