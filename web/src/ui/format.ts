// Display formatting of numbers, money, sizes, durations and relative times. Separators are
// fixed ("." and ",") whatever the machine's locale; a missing or non-numeric value counts as
// 0 and an unreadable time gives an empty text, so nothing here throws.

function num(value: unknown): number {
  const n = typeof value === 'number' ? value : Number(value);
  return Number.isFinite(n) ? n : 0;
}

/** Moves the decimal point by `places` on the decimal digits, not on the binary value. */
function shift(value: number, places: number): number {
  if (value === 0) return 0;
  const [mantissa, exponent] = value.toExponential().split('e');
  return Number(`${mantissa}e${Number(exponent) + places}`);
}

/** Rounds to `decimals` places, halves away from zero. */
function roundTo(value: number, decimals: number): number {
  const sign = value < 0 ? -1 : 1;
  const rounded = shift(Math.round(shift(Math.abs(value), decimals)), -decimals);
  return rounded === 0 ? 0 : sign * rounded;
}

/** Fixed conversion: rounded halves away from zero, always `decimals` places. */
function fixed(value: number, decimals: number): string {
  const rounded = roundTo(value, decimals);
  const text = Math.abs(rounded).toFixed(decimals);
  return rounded < 0 ? `-${text}` : text;
}

/** Removes trailing zeros of the decimal part, and the point when nothing is left after it. */
function trim(text: string): string {
  return text.includes('.') ? text.replace(/\.?0+$/, '') : text;
}

function compactDecimals(value: number): number {
  const abs = Math.abs(value);
  return abs < 10 ? 2 : abs < 100 ? 1 : 0;
}

function roundCompact(value: number): number {
  return roundTo(value, compactDecimals(value));
}

function group(digits: string): string {
  return digits.replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

export function formatInteger(value: unknown): string {
  const n = Math.trunc(num(value));
  if (n === 0) return '0';
  const text = group(String(Math.abs(n)));
  return n < 0 ? `-${text}` : text;
}

const COUNT_TIERS: ReadonlyArray<readonly [number, string]> = [
  [1, ''],
  [1_000, '千'],
  [1_000_000, '百万'],
  [100_000_000, '亿'],
];

export function formatTokenCount(value: unknown): string {
  const n = Math.max(0, Math.floor(num(value)));
  if (n < 1000) return String(n);
  let tier = 0;
  while (tier + 1 < COUNT_TIERS.length && COUNT_TIERS[tier + 1][0] <= n) tier++;
  // A value that would be written as "1000 千" is written in the next tier instead.
  while (tier + 1 < COUNT_TIERS.length) {
    const ratio = COUNT_TIERS[tier + 1][0] / COUNT_TIERS[tier][0];
    if (roundCompact(n / COUNT_TIERS[tier][0]) < ratio) break;
    tier++;
  }
  const [base, suffix] = COUNT_TIERS[tier];
  const scaled = n / base;
  return `${trim(fixed(scaled, compactDecimals(scaled)))} ${suffix}`;
}

export const formatCount = formatTokenCount;

export function formatDecimal(value: unknown, decimals: number = 1): string {
  return fixed(num(value), decimals);
}

export function formatPercent(value: unknown): string {
  const pct = shift(Math.max(0, num(value)), 2);
  if (pct === 0 || pct === 100) return `${pct}%`;
  return `${fixed(pct, 1)}%`;
}

export function formatPercentInt(value: unknown): string {
  const pct = shift(Math.max(0, num(value)), 2);
  return `${Math.round(pct)}%`;
}

export function formatPercentDelta(value: unknown): string {
  const v = num(value);
  const text = fixed(Math.abs(shift(v, 2)), 1);
  // The sign follows the value, so a tiny change still reads as a rise or a fall.
  return `${v > 0 ? '+' : v < 0 ? '-' : ''}${text}%`;
}

export function formatMoneyMicros(value: unknown): string {
  const yuan = shift(Math.max(0, num(value)), -6);
  if (yuan >= 100_000_000) return `${trim(fixed(yuan / 100_000_000, 2))} 亿元`;
  if (yuan >= 10_000) return `${trim(fixed(yuan / 10_000, 2))} 万元`;
  return `${fixed(yuan, 2)} 元`;
}

export function formatMoneyMicrosPrecise(value: unknown): string {
  const micros = Math.max(0, Math.floor(num(value)));
  if (micros === 0) return '0 元';
  const yuan = shift(micros, -6);
  if (micros >= 1_000_000) return `${fixed(yuan, 2)} 元`;
  if (micros >= 10_000) return `${trim(fixed(yuan, 4))} 元`;
  return `${trim(fixed(yuan, 6))} 元`;
}

export function formatMoneyCents(value: unknown): string {
  return formatMoneyMicros(shift(Math.max(0, num(value)), 4));
}

const BYTE_UNITS = ['KB', 'MB', 'GB', 'TB'];

export function formatBytes(value: unknown): string {
  const bytes = Math.max(0, num(value));
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  let scaled = bytes / 1024;
  let unit = 0;
  while (scaled >= 1024 && unit + 1 < BYTE_UNITS.length) {
    scaled /= 1024;
    unit++;
  }
  return `${trim(fixed(scaled, scaled >= 10 ? 0 : 1))} ${BYTE_UNITS[unit]}`;
}

export function formatDurationSeconds(value: unknown): string {
  const seconds = Math.max(0, Math.floor(num(value)));
  if (seconds < 60) return `${seconds} 秒`;
  let amount = seconds / 60;
  let unit = '分钟';
  // The unit is chosen at display precision, so 59.99 minutes reads as 1 小时, not 60 分钟.
  if (roundCompact(amount) >= 60) {
    amount = seconds / 3600;
    unit = '小时';
    if (roundCompact(amount) >= 24) {
      amount = seconds / 86400;
      unit = '天';
    }
  }
  return `${trim(fixed(amount, amount < 10 ? 2 : 1))} ${unit}`;
}

// ---------------------------------------------------------------- times

export type TimeInput = string | number | Date | null | undefined;

/** The instant of a date-time text, epoch milliseconds or a date; null when unreadable. */
export function toDate(value: TimeInput): Date | null {
  if (value === null || value === undefined || value === '') return null;
  const date =
    value instanceof Date
      ? new Date(value.getTime())
      : new Date(typeof value === 'number' ? value : String(value));
  return Number.isNaN(date.getTime()) ? null : date;
}

const pad = (n: number) => String(n).padStart(2, '0');

export function localDate(d: Date): string {
  return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
}

export function localTime(d: Date): string {
  return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

/** The local zone's offset at `d`, as "+08:00" or "-05:00". */
export function localOffset(d: Date): string {
  const east = -d.getTimezoneOffset();
  const abs = Math.abs(east);
  return `${east < 0 ? '-' : '+'}${pad(Math.floor(abs / 60))}:${pad(abs % 60)}`;
}

/**
 * RFC 3339 in local time to the second, with the offset: "2026-05-15T16:00:00+08:00". The day and
 * clock the user lives in, and still one instant wherever the text is read.
 */
export function localTimestamp(d: Date): string {
  return `${localDate(d)}T${localTime(d)}:${pad(d.getSeconds())}${localOffset(d)}`;
}

export function localMidnight(d: Date): number {
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

const DAY_MS = 86_400_000;

export function formatRelativeTime(value: TimeInput, nowMs?: number): string {
  const time = typeof value === 'number' && !Number.isFinite(value) ? null : toDate(value);
  if (!time) return '';
  const now = new Date(nowMs ?? Date.now());
  if (time.getTime() > now.getTime()) return localDate(time);
  const seconds = Math.floor((now.getTime() - time.getTime()) / 1000);
  if (seconds < 60) return '刚刚';
  if (seconds < 3600) return `${Math.floor(seconds / 60)} 分钟前`;
  if (seconds < 86400) return `${Math.floor(seconds / 3600)} 小时前`;
  const days = Math.round((localMidnight(now) - localMidnight(time)) / DAY_MS);
  if (days === 1) return '昨天';
  if (days < 7) return `${days} 天前`;
  return localDate(time);
}
