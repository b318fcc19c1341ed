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
