// The pages against their declared contract: `tsc --noEmit` over each page with the declarations
// of the bridge and of the pages' functions and messages (hostsim/web/types/), and types/*.ts,
// which hold each page to them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const tsc = path.join(here, 'node_modules/typescript/bin/tsc');

for (const page of ['dialog', 'panel']) {
  test(`tsc --noEmit passes over the ${page}'s page and the declarations`, () => {
    const run = spawnSync(process.execPath, [tsc, '-p', path.join(here, `types/tsconfig.${page}.json`)], { encoding: 'utf8' });
    assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
  });
}
