// The order the files start in. Vitest starts first the files an earlier run found slowest, and
// goes by file size where it has no times (a fresh clone). Three short files are among the
// longest: each waits a minute or most of it for the app's background passes. Started late by
// their size, one of them alone held a two-core run for its last minute. Without an earlier run's
// times they start first, longest first (seconds of a two-core run), then the rest by size.
import { basename, relative } from 'node:path';
import { BaseSequencer } from 'vitest/node';

// One test file as the sequencer is handed it.
type TestFile = Parameters<BaseSequencer['sort']>[0][number];

const SECONDS: Record<string, number> = {
  'firstDay.shell.ts': 68,
  'background.shell.ts': 45,
  'aiPause.shell.ts': 42,
};

export default class LongestFirst extends BaseSequencer {
  override async sort(files: TestFile[]): Promise<TestFile[]> {
    const sorted = await super.sort(files);
    const timed = sorted.some((f) =>
      this.ctx.cache.getFileTestResults(
        `${f.project.name}:${relative(this.ctx.config.root, f.moduleId)}`,
      ),
    );
    if (timed) return sorted;
    const seconds = (f: TestFile) => SECONDS[basename(f.moduleId)] ?? 0;
    return [...sorted].sort((a, b) => seconds(b) - seconds(a));
  }
}
