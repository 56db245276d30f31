'use strict';
// docs/recipes/node/close-app.js, run as docs/hosts/node.md shows it, in an app
// that installed the packed package with the documented command: against a
// program that closes, one that ignores WM_CLOSE, and none.
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./helpers');

const { test } = h;
const recipe = path.join(__dirname, 'close-app.js');

// Node.js's output to a pipe fails under Wine: the recipe writes to files.
async function runRecipe(args) {
  const out = path.win32.join(h.work, `recipe-${args[0]}.out`);
  const err = path.win32.join(h.work, `recipe-${args[0]}.err`);
  const files = [fs.openSync(out, 'w'), fs.openSync(err, 'w')];
  try {
    const child = await h.start(process.execPath, [recipe, ...args], null, ['ignore', ...files]);
    const code = await h.within(child.exited, 30000, `the recipe with ${args.join(' ')}`);
    return { code, output: fs.readFileSync(out, 'utf8').trim(), errors: fs.readFileSync(err, 'utf8').trim() };
  } finally {
    for (const file of files) fs.closeSync(file);
  }
}

test('the installed package is the packed one, with koffi beside it', () => {
  const installed = path.dirname(require.resolve('korvel/package.json'));
  assert.equal(fs.realpathSync(installed), installed, 'korvel is a copy, not a link to a folder');
  assert.ok(fs.existsSync(path.join(installed, h.arch, 'Korvel.dll')));
  assert.ok(require.resolve('koffi').includes(`node_modules${path.sep}koffi`), 'koffi is installed');
});

test('a program that closes on WM_CLOSE: "closed", exit code 0', async () => {
  const name = `kvrecipe-${h.tag}-app.exe`;
  const className = `KvRecipeApp-${h.tag}`;
  const app = await h.start(h.copyOf('kv_demo_app.exe', name), ['--window', `${className}:Recipe ${h.tag}`]);
  const { code, output, errors } = await runRecipe([name, className, '10']);
  assert.equal(output, `${name}: closed`, errors);
  assert.equal(code, 0);
  assert.equal(await h.exitOf(app), 0, 'the app ended by itself');
});

test('a program that ignores WM_CLOSE: "terminated" after the limit, exit code 0', async () => {
  const id = `kvrecipe-${h.tag}-host`;
  const host = await h.start(h.copyOf('kv_window_host.exe', `${id}.exe`), [id]);
  const began = performance.now();
  const { code, output, errors } = await runRecipe([`${id}.exe`, `KvWinPlain-${id}`, '1']);
  const elapsed = Math.round(performance.now() - began);
  assert.equal(output, `${id}.exe: terminated`, errors);
  assert.equal(code, 0);
  assert.ok(elapsed >= 1000, `waited out the limit of 1 s first (${elapsed} ms)`);
  assert.equal(await h.exitOf(host), 0);
});

test('nothing running: "none running", exit code 0', async () => {
  const name = `kvrecipe-${h.tag}-absent.exe`;
  const { code, output, errors } = await runRecipe([name, 'KvRecipeAbsent', '10']);
  assert.equal(output, `${name}: none running`, errors);
  assert.equal(code, 0);
});
