// The web shell keeps an HTML mail frame's document for one load and serves it under a policy
// of its own (an inline document would take the app page's policy, which loads no remote
// image); the answer is the path to load it from.

import { invoke } from './core';

export function publishMailFrame(html: string, remoteImages: boolean): Promise<string> {
  return invoke<string>('plugin:mail_frame|publish', { html, remoteImages });
}
