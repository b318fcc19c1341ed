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

  it('points each link at a marker host and keeps its address', () => {
    const { srcdoc, links } = buildFrameDocument(mail, true);
    expect(links).toEqual(['https://a.test/x', 'mailto:b@x.test', 'javascript:alert(1)']);
    const doc = new DOMParser().parseFromString(srcdoc, 'text/html');
    const hrefs = Array.from(doc.querySelectorAll('a[href], area[href]')).map((a) =>
      a.getAttribute('href'),
    );
    expect(hrefs).toEqual([
      'https://l0.link.tandrel.invalid/',
      'https://l1.link.tandrel.invalid/',
      'https://l2.link.tandrel.invalid/',
    ]);
    expect(doc.querySelector('[target]')).toBeNull();
    expect(srcdoc).toContain('img-src data: https: http: cid:');
  });

  it.each([
    ['https://l2.link.tandrel.invalid', 2],
    ['https://l2.link.tandrel.invalid/', 2],
    ['https://l2.link.tandrel.invalid.evil.test', null],
    ['https://evil.test', null],
    ['', null],
  ])('reads the clicked link from %j', (blocked, index) =>
    expect(linkIndexFromBlocked(blocked)).toBe(index),
  );
});
