// The document of the sandboxed frame that shows an HTML mail. The frame runs no script and has
// no origin of its own; its policy lets nothing load but embedded images, fonts and media, and
// remote images only once the user allows them for the mail on show. Written inline, the
// document also takes the app page's policy, which loads no remote image; so the shell (the web
// page's and the desktop window's alike) serves it from an address of its own with that policy
// as a header of its own.
//
// A click on a link must never navigate the frame or the app. Each link is pointed at a host of
// its own under the reserved .invalid domain. The page's policy refuses to load that host into
// the frame and reports the refusal with the host, from which the page reads which link was
// clicked (the report carries no more than the origin). The same refusal would meet the link's
// own address before the desktop window's navigation policy saw it, so the desktop window takes
// this way too. The marker's path carries the link's own address, percent-encoded: what the user
// copies or drags out of the frame is that address (the desktop window hands it over).

export const LINK_HOST_SUFFIX = '.link.tandrel.invalid';

export function framePolicy(allowRemoteImages: boolean): string {
  const img = allowRemoteImages ? 'img-src data: https: http: cid:' : 'img-src data: cid:';
  return `default-src 'none'; style-src 'unsafe-inline' data:; ${img}; font-src data:; media-src data:;`;
}

const RESET_STYLE =
  'html,body{margin:0;padding:0;background:#fff;color:#1a1814}' +
  'body{font-family:-apple-system,"Segoe UI","PingFang SC","Microsoft YaHei",sans-serif;' +
  'font-size:13px;line-height:1.6;padding:14px 16px;word-break:break-word;overflow-wrap:anywhere}' +
  'img{max-width:100%;height:auto}table{max-width:100%}a{color:#0b66d8}';

export interface FrameDocument {
  srcdoc: string;
  /** The addresses of the mail's links, by the index their marker host carries. */
  links: string[];
}

const XLINK = 'http://www.w3.org/1999/xlink';
const XHTML = 'http://www.w3.org/1999/xhtml';

// What the frame must not hold, because a browser acts on it before (or beside) the frame's
// policy: its own meta elements (a refresh would navigate the frame) and base; every link
// element (preconnect, dns-prefetch, prefetch, preload, prerender and the like resolve or
// connect to the host they name whatever the policy says); inner frames and plugins (the
// browser opens a connection to a frame's host before its policy refuses the frame); scripts,
// which never run but whose speculation rules would ask for pages. Any of them would make the
// viewer look up or connect to a host the sender chose, a read receipt, before the user allowed
// anything. Templates go too: a parser reading the document for the frame turns a template with
// a shadow root mode into live content, which a parser reading it inertly (as the filter does)
// never shows, so whatever the template held would reach the frame unfiltered. A noscript's
// content is markup or text depending on whether the parser runs scripts, so the filter and the
// frame could read it differently. So do the two MathML names the parser lets out of foreign
// content (mglyph, malignmark), in whatever namespace a parse left them: written out, one read
// as HTML comes back as MathML, and its content with it.
const DROPPED =
  'meta, base, link, iframe, frame, frameset, object, embed, applet, portal, fencedframe, script, ' +
  'template, noscript, mglyph, malignmark';

// Elements whose content the HTML parser reads as text, not markup. Inside SVG or MathML the
// same names hold markup; written out and read again, such an element may come back as HTML,
// its text turned into elements (or its elements into text). Foreign content keeps none of
// them.
const RAW_TEXT = new Set([
  'style',
  'script',
  'xmp',
  'iframe',
  'noembed',
  'noframes',
  'noscript',
  'plaintext',
  'textarea',
  'title',
]);

// SVG's animation elements, in whatever letter case and namespace: an animation sets an
// attribute after the filter has looked (a link's href above all, so that a link the filter saw
// without an address gets one and no marker, and a click reaches the sender's host).
const ANIMATION = new Set([
  'set',
  'animate',
  'animatemotion',
  'animatetransform',
  'animatecolor',
  'discard',
]);

// A mail whose markup is not read back the same after this many rounds of filtering is not
// shown as HTML.
const MAX_ROUNDS = 4;

/** The notice shown in place of HTML that does not read back as it was written. */
export const UNSETTLED_NOTICE = '这封邮件的 HTML 结构异常，无法安全显示，下面只显示其中的文字。';

/**
 * Removes from the body whatever the frame must not hold; the number of elements and
 * attributes removed.
 */
function filterBody(body: HTMLElement): number {
  let removed = 0;
  for (const dropped of Array.from(body.querySelectorAll(DROPPED))) {
    dropped.remove();
    removed++;
  }
  for (const el of Array.from(body.querySelectorAll('*'))) {
    const local = el.localName.toLowerCase();
    if (ANIMATION.has(local) || (el.namespaceURI !== XHTML && RAW_TEXT.has(local))) {
      el.remove();
      removed++;
      continue;
    }
    for (const name of ['shadowrootmode', 'shadowroot']) {
      if (el.hasAttribute(name)) {
        el.removeAttribute(name);
        removed++;
      }
    }
  }
  return removed;
}

/** The document the frame makes of a body: the same text the frame is given. */
function frameText(body: string, allowRemoteImages: boolean): string {
  return (
    '<!DOCTYPE html><html><head><meta charset="utf-8">' +
    `<meta http-equiv="Content-Security-Policy" content="${framePolicy(allowRemoteImages)}">` +
    `<style>${RESET_STYLE}</style></head><body>${body}</body></html>`
  );
}

function parseFrame(body: string): Document {
  return new DOMParser().parseFromString(frameText(body, false), 'text/html');
}

function escapeText(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

/**
 * The mail as the frame's body: parsed inertly (no script runs and nothing loads in a parsed
 * document) as the frame will parse it, what the frame must not hold dropped, and written out
 * again, round after round, until a round neither drops anything nor reads back other markup
 * than it was given; its links then point at marker hosts. Markup that does not settle is shown
 * as its text under a notice.
 */
function rewrite(html: string): { html: string; links: string[] } {
  const links: string[] = [];
  if (typeof DOMParser === 'undefined') {
    return { html: `<p>${UNSETTLED_NOTICE}</p><pre>${escapeText(html)}</pre>`, links };
  }
  // The mail's own head and body: the frame has a head of its own, so the mail's goes into the
  // frame's body, where its style elements still apply.
  const own = new DOMParser().parseFromString(html, 'text/html');
  filterBody(own.head);
  filterBody(own.body);
  let body = `${own.head.innerHTML}${own.body.innerHTML}`;
  let doc: Document | null = null;
  for (let round = 0; round < MAX_ROUNDS; round++) {
    const parsed = parseFrame(body);
    const removed = filterBody(parsed.body);
    const written = parsed.body.innerHTML;
    if (removed === 0 && written === body) {
      doc = parsed;
      break;
    }
    body = written;
  }
  if (doc === null) {
    const text = parseFrame(body).body.textContent ?? '';
    return {
      html: `<p>${UNSETTLED_NOTICE}</p><pre style="white-space:pre-wrap">${escapeText(text)}</pre>`,
      links,
    };
  }
  for (const link of Array.from(doc.body.querySelectorAll('a, area'))) {
    const href = link.getAttribute('href') ?? link.getAttributeNS(XLINK, 'href');
    link.removeAttribute('target');
    // A click would post to the address it names.
    link.removeAttribute('ping');
    if (href === null) continue;
    const address = href.trim();
    const marker = `https://l${links.length}${LINK_HOST_SUFFIX}/${encodeURIComponent(address)}`;
    links.push(address);
    if (link.hasAttribute('href')) link.setAttribute('href', marker);
    if (link.hasAttributeNS(XLINK, 'href')) link.setAttributeNS(XLINK, 'href', marker);
  }
  return { html: doc.body.innerHTML, links };
}

export function buildFrameDocument(bodyHtml: string, allowRemoteImages: boolean): FrameDocument {
  const { html, links } = rewrite(bodyHtml);
  return { srcdoc: frameText(html, allowRemoteImages), links };
}

/** The index of the link whose marker host a refusal report names; null for anything else. */
export function linkIndexFromBlocked(blockedUri: string): number | null {
  let host: string;
  try {
    host = new URL(blockedUri).hostname;
  } catch {
    return null;
  }
  const m = /^l(\d+)\.link\.tandrel\.invalid$/.exec(host);
  return m ? Number(m[1]) : null;
}

/** Whether the page runs in the desktop window, whose shell has a save dialog of its own. */
export function inNativeWindow(): boolean {
  return (
    typeof window !== 'undefined' && typeof window.__TANDREL_INTERNALS__?.postMessage === 'function'
  );
}
