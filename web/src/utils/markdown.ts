import MarkdownIt from 'markdown-it';

// The assistant's answers are untrusted text: raw HTML is escaped, and markdown-it's own link
// check refuses script, file and data addresses. The output is therefore safe to place as HTML.
const md = new MarkdownIt('default', {
  html: false,
  linkify: true,
  breaks: true,
  typographer: false,
});

// An image would be fetched the moment the answer shows, with whatever the address carries:
// text from mail could make the page send it anywhere. An image is shown as its description
// and address instead, as plain text.
md.renderer.rules.image = (tokens, idx) => {
  const token = tokens[idx];
  const alt = token.children ? md.renderer.renderInlineAsText(token.children, md.options, {}) : '';
  const src = String(token.attrGet('src') ?? '');
  const text = alt ? `${alt} (${src})` : src;
  return `<span class="md-image">${md.utils.escapeHtml(text)}</span>`;
};

// A link is a link only where a click can go somewhere safe: the system's handler for web and
// mail addresses. Any other address (another scheme, or a path that would point into the app)
// is shown as its text and address, so the answer still says where it pointed. So is a link
// whose text shows an address other than the one it opens: text from mail could otherwise
// dress a link to any host as the user's bank.
md.renderer.rules.link_open = (tokens, idx, options, _env, self) => {
  if (clickableLink(tokens, idx)) return self.renderToken(tokens, idx, options);
  return '<span class="md-link">';
};

md.renderer.rules.link_close = (tokens, idx, options, _env, self) => {
  const open = openingOf(tokens, idx);
  if (open >= 0 && clickableLink(tokens, open)) return self.renderToken(tokens, idx, options);
  const href = open >= 0 ? String(tokens[open].attrGet('href') ?? '') : '';
  const label = open >= 0 ? labelOf(tokens, open, idx) : '';
  return label === href ? '</span>' : ` (${md.utils.escapeHtml(href)})</span>`;
};

type Tokens = Parameters<NonNullable<typeof md.renderer.rules.link_open>>[0];

/** The matching opening token of a link_close: the nearest earlier link_open at its level. */
function openingOf(tokens: Tokens, close: number): number {
  let depth = 0;
  for (let i = close - 1; i >= 0; i--) {
    if (tokens[i].type === 'link_close') depth++;
    else if (tokens[i].type === 'link_open') {
      if (depth === 0) return i;
      depth--;
    }
  }
  return -1;
}

/** The matching closing token of a link_open. */
function closingOf(tokens: Tokens, open: number): number {
  let depth = 0;
  for (let i = open + 1; i < tokens.length; i++) {
    if (tokens[i].type === 'link_open') depth++;
    else if (tokens[i].type === 'link_close') {
      if (depth === 0) return i;
      depth--;
    }
  }
  return tokens.length;
}

function labelOf(tokens: Tokens, open: number, close: number): string {
  return md.renderer.renderInlineAsText(tokens.slice(open + 1, close), md.options, {});
}

/** Whether the link opened at `open` renders as a link. */
function clickableLink(tokens: Tokens, open: number): boolean {
  const href = externalHref(String(tokens[open].attrGet('href') ?? ''));
  if (!href) return false;
  return !showsOtherAddress(labelOf(tokens, open, closingOf(tokens, open)), href);
}

// The pieces of a link text that may be addresses: split at blanks and at the punctuation that
// surrounds an address in Chinese or English prose.
const ADDRESS_SPLIT = /[\s，。；：、！？（）【】《》「」『』“”‘’<>"'()[\]{}]+/u;
const TRAILING_PUNCTUATION = /[.,;:!?]+$/;
const WITH_SCHEME = /^(?:[a-z][a-z0-9+.-]*:\/\/|mailto:)/i;
const MAIL_ADDRESS = /^[^@/]+@[^@/]+\.[^@/.]+$/;
// A host name of at least two labels whose last one has two or more letters (any script).
const HOST_LIKE = /^(?:[\p{L}\p{N}-]+\.)+\p{L}{2,}(?::\d+)?(?:[/?#].*)?$/u;

/** The address a piece of link text names, or null when it names none. */
function namedAddress(piece: string): URL | null {
  const text = piece.replace(TRAILING_PUNCTUATION, '');
  let candidate: string | null = null;
  if (WITH_SCHEME.test(text)) candidate = text;
  else if (MAIL_ADDRESS.test(text)) candidate = `mailto:${text}`;
  else if (HOST_LIKE.test(text)) candidate = `http://${text}`;
  if (candidate === null) return null;
  try {
    return new URL(candidate);
  } catch {
    return null;
  }
}

function bareHost(url: URL): string {
  return url.hostname.toLowerCase().replace(/^www\./, '');
}

function mailAddress(url: URL): string {
  try {
    return decodeURIComponent(url.pathname).trim().toLowerCase();
  } catch {
    return url.pathname.toLowerCase();
  }
}

/** Whether two addresses reach the same place: one web host, or one mail address. */
function samePlace(a: URL, b: URL): boolean {
  const web = (u: URL) => u.protocol === 'http:' || u.protocol === 'https:';
  if (web(a) && web(b)) return bareHost(a) === bareHost(b);
  if (a.protocol === 'mailto:' && b.protocol === 'mailto:')
    return mailAddress(a) === mailAddress(b);
  return a.protocol === b.protocol && a.host === b.host && a.pathname === b.pathname;
}

/**
 * Whether the text of a link names any address that is not where the link goes. The text is
 * read in its compatibility form (NFKC) first: full-width letters, dots, colons and slashes
 * ("ｈｔｔｐｓ：／／bank．example") look like an address to a reader without parsing as one.
 */
function showsOtherAddress(label: string, href: string): boolean {
  const target = new URL(href);
  for (const piece of label.normalize('NFKC').split(ADDRESS_SPLIT)) {
    if (!piece) continue;
    const named = namedAddress(piece);
    if (named && !samePlace(named, target)) return true;
  }
  return false;
}

export function renderMarkdown(source: string | null | undefined): string {
  if (!source) return '';
  return md.render(source);
}

const EXTERNAL_SCHEMES = new Set(['http:', 'https:', 'mailto:']);

/**
 * Whether a mail address asks the mail program to attach files ("attach", "attachment" and
 * the like, in any case or percent-encoding): a click would have it attach a file of this
 * machine that the address, not the user, chose.
 */
function attachesFiles(url: URL): boolean {
  if (url.protocol !== 'mailto:') return false;
  for (const name of new URLSearchParams(url.search).keys()) {
    if (name.trim().toLowerCase().startsWith('attach')) return true;
  }
  return false;
}

/**
 * The address a click on a rendered link may open in the system's handler: an absolute
 * http, https or mailto address (a mail address that attaches no files), else null. Relative
 * addresses would point into the app.
 */
export function externalHref(raw: string | null | undefined): string | null {
  if (!raw) return null;
  let url: URL;
  try {
    url = new URL(raw);
  } catch {
    return null;
  }
  if (!EXTERNAL_SCHEMES.has(url.protocol) || attachesFiles(url)) return null;
  return raw;
}
