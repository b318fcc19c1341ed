import { describe, expect, it, vi } from 'vitest';
import { mount } from '@vue/test-utils';
import { renderMarkdown, externalHref } from '@/utils/markdown';
import MarkdownBody from '@/components/MarkdownBody.vue';
import { installMockShell } from './mockShell';
import { resetChannelForTests } from '@/api/shell/core';

describe('renderMarkdown', () => {
  it('escapes raw HTML instead of passing it through', () => {
    const html = renderMarkdown('hi <script>alert(1)</script> <img src=x onerror=alert(1)>');
    expect(html).not.toContain('<script');
    expect(html).not.toContain('<img');
    expect(html).toContain('&lt;script&gt;');
  });

  it('refuses script and file addresses as links but keeps web ones', () => {
    const html = renderMarkdown(
      '[a](javascript:alert(1)) [b](file:///etc/passwd) [c](https://example.com)',
    );
    expect(html).not.toMatch(/href="(javascript|file):/);
    expect(html).toContain('<a href="https://example.com">c</a>');
  });

  it.each([
    ['[rel](/inside)', '<span class="md-link">rel (/inside)</span>'],
    ['[ftp](ftp://example.com/f)', '<span class="md-link">ftp (ftp://example.com/f)</span>'],
    ['<tandrel://reminders/1>', '<span class="md-link">tandrel://reminders/1</span>'],
    [
      '[**b** x](/p?a=1&b="2")',
      '<span class="md-link"><strong>b</strong> x (/p?a=1&amp;b=%222%22)</span>',
    ],
    ['[mail](mailto:boss@example.com)', '<a href="mailto:boss@example.com">mail</a>'],
    [
      '[out](https://example.com) and [in](/x)',
      '<a href="https://example.com">out</a> and <span class="md-link">in (/x)</span>',
    ],
  ])('shows %o as %o: only web and mail addresses are links', (source, shown) => {
    expect(renderMarkdown(source)).toContain(shown);
  });

  it('links bare addresses, keeps single line breaks and adds no target', () => {
    const html = renderMarkdown('see https://example.com/x\nnext line');
    expect(html).toContain('<a href="https://example.com/x">https://example.com/x</a><br>');
    expect(html).not.toContain('target=');
  });

  it.each([
    [
      '![收据](https://evil.example/p.png?d=hunter2)',
      '<span class="md-image">收据 (https://evil.example/p.png?d=hunter2)</span>',
    ],
    [
      '![](http://evil.example/x?d=1 "t")',
      '<span class="md-image">http://evil.example/x?d=1</span>',
    ],
    [
      '![a *b* <i>](https://e.example/"q)',
      '<span class="md-image">a b &lt;i&gt; (https://e.example/%22q)</span>',
    ],
    [
      '![ref][p]\n\n[p]: https://evil.example/ref.png',
      '<span class="md-image">ref (https://evil.example/ref.png)</span>',
    ],
    [
      '[![inner](https://evil.example/i.png)](https://example.com)',
      '<a href="https://example.com"><span class="md-image">inner (https://evil.example/i.png)</span></a>',
    ],
  ])('shows the image %o as its text and address, never as an image', (source, shown) => {
    const html = renderMarkdown(source);
    expect(html).not.toContain('<img');
    expect(html).toContain(shown);
  });

  it('renders tables and strikethrough and gives nothing for an empty source', () => {
    expect(renderMarkdown('| a |\n|---|\n| 1 |')).toContain('<table>');
    expect(renderMarkdown('~~x~~')).toContain('<s>x</s>');
    expect(renderMarkdown('')).toBe('');
  });

  it.each([
    // The text names another host than the link goes to: the text and the real target, no link.
    [
      '[https://bank.example/login](https://evil.example/login)',
      '<span class="md-link">https://bank.example/login (https://evil.example/login)</span>',
    ],
    [
      '[请登录 www.bank.example 核对](https://evil.example)',
      '<span class="md-link">请登录 www.bank.example 核对 (https://evil.example)</span>',
    ],
    [
      '[boss@example.com](mailto:mallory@evil.example)',
      '<span class="md-link">boss@example.com (mailto:mallory@evil.example)</span>',
    ],
    [
      '[bank.example](https://evil.example)',
      '<span class="md-link">bank.example (https://evil.example)</span>',
    ],
    // Full-width forms read as the address they look like.
    [
      '[ｈｔｔｐｓ://bank.example](https://evil.example)',
      '<span class="md-link">ｈｔｔｐｓ://bank.example (https://evil.example)</span>',
    ],
    [
      '[ｗｗｗ．ｂａｎｋ．ｅｘａｍｐｌｅ](https://evil.example/)',
      '<span class="md-link">ｗｗｗ．ｂａｎｋ．ｅｘａｍｐｌｅ (https://evil.example/)</span>',
    ],
    [
      '[请访问 ｈｔｔｐｓ：／／ｅｘａｍｐｌｅ．ｃｏｍ](https://example.com/docs)',
      '<a href="https://example.com/docs">请访问 ｈｔｔｐｓ：／／ｅｘａｍｐｌｅ．ｃｏｍ</a>',
    ],
    // The text shows the host the link goes to, or no address at all: a link.
    [
      '[https://Example.com](https://example.com/docs)',
      '<a href="https://example.com/docs">https://Example.com</a>',
    ],
    [
      '[www.example.com](https://example.com/)',
      '<a href="https://example.com/">www.example.com</a>',
    ],
    [
      '[登录 bаnk.com](https://evil.example)',
      '<span class="md-link">登录 bаnk.com (https://evil.example)</span>',
    ],
    ['boss@example.com', '<a href="mailto:boss@example.com">boss@example.com</a>'],
    ['[文档](https://example.com/docs)', '<a href="https://example.com/docs">文档</a>'],
    ['[note: 说明](https://example.com/n)', '<a href="https://example.com/n">note: 说明</a>'],
    [
      '[mailto:Boss@example.com](mailto:boss@example.com)',
      '<a href="mailto:boss@example.com">mailto:Boss@example.com</a>',
    ],
    // A mail address that would attach files is no link.
    [
      '[报告](mailto:boss@example.com?attach=/etc/passwd)',
      '<span class="md-link">报告 (mailto:boss@example.com?attach=/etc/passwd)</span>',
    ],
  ])('shows %o as %o: a link never shows one address and opens another', (source, shown) => {
    expect(renderMarkdown(source)).toContain(shown);
  });

  it.each([
    ['https://example.com/a', 'https://example.com/a'],
    ['mailto:boss@example.com', 'mailto:boss@example.com'],
    ['mailto:boss@example.com?subject=hi&body=x', 'mailto:boss@example.com?subject=hi&body=x'],
    ['/settings', null],
    ['ftp://example.com', null],
    ['tandrel://reminders/1', null],
    ['mailto:?attach=/etc/passwd', null],
    ['mailto:a@example.com?subject=x&Attachment=file:///home/u/.ssh/id_rsa', null],
    ['MAILTO:a@example.com?%61ttach=~/.bashrc', null],
  ])('externalHref(%o) is %o', (href, expected) => {
    expect(externalHref(href)).toBe(expected);
  });
});

describe('MarkdownBody', () => {
  it('opens a clicked web link through the URL opener and never navigates the page', async () => {
    resetChannelForTests();
    const shell = installMockShell(window);
    const wrapper = mount(MarkdownBody, {
      props: { source: '[docs](https://example.com/docs) [rel](/inside)' },
    });
    // Only the web address is a link; the path into the app is shown as text.
    const links = wrapper.findAll('a');
    expect(links).toHaveLength(1);
    expect(wrapper.find('.md-link').text()).toBe('rel (/inside)');
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    links[0].element.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    await vi.waitFor(() =>
      expect(shell.callsOf('cmd_open_external_url')).toEqual([{ url: 'https://example.com/docs' }]),
    );
    delete window.__TANDREL_INTERNALS__;
  });
});
