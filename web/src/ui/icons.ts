// The line-icon set: one SVG path each, drawn in a 16 by 16 box with a 1.4 stroke.

export const PATHS: Readonly<Record<string, string>> = Object.freeze({
  sentinel: 'M8 1l5 2v5c0 3-2 5-5 7-3-2-5-4-5-7V3l5-2z',
  log: 'M3 2h7l3 3v9H3V2zm6 0v3h3M5 8h6M5 11h6',
  rules: 'M2 4h12M5 8h7M2 12h12',
  memory: 'M5 5a3 3 0 016 0v2H5V5zm-1 3h8v6H4V8z',
  notify: 'M8 2c-2 0-3 1-3 3v3l-1 2h8l-1-2V5c0-2-1-3-3-3zM6.5 13a1.5 1.5 0 003 0',
  audit: 'M2 3l3 1.5L8 3l3 1.5L14 3v9l-3 1.5L8 12 5 13.5 2 12V3z',
  settings:
    'M8 5.5a2.5 2.5 0 100 5 2.5 2.5 0 000-5zm6-1l-1.3-.5a5 5 0 00-.5-1.2l.6-1.2-1.4-1.4-1.2.6a5 5 0 00-1.2-.5L8.5.5h-1l-.5 1.3a5 5 0 00-1.2.5L4.6.7 3.2 2.1l.6 1.2a5 5 0 00-.5 1.2L2 5v1l1.3.5c.1.4.3.8.5 1.2L3.2 8.9l1.4 1.4 1.2-.6c.4.2.8.4 1.2.5l.5 1.3h1l.5-1.3c.4-.1.8-.3 1.2-.5l1.2.6 1.4-1.4-.6-1.2c.2-.4.4-.8.5-1.2L14 6V5z',
  inbox: 'M2 3h12v8H2V3zm0 4h4l1 1h2l1-1h4',
  plus: 'M8 3v10M3 8h10',
  search: 'M7 2a5 5 0 110 10 5 5 0 010-10zM11 11l3 3',
  sync: 'M13 5a5 5 0 00-8-2L3 5m0 0V2m0 3h3M3 11a5 5 0 008 2l2-2m0 0v3m0-3h-3',
  chev: 'M5 4l5 4-5 4',
  sparkle: 'M8 1l1.5 4.5L14 7l-4.5 1.5L8 13l-1.5-4.5L2 7l4.5-1.5L8 1z',
  cloud: 'M5 12a3 3 0 010-6 3 3 0 016 0 2 2 0 010 4',
  shield: 'M8 1l5 2v5c0 3-2 5-5 7-3-2-5-4-5-7V3l5-2zm0 4v6',
  close: 'M3 3l10 10M13 3L3 13',
  check: 'M3 8l3 3 7-7',
  drop: 'M5 6l3 3 3-3',
  send: 'M2 8l12-5-3 10-2-4-4 3 2-4-5-1z',
  attachment: 'M5 8l4.2-4.2a2.5 2.5 0 113.5 3.5L7.5 12.5a3.5 3.5 0 01-5-5L7.7 2.3',
  copy: 'M5 5h8v8H5V5zM3 11H2V2h9v1',
  reply: 'M7 4 3 8l4 4M3 8h6a4 4 0 014 4v2',
  empty: 'M8 3a5 5 0 110 10 5 5 0 010-10zM5 5l6 6',
  download: 'M8 2v8m-3.5-3.5L8 10l3.5-3.5M3 12v2h10v-2',
});

/** The path of an icon; a name outside the set draws nothing. */
export function iconPath(name: string): string {
  return Object.prototype.hasOwnProperty.call(PATHS, name) ? PATHS[name] : '';
}
