import { describe, expect, it } from 'vitest';
import { buildFrameDocument, framePolicy, linkIndexFromBlocked } from '@/utils/mailFrame';

describe('the HTML mail frame', () => {
  const mail =
    '<head><meta http-equiv="refresh" content="0;url=http://127.0.0.1:1/"><base href="http://x/"><style>p{}</style></head>' +
    '<body><a href="https://a.test/x" target="_top">a</a><a name="top">no link</a>' +
    '<svg><a href="mailto:b@x.test"><text>b</text></a></svg><map><area href="javascript:alert(1)"></map></body>';

  it('puts its own policy first and drops the mail’s meta and base elements', () => {
    const { srcdoc } = buildFrameDocument(mail, false);
    const doc = new DOMParser().parseFromString(srcdoc, 'text/html');
    const metas = Array.from(doc.querySelectorAll('meta'));
    expect(metas.map((m) => m.getAttribute('http-equiv') ?? m.getAttribute('charset'))).toEqual([
      'utf-8',
      'Content-Security-Policy',
    ]);
    expect(metas[1].getAttribute('content')).toBe(framePolicy(false));
    expect(doc.querySelector('base')).toBeNull();
    expect(doc.querySelectorAll('style')).toHaveLength(2);
  });

  it('points each link at a marker host that carries its address', () => {
    const { srcdoc, links } = buildFrameDocument(mail, true);
    expect(links).toEqual(['https://a.test/x', 'mailto:b@x.test', 'javascript:alert(1)']);
    const doc = new DOMParser().parseFromString(srcdoc, 'text/html');
    const hrefs = Array.from(doc.querySelectorAll('a[href], area[href]')).map((a) =>
      a.getAttribute('href'),
    );
    expect(hrefs).toEqual([
      'https://l0.link.tandrel.invalid/https%3A%2F%2Fa.test%2Fx',
      'https://l1.link.tandrel.invalid/mailto%3Ab%40x.test',
      'https://l2.link.tandrel.invalid/javascript%3Aalert(1)',
    ]);
    expect(hrefs.map((h) => linkIndexFromBlocked(h!))).toEqual([0, 1, 2]);
    expect(doc.querySelector('[target]')).toBeNull();
    expect(srcdoc).toContain('img-src data: https: http: cid:');
  });

  it('drops every element that would reach a host before the user allows anything', () => {
    const hostile =
      '<head><link rel="preconnect" href="https://t.test"><link rel="dns-prefetch" href="//t.test">' +
      '<link rel="prefetch" href="https://t.test/p"><link rel="stylesheet" href="https://t.test/s">' +
      '</head><body><p>正文</p><iframe src="https://t.test/f"></iframe><object data="https://t.test/o">' +
      '</object><embed src="https://t.test/e"><portal src="https://t.test/p"></portal>' +
      '<script type="speculationrules">{}</script>' +
      '<template shadowrootmode="open"><iframe src="https://t.test/s"></iframe></template>' +
      '<div shadowrootmode="open"><noscript><p>x</p></noscript></div>' +
      '<a href="https://a.test/" ping="https://t.test/ping">a</a><img src="https://t.test/i.png"></body>';
    const { srcdoc, links } = buildFrameDocument(hostile, false);
    const doc = new DOMParser().parseFromString(srcdoc, 'text/html');
    expect(
      doc.querySelectorAll(
        'link, iframe, frame, object, embed, portal, script, template, noscript, [shadowrootmode], [ping]',
      ),
    ).toHaveLength(0);
    expect(doc.querySelector('p')?.textContent).toBe('正文');
    // An image stays: the frame's policy holds it back until remote images are allowed.
    expect(doc.querySelector('img')?.getAttribute('src')).toBe('https://t.test/i.png');
    expect(links).toEqual(['https://a.test/']);
  });

  it('drops the SVG animations that would give a link its address after the filter', () => {
    const animated =
      '<svg><a><set attributeName="href" to="http://t.test/x"/><text>点这里</text></a>' +
      '<a href="https://a.test/"><animate attributeName="href" values="http://t.test/y"/>' +
      '<animateMotion dur="1s"/><animateTransform attributeName="transform"/><discard/>' +
      '<text>链接</text></a></svg><SET attributeName="href" to="http://t.test/z"></SET>';
    const { srcdoc, links } = buildFrameDocument(animated, false);
    const doc = new DOMParser().parseFromString(srcdoc, 'text/html');
    const left = Array.from(doc.body.querySelectorAll('*')).map((el) => el.localName);
    expect(left).toEqual(['svg', 'a', 'text', 'a', 'text']);
    expect(srcdoc).not.toContain('t.test');
    expect(links).toEqual(['https://a.test/']);
  });

  it.each([
    ['https://l2.link.tandrel.invalid', 2],
    ['https://l2.link.tandrel.invalid/', 2],
    ['https://l2.link.tandrel.invalid/https%3A%2F%2Fa.test%2F', 2],
    ['https://l2.link.tandrel.invalid.evil.test', null],
    ['https://evil.test', null],
    ['', null],
  ])('reads the clicked link from %j', (blocked, index) =>
    expect(linkIndexFromBlocked(blocked)).toBe(index),
  );
});
