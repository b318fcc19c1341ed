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
// is shown as its text and address, so the answer still says where it pointed.
md.renderer.rules.link_open = (tokens, idx, options, _env, self) => {
  const href = String(tokens[idx].attrGet('href') ?? '');
  if (externalHref(href)) return self.renderToken(tokens, idx, options);
  return '<span class="md-link">';
};

md.renderer.rules.link_close = (tokens, idx, options, _env, self) => {
  // The matching opening token: the nearest earlier link_open at this nesting level.
  let depth = 0;
  let open = -1;
  for (let i = idx - 1; i >= 0; i--) {
    if (tokens[i].type === 'link_close') depth++;
    else if (tokens[i].type === 'link_open') {
      if (depth === 0) {
        open = i;
        break;
      }
      depth--;
    }
  }
  const href = open >= 0 ? String(tokens[open].attrGet('href') ?? '') : '';
  if (externalHref(href)) return self.renderToken(tokens, idx, options);
  const label =
    open >= 0 ? md.renderer.renderInlineAsText(tokens.slice(open + 1, idx), md.options, {}) : '';
  return label === href ? '</span>' : ` (${md.utils.escapeHtml(href)})</span>`;
};

export function renderMarkdown(source: string | null | undefined): string {
  if (!source) return '';
  return md.render(source);
}

const EXTERNAL_SCHEMES = new Set(['http:', 'https:', 'mailto:']);

/**
 * The address a click on a rendered link may open in the system's handler: an absolute
 * http, https or mailto address, else null. Relative addresses would point into the app.
 */
export function externalHref(raw: string | null | undefined): string | null {
  if (!raw) return null;
  let url: URL;
  try {
    url = new URL(raw);
  } catch {
    return null;
  }
  return EXTERNAL_SCHEMES.has(url.protocol) ? raw : null;
}
