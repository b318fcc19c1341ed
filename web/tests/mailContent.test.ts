import { describe, expect, it } from 'vitest';
import { decodeHtmlEntities, parseRecipient, segmentMailBody } from '@/utils/mailContent';

describe('segmentMailBody', () => {
  it('gives five empty segments for nothing', () => {
    for (const text of [undefined, null, '', '  \n\t ']) {
      expect(segmentMailBody(text)).toEqual({
        body: '',
        quote: '',
        quoteHeader: [],
        quoteBody: '',
        signature: '',
      });
    }
  });

  it.each([
    ['no markers', 'Hi&nbsp;there\n\n\nsee you', 'Hi there\nsee you', '', ''],
    ['one prefixed line stays', 'a\n> 这是普通文本\nb', 'a\n> 这是普通文本\nb', '', ''],
    [
      'two prefixed lines open the quote',
      'reply\n> one\n   \n> two',
      'reply',
      '> one\n   \n> two',
      '',
    ],
    [
      'English attribution',
      'Sounds good.\nOn Mon, 1 Jan 2026, Bob <b@x.test> wrote:\n> earlier\n> text',
      'Sounds good.',
      'On Mon, 1 Jan 2026, Bob <b@x.test> wrote:\n> earlier\n> text',
      '',
    ],
    ['one contact line stays', 'Thanks\nTel: 123', 'Thanks\nTel: 123', '', ''],
    [
      'two contact lines sign',
      'Thanks\n地址：北京\n电话：010\nfooter',
      'Thanks',
      '',
      '地址：北京\n电话：010\nfooter',
    ],
    [
      'the lowest separator wins',
      'Hi\n--\nBob\nTel: 1\nFax: 2\n___\nlegal',
      'Hi\n--\nBob\nTel: 1\nFax: 2',
      '',
      '___\nlegal',
    ],
  ])('%s', (_name, text, body, quote, signature) => {
    const seg = segmentMailBody(text);
    expect([seg.body, seg.quote, seg.signature]).toEqual([body, quote, signature]);
  });

  it('keeps an attribution quote without header fields whole', () => {
    const seg = segmentMailBody('ok\nOn Tue Bob wrote:\n> x\n> y');
    expect(seg.quoteHeader).toEqual([]);
    expect(seg.quoteBody).toBe(seg.quote);
  });

  it('shows the whole text when the quote or signature starts on the first line', () => {
    for (const text of ['发件人：张三\n主题：会议\n内容', '--\nTel: 123']) {
      const seg = segmentMailBody(text);
      expect(seg).toEqual({ body: text, quote: '', quoteHeader: [], quoteBody: '', signature: '' });
    }
  });

  it('re-opens a flattened one-line body', () => {
    const text =
      '好的，周五见。&nbsp;谢谢 地址：上海市浦东新区 电话：021-1234 ------ Original ------ 发件人：李四 发送时间：2026年5月1日 主题：周五会议';
    const seg = segmentMailBody(text);
    expect(seg.body).toBe('好的，周五见。 谢谢');
    // Each line keeps its own trailing blank; only the segment is trimmed.
    expect(seg.signature).toBe('地址：上海市浦东新区 \n电话：021-1234');
    expect(seg.quote.split('\n')).toHaveLength(4);
    expect(seg.quoteHeader).toEqual([
      { label: '发件人', value: '李四' },
      { label: '发送时间', value: '2026年5月1日' },
      { label: '主题', value: '周五会议' },
    ]);
    expect(seg.quoteBody).toBe('');
  });

  it('splits a Chinese reply chain with its header', () => {
    const text = [
      '王经理您好，',
      '报价单已附上，请查收。',
      '',
      '发件人：王五 <wang@example.cn>',
      '发送时间：2026年5月20日 10:02',
      '收件人：赵六',
      '主题：回复：报价',
      '',
      '请尽快发来报价。',
      '发件人：赵六',
      '发送时间：2026年5月19日',
    ].join('\r\n');
    const seg = segmentMailBody(text);
    expect(seg.body).toBe('王经理您好，\n报价单已附上，请查收。');
    expect(seg.quoteHeader.map((f) => f.label)).toEqual(['发件人', '发送时间', '收件人', '主题']);
    expect(seg.quoteHeader[0].value).toBe('王五 <wang@example.cn>');
    // A second header deeper in the chain stays in the quoted text.
    expect(seg.quoteBody).toBe('请尽快发来报价。\n发件人：赵六\n发送时间：2026年5月19日');
  });

  it('maps English header names onto the Chinese labels', () => {
    const seg = segmentMailBody(
      'See below\n-----Original Message-----\nFrom: Ann <a@x.test>\nSent: Monday\nTo: Bo\nCc: Cy\nSubject: Plan\n\nthe plan',
    );
    expect(seg.quoteHeader).toEqual([
      { label: '发件人', value: 'Ann <a@x.test>' },
      { label: '发送时间', value: 'Monday' },
      { label: '收件人', value: 'Bo' },
      { label: '抄送', value: 'Cy' },
      { label: '主题', value: 'Plan' },
    ]);
    expect(seg.quoteBody).toBe('the plan');
  });
});

describe('decodeHtmlEntities', () => {
  it.each([
    ['&amp;gt;', '&gt;'],
    ['&#20013;&#x6587;&#X6587;', '中文文'],
    ['&#12a;', '&#12a;'],
    ['&NBSP;&Lt;', '&NBSP;&Lt;'],
    ['&#x110000;', '&#x110000;'],
    ['a&nbsp;b &lt;c&gt; &quot;d&quot; &apos;e&apos;', 'a b <c> "d" \'e\''],
    ['no entity', 'no entity'],
  ])('%s', (input, out) => expect(decodeHtmlEntities(input)).toBe(out));
});

describe('parseRecipient', () => {
  it.each([
    ['"张 三" <zhang@x.cn>', '张 三', 'zhang@x.cn'],
    ['Bob Smith  <bob@x.test> ', 'Bob Smith', 'bob@x.test'],
    ['bob@x.test', 'bob@x.test', 'bob@x.test'],
    ['<bob@x.test>', '<bob@x.test>', '<bob@x.test>'],
    ['"unclosed <a@x.test>', '"unclosed', 'a@x.test'],
    ['', '', ''],
    ['   ', '', ''],
  ])('%j', (raw, name, address) => {
    expect(parseRecipient(raw)).toEqual({ raw, name, address });
  });
});
