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
// this way too.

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

// What the frame must not hold, because a browser acts on it before (or beside) the frame's
// policy: its own meta elements (a refresh would navigate the frame) and base; every link
// element (preconnect, dns-prefetch, prefetch, preload, prerender and the like resolve or
// connect to the host they name whatever the policy says); inner frames and plugins (the
// browser opens a connection to a frame's host before its policy refuses the frame); scripts,
// which never run but whose speculation rules would ask for pages. Any of them would make the
// viewer look up or connect to a host the sender chose, a read receipt, before the user allowed
// anything.
const DROPPED =
  'meta, base, link, iframe, frame, frameset, object, embed, applet, portal, fencedframe, script';

/**
 * Parses the mail inertly (no script runs and nothing loads in a parsed document), drops what
 * the frame must not hold (DROPPED) and points its links at marker hosts.
 */
function rewrite(html: string): { html: string; links: string[] } {
  const links: string[] = [];
  if (typeof DOMParser === 'undefined') return { html, links };
  const doc = new DOMParser().parseFromString(html, 'text/html');
  for (const dropped of Array.from(doc.querySelectorAll(DROPPED))) dropped.remove();
  for (const link of Array.from(doc.querySelectorAll('a, area'))) {
    const href = link.getAttribute('href') ?? link.getAttributeNS(XLINK, 'href');
    link.removeAttribute('target');
    // A click would post to the address it names.
    link.removeAttribute('ping');
    if (href === null) continue;
    const marker = `https://l${links.length}${LINK_HOST_SUFFIX}/`;
    links.push(href.trim());
    if (link.hasAttribute('href')) link.setAttribute('href', marker);
    if (link.hasAttributeNS(XLINK, 'href')) link.setAttributeNS(XLINK, 'href', marker);
  }
  const head = doc.head.innerHTML;
  return { html: `${head}${doc.body.innerHTML}`, links };
}

export function buildFrameDocument(bodyHtml: string, allowRemoteImages: boolean): FrameDocument {
  const { html, links } = rewrite(bodyHtml);
  const srcdoc =
    '<!DOCTYPE html><html><head><meta charset="utf-8">' +
    `<meta http-equiv="Content-Security-Policy" content="${framePolicy(allowRemoteImages)}">` +
    `<style>${RESET_STYLE}</style></head><body>${html}</body></html>`;
  return { srcdoc, links };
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
