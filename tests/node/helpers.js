'use strict';
// What the Node.js tests share: the helper programs of the end-to-end build,
// started with a unique name and waited for until they say they are ready,
// a few user32 calls made through the app's own koffi, and a test() that
// ends the run at the first failed check.
const assert = require('node:assert/strict');
const nodeTest = require('node:test');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const koffi = require('koffi');

const bin = process.env.KORVEL_NODE_BIN;      // the build's bin folder (Windows path)
const work = process.env.KORVEL_NODE_WORK;    // a folder of this run for copies
const tag = process.env.KORVEL_NODE_TAG;      // unique to this run
const arch = process.env.KORVEL_NODE_ARCH;    // x86 or x64
assert.ok(bin && work && tag && arch, 'KORVEL_NODE_BIN, _WORK, _TAG and _ARCH are set');

const started = new Set();
// The bound for what must come (a helper's line, its end, a flow's outcome):
// generous, since a busy machine slows Wine's starts, and never what a check
// proves.
const timeoutMs = 30000;

// A copy of a helper program of the build under a name of this run.
function copyOf(helper, name) {
  const target = path.win32.join(work, name);
  fs.copyFileSync(path.win32.join(bin, helper), target);
  return target;
}

// What the run waits for now, for the report of a failure or of the watchdog.
const pending = new Set();
let currentTest = null;

function within(promise, ms, what) {
  let timer;
  const waiting = { what };
  pending.add(waiting);
  return Promise.race([promise, new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms`)), ms);
  })]).finally(() => {
    clearTimeout(timer);
    pending.delete(waiting);
  });
}

// Starts a program and resolves with it once a line of its output matches
// `ready`; child.nextLine() gives the lines that follow. With a null `ready`
// the program says nothing (or writes where `stdio` sends it): its output is not read (under Wine, rundll32.exe
// leaves such pipes open once terminated, which would keep the event loop
// alive) and it resolves at once.
// Under Wine a new process now and then dies while Wine sets it up, before any
// of its code runs: CreateProcessW fails with ERROR_INTERNAL_ERROR, which
// libuv reports as UNKNOWN. Node throws that error from spawn() itself (it
// emits only a few errors, such as ENOENT, as the child's 'error' event).
// Such a start is tried again, up to three times.
async function spawned(program, args, options) {
  for (let attempt = 1; ; attempt++) {
    let error = null;
    let child = null;
    try {
      child = spawn(program, args, options);
    } catch (thrown) {
      error = thrown;
    }
    if (child) {
      error = await new Promise((resolve) => {
        child.once('spawn', () => resolve(null));
        child.once('error', resolve);
      });
    }
    if (!error) return child;
    if (error.code !== 'UNKNOWN' || attempt === 3) throw error;
    console.error(`note: a start died while Wine set it up (attempt ${attempt} of 3): ${program}`);
  }
}

async function start(program, args = [], ready = /^ready /, stdio = null) {
  const child = await spawned(program, args,
    { stdio: stdio || (ready === null ? 'ignore' : ['ignore', 'pipe', 'pipe']) });
  started.add(child);
  const exited = new Promise((resolve) => child.on('exit', (code) => {
    started.delete(child);
    // Under Wine another process can still hold the ended program's output
    // pipes (the window host's stderr, seen in a session's second run), and
    // an open pipe would keep the event loop alive.
    child.stdout?.destroy();
    child.stderr?.destroy();
    resolve(code);
  }));
  child.exited = exited;
  if (ready === null) return child;
  const queue = [];
  let waiter = null;
  let pending = '';
  child.stdout.setEncoding('latin1');
  child.stdout.on('data', (chunk) => {
    pending += chunk;
    let end;
    while ((end = pending.indexOf('\n')) >= 0) {
      queue.push(pending.slice(0, end).replace(/\r$/, ''));
      pending = pending.slice(end + 1);
    }
    if (waiter && queue.length) waiter();
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  child.nextLine = (what) => within(new Promise((resolve, reject) => {
    const take = () => { waiter = null; resolve(queue.shift()); };
    if (queue.length) return take();
    waiter = take;
    exited.then((code) => reject(new Error(`${program} ended (${code}) ${stderr}`)));
  }), timeoutMs, what || `${program}'s next line`);
  const line = await child.nextLine(`${program} ready`);
  assert.match(line, ready, `${program} says it is ready`);
  child.readyLine = line;
  return child;
}

function exitOf(child, what) {
  return within(child.exited, timeoutMs, what || 'the helper ends');
}

function stopAll() {
  for (const child of started) child.kill();
}

// Ends the run at once: a failed check must not leave node.exe waiting on
// a helper, a timer or a pipe until ctest gives up with a bare "Timeout".
// Output goes to a file here, so console.log is written before exit.
function failNow(what, error) {
  console.log(`FAIL: ${what}: ${error && error.stack ? error.stack : error}`);
  if (pending.size) console.log(`  pending: ${[...pending].map((each) => each.what).join('; ')}`);
  if (started.size) console.log(`  ending ${started.size} helper(s) this run started`);
  stopAll();
  process.exit(1);
}

// node:test's test(), ended at the first failure with the test and the
// check named.
function test(name, fn) {
  nodeTest(name, async (context) => {
    currentTest = name;
    try {
      await fn(context);
    } catch (error) {
      failNow(`test "${name}"`, error);
    } finally {
      currentTest = null;
    }
  });
}

process.on('unhandledRejection', (error) => failNow(`a Promise nobody awaited (in "${currentTest}")`, error));

// Below ctest's limit: a run that hangs says where.
const watchdogMs = Number(process.env.KORVEL_NODE_WATCHDOG_MS) || 150000;
setTimeout(() => failNow(`the watchdog: the run took over ${watchdogMs} ms`,
  `in test "${currentTest}"`), watchdogMs).unref();

// Once every test has passed, the process must end by itself; anything that
// still holds it open is a defect of a test.
nodeTest.after(() => {
  stopAll();
  setTimeout(() => failNow('after the last test', 'still open: ' +
    process.getActiveResourcesInfo().filter((kind) => kind !== 'Timeout').join(', ')), 5000).unref();
});

const user32 = koffi.load('user32.dll');
const win = {
  PostThreadMessageA: user32.func(
    'int __stdcall PostThreadMessageA(uint32_t thread, uint32_t message, uintptr_t w, intptr_t l)'),
  CreateWindowExW: user32.func(
    'uintptr_t __stdcall CreateWindowExW(uint32_t exStyle, const char16_t *className, ' +
    'const char16_t *title, uint32_t style, int x, int y, int width, int height, ' +
    'uintptr_t parent, uintptr_t menu, uintptr_t instance, uintptr_t param)'),
  DestroyWindow: user32.func('int __stdcall DestroyWindow(uintptr_t window)'),
  GetWindowTextW: user32.func('int __stdcall GetWindowTextW(uintptr_t window, _Out_ uint8_t *text, int max)'),
  PeekMessageW: user32.func(
    'int __stdcall PeekMessageW(_Out_ uint8_t *msg, uintptr_t window, uint32_t first, uint32_t last, uint32_t remove)'),
  TranslateMessage: user32.func('int __stdcall TranslateMessage(const uint8_t *msg)'),
  DispatchMessageW: user32.func('intptr_t __stdcall DispatchMessageW(const uint8_t *msg)'),
};

// The WM_CLOSE counts of a kv_window_host.exe's windows since its last report:
// plain, twin, owned, untitled, long, case lower, case upper, A umlaut, a umlaut
// (tests/shared/helpers/kv_window_host.h).
let reportRound = 0;
async function closeCounts(host) {
  reportRound += 1;
  const thread = Number(host.readyLine.split(' ')[1]);
  assert.equal(win.PostThreadMessageA(thread, 0x8001, reportRound, 0), 1, 'the window host takes a report request');
  const line = await host.nextLine('the window host reports');
  const [word, round, ...counts] = line.split(' ');
  assert.equal(`${word} ${round}`, `counts ${reportRound}`);
  return counts.map(Number);
}

// Asks a kv_window_host.exe to end, and waits until it has.
async function quitWindowHost(host) {
  win.PostThreadMessageA(Number(host.readyLine.split(' ')[1]), 0x8002, 0, 0);
  assert.equal(await exitOf(host), 0, 'the window host ends when asked');
}

function windowText(window) {
  const text = Buffer.alloc(512);
  const length = win.GetWindowTextW(window, text, 256);
  return text.toString('utf16le', 0, length * 2);
}

// Runs the messages of this thread's windows (Node's thread pumps none).
function pumpMessages() {
  const msg = Buffer.alloc(64);
  while (win.PeekMessageW(msg, 0, 0, 0, 1 /* PM_REMOVE */)) {
    win.TranslateMessage(msg);
    win.DispatchMessageW(msg);
  }
}

module.exports = { bin, work, tag, arch, copyOf, start, exitOf, stopAll, within, win, windowText,
  pumpMessages, closeCounts, quitWindowHost, test, timeoutMs };
