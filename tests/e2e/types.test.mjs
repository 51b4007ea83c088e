// The pages and their host adapter against their declared contract (hostsim/web/types/): `tsc
// --noEmit` over each page with the declarations of the adapter and of the pages' functions and
// messages, and types/*.ts, which hold each page to them; the stand-in's bridge is declared for the
// adapter alone, so that a page that calls it fails. And over the adapter, with the bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const tsc = path.join(here, 'node_modules/typescript/bin/tsc');

for (const [program, what] of [['dialog', 'the dialog\'s page'], ['panel', 'the panel\'s page'],
                               ['adapter', 'the host adapter']]) {
  test(`tsc --noEmit passes over ${what} and the declarations`, () => {
    const run = spawnSync(process.execPath, [tsc, '-p', path.join(here, `types/tsconfig.${program}.json`)], { encoding: 'utf8' });
    assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
  });
}
