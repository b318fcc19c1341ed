// The mail frame's filter in the browser's own HTML parser, which alone reads markup as the frame
// does: vectors whose markup changes when it is written out and read again (mutation XSS), or
// that a parser building the frame turns live while an inert one leaves them asleep. For each,
// the frame's body reads back exactly as written, and the frame as the page builds it (shadow
// roots included) holds nothing that reaches a host or runs.

import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { build, type Rolldown } from 'vite';
import { fileURLToPath } from 'node:url';
import type { Browser, Page } from 'playwright-core';
import { hasChromium, launch } from './harness';

const HOST = 'https://t.tracker.test';

// Each vector names the host the sender chose; `keeps` is text the user must still see.
const VECTORS: { name: string; html: string; keeps?: string }[] = [
  {
    name: 'a declarative shadow root holding a frame',
    html: `<p>正文</p><template shadowrootmode="open"><iframe src="${HOST}/shadow"></iframe><slot></slot></template>`,
    keeps: '正文',
  },
  {
    name: 'a closed shadow root holding hints, inside a div',
    html: `<div><template shadowrootmode="closed"><link rel="preconnect" href="${HOST}"><link rel="dns-prefetch" href="${HOST}"></template>可见</div>`,
    keeps: '可见',
  },
  {
    name: 'a shadow root nested in an inert template',
    html: `<template><template shadowrootmode="open"><link rel="preconnect" href="${HOST}"></template></template>`,
  },
  {
    name: 'the MathML mglyph and style round trip, and the mail after it',
    html: `<math><mtext><table><mglyph><style><!--</style><link rel="preconnect" href="${HOST}">--></style></mglyph></table></mtext></math><p>之后的正文</p>`,
    keeps: '之后的正文',
  },
  {
    name: 'the mglyph round trip bringing back a frame',
    html: `<math><mtext><table><mglyph><style><!--</style><iframe src="${HOST}/mglyph">--></style></mglyph></table></mtext></math>`,
  },
  {
    name: 'the nested form round trip',
    html: `<form><math><mtext></form><form><mglyph><style></math><iframe src="${HOST}/form">`,
  },
  {
    name: 'a style in SVG whose text is markup',
    html: `<svg></p><style><a id="</style><link rel=preconnect href=${HOST}>"></a></style></svg>`,
  },
  {
    name: 'a MathML annotation holding HTML raw text',
    html: `<math><annotation-xml encoding="text/html"><style><img src="${HOST}/a.png"></style></annotation-xml></math>`,
  },
  {
    name: 'an SVG textarea round trip',
    html: `<svg><textarea><path id="</textarea><iframe src=${HOST}/textarea>"></path></textarea></svg>`,
  },
  {
    name: 'a noscript read as markup by one parser and as text by another',
    html: `<noscript><p title="</noscript><iframe src=${HOST}/noscript>"></p></noscript><p>之后</p>`,
    keeps: '之后',
  },
  {
    name: 'a shadow root in a table and in a select',
    html: `<table><template shadowrootmode="open"><iframe src="${HOST}/t"></iframe></template></table><select><template shadowrootmode="open"><link rel="preconnect" href="${HOST}"></template></select>`,
  },
  {
    name: 'an ordinary newsletter',
    html: `<head><style>p{color:#333}</style></head><body><table><tr><td><p>五月刊</p><a href="https://news.example/x">阅读</a></td></tr></table><svg width="10" height="10"><circle r="4"></circle></svg></body>`,
    keeps: '五月刊',
  },
];

// What the frame must never hold, as the frame's parser builds it.
const FORBIDDEN =
  'meta:not([charset]):not([http-equiv="Content-Security-Policy"]), base, link, iframe, frame, ' +
  'frameset, object, embed, portal, fencedframe, script, template, noscript, [shadowrootmode]';

interface Verdict {
  stable: boolean;
  forbidden: string[];
  foreignRawText: string[];
  text: string;
}

// Runs in the page: judges the frame document the filter built from one vector.
function judge([html, forbidden]: [string, string]): Verdict {
  const filter = (window as unknown as { MailFrame: typeof import('../src/utils/mailFrame') })
    .MailFrame;
  const { srcdoc } = filter.buildFrameDocument(html, false);
  const open = srcdoc.indexOf('<body>') + '<body>'.length;
  const written = srcdoc.slice(open, srcdoc.lastIndexOf('</body></html>'));
  // As the frame builds it (declarative shadow roots become live), and as an inert parser reads
  // it (a closed shadow root is out of reach of the first, its template in sight of the second).
  const live = (Document as unknown as { parseHTMLUnsafe(html: string): Document }).parseHTMLUnsafe(
    srcdoc,
  );
  const inert = new DOMParser().parseFromString(srcdoc, 'text/html');
  const bad: string[] = [];
  const rawText: string[] = [];
  const raw = new Set(['style', 'script', 'xmp', 'iframe', 'noembed', 'noframes', 'noscript']);
  const visit = (root: ParentNode) => {
    for (const el of Array.from(root.querySelectorAll('*'))) {
      if (el.matches(forbidden)) bad.push(el.outerHTML);
      if (el.namespaceURI !== 'http://www.w3.org/1999/xhtml' && raw.has(el.localName)) {
        rawText.push(el.outerHTML);
      }
      if (el.shadowRoot) visit(el.shadowRoot);
      if (el instanceof HTMLTemplateElement) visit(el.content);
    }
  };
  visit(live);
  visit(inert);
  return {
    stable: inert.body.innerHTML === written,
    forbidden: bad,
    foreignRawText: rawText,
    text: live.body.textContent ?? '',
  };
}

describe.skipIf(!hasChromium)('the mail frame filter in chromium', () => {
  let browser: Browser;
  let page: Page;

  beforeAll(async () => {
    const built = (await build({
      configFile: false,
      logLevel: 'warn',
      build: {
        write: false,
        minify: false,
        lib: {
          entry: fileURLToPath(new URL('../src/utils/mailFrame.ts', import.meta.url)),
          formats: ['iife'],
          name: 'MailFrame',
          fileName: 'mailFrame',
        },
      },
    })) as Rolldown.RolldownOutput[];
    const code = built[0].output[0].code;
    browser = await launch();
    page = await browser.newPage();
    await page.setContent('<!DOCTYPE html><html><body></body></html>');
    await page.addScriptTag({ content: code });
  });
  afterAll(async () => {
    await browser?.close();
  });

  it.each(VECTORS)('$name: reads back as written and holds nothing live', async (vector) => {
    const verdict = await page.evaluate(judge, [vector.html, FORBIDDEN] as [string, string]);
    expect({
      stable: verdict.stable,
      forbidden: verdict.forbidden,
      foreignRawText: verdict.foreignRawText,
    }).toEqual({ stable: true, forbidden: [], foreignRawText: [] });
    if (vector.keeps) expect(verdict.text).toContain(vector.keeps);
  });
});
