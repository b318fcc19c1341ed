import { describe, expect, it } from 'vitest';
import { cloudErrorText, messageFrom } from '@/utils/cloudErrorText';

describe('cloudErrorText', () => {
  it.each([
    ['  missing access token: keyring: no entry  ', '尚未登录奥斯蒂凡云账号，请先登录后再试。'],
    [
      'cloud sync: server 401: {"code":401,"msg":"expired"}',
      '登录状态已过期，请重新登录奥斯蒂凡云账号。',
    ],
    ['server 429: slow down', '请求过于频繁，请稍后再试。'],
    [
      'sync failed: server 503:\n<html>bad gateway</html>',
      '奥斯蒂凡云服务暂时不可用，请稍后再试。',
    ],
    ['server 404: {"code":404,"data":null,"msg":"设备不存在"}', '设备不存在'],
    ['server 404:\n  noise {"msg":"来自服务的说明","code":1} tail', '来自服务的说明'],
    ['server 400: {"code":400,"data":null,"msg":""}', '操作未成功，请稍后再试。'],
    ['server 400: {"code":400,"data":{"field":"x"},"msg":"字段错误"}', '操作未成功，请稍后再试。'],
    ['server 400: not json at all', '操作未成功，请稍后再试。'],
    ['server 4011: {"msg":"x"}', 'server 4011: {"msg":"x"}'],
    ['server: 401 {"code":401}', 'server: 401 {"code":401}'],
    ['  validation: 轮询间隔不能小于 10 秒 ', 'validation: 轮询间隔不能小于 10 秒'],
    [
      '奥斯蒂凡云未配置：请设置 TANDREL_OSTIVANE_ACCOUNT_URL / TANDREL_OSTIVANE_TANDREL_URL',
      '奥斯蒂凡云未配置：请设置 TANDREL_OSTIVANE_ACCOUNT_URL / TANDREL_OSTIVANE_TANDREL_URL',
    ],
  ])('%o gives %o', (input, expected) => {
    expect(cloudErrorText(input)).toBe(expected);
  });

  it('messageFrom takes an error object by its message and anything else by its text', () => {
    expect(messageFrom(new Error(' server 500: x '))).toBe(
      '奥斯蒂凡云服务暂时不可用，请稍后再试。',
    );
    expect(messageFrom('not found: rule rule_1')).toBe(
      '要找的内容已经不在了（可能已被删除或移走）。详情：rule rule_1',
    );
    expect(messageFrom(42)).toBe('操作未成功。详情：42');
  });
});
