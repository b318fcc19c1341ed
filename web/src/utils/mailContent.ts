// Splits a stored plain-text mail body into the reply, the quoted chain and the signature for
// display, and a recipient text into name and address. Display only: the stored text and what
// the AI reads stay as they are. When in doubt the split shows more, never less: a split that
// would leave no reply text shows the whole text as the body.
//
// A stored body may be flattened to one line and carry HTML entities (stores written by older
// syncs hold such bodies); entities are decoded first and line breaks put back before known
// markers and field labels, so the line-by-line rules also work on such text.

export interface ParsedRecipient {
  /** The input, untouched; for tooltips. */
  raw: string;
  name: string;
  address: string;
}

export interface QuoteHeaderField {
  label: '发件人' | '发送时间' | '收件人' | '抄送' | '主题';
  value: string;
}

export interface BodySegments {
  body: string;
  quote: string;
  quoteHeader: QuoteHeaderField[];
  quoteBody: string;
  signature: string;
}

const STRUCTURAL_BREAKS: readonly RegExp[] = [
  /-{3,}\s*Original Message\s*-{3,}/giu,
  /-{3,}\s*Original\s*-{3,}/giu,
  /-{3,}\s*原始邮件\s*-{3,}/gu,
  /-{3,}\s*Forwarded message\s*-{3,}/giu,
  /-{3,}\s*转发邮件\s*-{3,}/gu,
];

const FIELD_LABEL_BREAK =
  /(发件人|寄件人|发送时间|发件时间|收件人|抄送|主题|地\s*址|邮\s*编|郵\s*編|手\s*机|手\s*機|电\s*话|電\s*話|传\s*真|傳\s*真|免费热线|免費熱線|保密提示|From|To|Cc|Subject|Date|Sent|Tel|Fax|Mobile)\s*[:：]/gu;

const QUOTE_DELIMITERS: readonly RegExp[] = [
  /^-+\s*Original Message\s*-+/iu,
  /^-+\s*Original\s*-+/iu,
  /^-+\s*原始邮件\s*-+/u,
  /^-+\s*Forwarded message\s*-+/iu,
  /^-+\s*转发邮件\s*-+/u,
  /^On\s.+wrote:\s*$/iu,
  /^在\s.+(写道|寫道)[:：]\s*$/u,
  /^发件人\s*[:：]/u,
  /^寄件人\s*[:：]/u,
  /^From\s*[:：].+@/iu,
];

const QUOTE_LINE_PATTERN = /^[>›]\s?/u;

const SIGNATURE_DELIMITERS: readonly RegExp[] = [/^--\s*$/u, /^—{2,}\s*$/u, /^_{3,}\s*$/u];

const SIGNATURE_FIELD_PATTERNS: readonly RegExp[] = [
  /^地\s*址\s*[:：]/u,
  /^电\s*话\s*[:：]/u,
  /^電\s*話\s*[:：]/u,
  /^传\s*真\s*[:：]/u,
  /^傳\s*真\s*[:：]/u,
  /^邮\s*编\s*[:：]/u,
  /^郵\s*編\s*[:：]/u,
  /^手\s*机\s*[:：]/u,
  /^手\s*機\s*[:：]/u,
  /^免费热线\s*[:：]/u,
  /^免費熱線\s*[:：]/u,
  /^Tel\s*[:：]/iu,
  /^Fax\s*[:：]/iu,
  /^Mob(?:ile)?\s*[:：]/iu,
  /^E-?mail\s*[:：]/iu,
  /^Address\s*[:：]/iu,
];

const QUOTE_HEADER_FIELDS: ReadonlyArray<{ label: QuoteHeaderField['label']; pattern: RegExp }> = [
  { label: '发件人', pattern: /^(?:发件人|寄件人|From)\s*[:：]\s*(.*)$/iu },
  { label: '发送时间', pattern: /^(?:发送时间|发件时间|日期|Date|Sent)\s*[:：]\s*(.*)$/iu },
  { label: '收件人', pattern: /^(?:收件人|To)\s*[:：]\s*(.*)$/iu },
  { label: '抄送', pattern: /^(?:抄送|Cc)\s*[:：]\s*(.*)$/iu },
  { label: '主题', pattern: /^(?:主题|Subject)\s*[:：]\s*(.*)$/iu },
];

const QUOTE_DECORATION =
  /^-+\s*(?:Original(?:\s+Message)?|原始邮件|Forwarded message|转发邮件)\s*-+\s*$/iu;

const NAMED_ENTITIES: Readonly<Record<string, string>> = {
  nbsp: ' ',
  lt: '<',
  gt: '>',
  quot: '"',
  apos: "'",
};

const NAME_AND_ADDRESS = /^(?:"([^"]+)"|([^<]+?))\s*<([^>]+)>\s*$/u;

export function parseRecipient(raw: string): ParsedRecipient {
  const text = raw.trim();
  if (text === '') return { raw, name: '', address: '' };
  const m = NAME_AND_ADDRESS.exec(text);
  if (m) {
    const address = m[3].trim();
    const name = (m[1] ?? m[2] ?? '').trim();
    return { raw, name: name === '' ? address : name, address };
  }
  return { raw, name: text, address: text };
}

function fromCodePoint(code: number, written: string): string {
  return Number.isFinite(code) && code <= 0x10ffff ? String.fromCodePoint(code) : written;
}

export function decodeHtmlEntities(text: string): string {
  if (!text || !text.includes('&')) return text;
  return text
    .replace(/&#(\d+);/g, (all, digits: string) => fromCodePoint(Number(digits), all))
    .replace(/&#[xX]([0-9a-fA-F]+);/g, (all, hex: string) => fromCodePoint(parseInt(hex, 16), all))
    .replace(/&(nbsp|lt|gt|quot|apos);/g, (_all, name: string) => NAMED_ENTITIES[name])
    .replace(/&amp;/g, '&');
}

function reflowStructuralBreaks(text: string): string {
  let out = text;
  for (const pattern of STRUCTURAL_BREAKS) out = out.replace(pattern, (m) => `\n${m}`);
  out = out.replace(FIELD_LABEL_BREAK, (m) => `\n${m}`);
  return out.replace(/\n{2,}/g, '\n').replace(/^\n+/, '');
}

const isBlank = (line: string) => line.trim() === '';

function findQuoteStart(lines: string[]): number {
  let run = 0;
  let runStart = -1;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (QUOTE_DELIMITERS.some((p) => p.test(line))) return i;
    if (QUOTE_LINE_PATTERN.test(line)) {
      if (run === 0) runStart = i;
      run += 1;
      if (run >= 2) return runStart;
    } else if (!isBlank(line)) {
      run = 0;
    }
  }
  return -1;
}

function findSignatureStart(lines: string[]): number {
  for (let i = lines.length - 1; i >= 0; i--) {
    if (SIGNATURE_DELIMITERS.some((p) => p.test(lines[i]))) return i;
  }
  let run = 0;
  let runStart = -1;
  for (let i = lines.length - 1; i >= 0; i--) {
    const line = lines[i].trim();
    if (line === '') continue;
    if (SIGNATURE_FIELD_PATTERNS.some((p) => p.test(line))) {
      run += 1;
      runStart = i;
    } else if (run >= 2) {
      return runStart;
    } else {
      run = 0;
      runStart = -1;
    }
  }
  return run >= 2 ? runStart : -1;
}

function parseQuoteHeader(quote: string): { header: QuoteHeaderField[]; body: string } {
  if (quote === '') return { header: [], body: '' };
  const lines = quote.split('\n');
  const skippable = (line: string) => {
    const t = line.trim();
    return t === '' || QUOTE_DECORATION.test(t);
  };
  let i = 0;
  while (i < lines.length && skippable(lines[i])) i++;
  const header: QuoteHeaderField[] = [];
  for (; i < lines.length; i++) {
    if (skippable(lines[i])) continue;
    const t = lines[i].trim();
    const field = QUOTE_HEADER_FIELDS.find((f) => f.pattern.test(t));
    if (!field) break;
    header.push({ label: field.label, value: (field.pattern.exec(t)?.[1] ?? '').trim() });
  }
  if (header.length === 0) return { header: [], body: quote.trim() };
  return { header, body: lines.slice(i).join('\n').trim() };
}

const EMPTY: BodySegments = { body: '', quote: '', quoteHeader: [], quoteBody: '', signature: '' };

export function segmentMailBody(text?: string | null): BodySegments {
  if (!text) return { ...EMPTY, quoteHeader: [] };
  const unified = text.replace(/\r\n/g, '\n').replace(/\r/g, '\n');
  const decoded = decodeHtmlEntities(unified);
  const lines = reflowStructuralBreaks(decoded).split('\n');

  const quoteStart = findQuoteStart(lines);
  const bodyPart = quoteStart < 0 ? lines : lines.slice(0, quoteStart);
  const quote = quoteStart < 0 ? '' : lines.slice(quoteStart).join('\n').trim();

  const sigStart = findSignatureStart(bodyPart);
  const body = (sigStart < 0 ? bodyPart : bodyPart.slice(0, sigStart)).join('\n').trim();
  const signature = sigStart < 0 ? '' : bodyPart.slice(sigStart).join('\n').trim();

  if (body === '') return { ...EMPTY, quoteHeader: [], body: decoded.trim() };
  const { header, body: quoteBody } = parseQuoteHeader(quote);
  return { body, quote, quoteHeader: header, quoteBody, signature };
}
