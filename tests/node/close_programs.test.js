'use strict';
// closePrograms, the close-wait-end flow, under Node.js for Windows: every
// outcome against real programs (one that closes on WM_CLOSE, a window host
// that counts WM_CLOSE and ignores it, one that closes and that a watchdog
// restarts, the other architecture's DLL), other calls while it runs, and
// process.exit().
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const h = require('./helpers');
const korvel = require('korvel');

const { test } = h;
const { closePrograms, Outcome } = korvel;

let serial = 0;
function unique(what) {
  serial += 1;
  return `kvflow-${h.tag}-${serial}-${what}`;
}

const elapsedSince = (began) => Math.round(performance.now() - began);

// A program whose window closes on WM_CLOSE, and the program with it.
async function closingApp() {
  const id = unique('app');
  const className = `KvFlowApp-${id}`;
  const windowTitle = `Flow app ${id}`;
  const name = `${id}.exe`;
  const child = await h.start(h.copyOf('kv_demo_app.exe', name), ['--window', `${className}:${windowTitle}`]);
  return { child, name, className, windowTitle };
}

// A kv_window_host.exe under a name of its own: its windows count WM_CLOSE and
// stay; the filter names its plain window.
async function stubbornHost() {
  const id = unique('host');
  const name = `${id}.exe`;
  const child = await h.start(h.copyOf('kv_window_host.exe', name), [id]);
  return { child, id, name, windows: [{ className: `KvWinPlain-${id}`, windowTitle: `Korvel plain ${id}` }] };
}

async function sleeper() {
  const name = `${unique('sleeper')}.exe`;
  return { child: await h.start(h.copyOf('kv_sleeper.exe', name)), name };
}

const nothingClosed = [0, 0, 0, 0, 0, 0, 0, 0, 0];
const plainClosedOnce = [1, 0, 0, 0, 0, 0, 0, 0, 0];

test('Outcome names the seven outcomes and cannot be changed', () => {
  assert.deepEqual({ ...Outcome }, {
    NoneRunning: 'none running', Declined: 'declined', Cancelled: 'cancelled', Closed: 'closed',
    Terminated: 'terminated', StillRunning: 'still running', Error: 'error',
  });
  assert.ok(Object.isFrozen(Outcome));
});

test('closed: the program closes on WM_CLOSE well before the limit; both lists are empty afterwards', async (t) => {
  const app = await closingApp();
  // An entry of the host's own: the flow neither terminates it nor keeps it.
  const other = await sleeper();
  korvel.addToProcessList(other.name);
  let asked = 0;
  const began = performance.now();
  const outcome = await closePrograms({
    names: [app.name], windows: [{ className: app.className, windowTitle: app.windowTitle }],
    timeoutMs: 15000, confirm: async () => { asked += 1; return true; },
  });
  const elapsed = elapsedSince(began);
  assert.equal(outcome, Outcome.Closed);
  assert.equal(asked, 1, 'confirm is asked once');
  assert.equal(await app.child.nextLine('the app says its window closed'), `closed ${app.windowTitle}`);
  assert.equal(await h.exitOf(app.child), 0, 'the app ended by itself');
  assert.ok(elapsed < 5000, `settled when the app had gone, not at the limit (${elapsed} ms)`);
  t.diagnostic(`closed after ${elapsed} ms`);
  assert.equal(korvel.testForProcess(''), false, 'the process list is empty');
  assert.equal(korvel.testForProcess(other.name), true, 'a name not given to the flow still runs');
  korvel.terminateProcess(other.name);
  await h.exitOf(other.child);
});

test('terminated: a program that ignores WM_CLOSE is terminated once the limit has passed', async (t) => {
  for (const timeoutMs of [0, 1500]) {
    const host = await stubbornHost();
    const began = performance.now();
    const outcome = await closePrograms({ names: [host.name], windows: host.windows, timeoutMs });
    const elapsed = elapsedSince(began);
    assert.equal(outcome, Outcome.Terminated, `timeoutMs ${timeoutMs}`);
    assert.equal(await h.exitOf(host.child), 0, 'terminated with exit code 0');
    assert.ok(elapsed >= timeoutMs, `not terminated before the limit of ${timeoutMs} ms (${elapsed} ms)`);
    assert.ok(elapsed < timeoutMs + 3500, `settled soon after the limit of ${timeoutMs} ms (${elapsed} ms)`);
    t.diagnostic(`limit ${timeoutMs} ms: terminated after ${elapsed} ms`);
  }
});

test('cancelled: an abort during the wait settles at once and terminates nothing', async (t) => {
  const host = await stubbornHost();
  const controller = new AbortController();
  const flow = closePrograms({ names: [host.name], windows: host.windows, timeoutMs: 20000,
    signal: controller.signal });
  await new Promise((resolve) => setTimeout(resolve, 700));
  const aborted = performance.now();
  controller.abort();
  assert.equal(await h.within(flow, h.timeoutMs, 'the cancelled flow'), Outcome.Cancelled);
  const settled = elapsedSince(aborted);
  assert.ok(settled < 500, `settled ${settled} ms after the abort`);
  t.diagnostic(`settled ${settled} ms after the abort`);
  assert.deepEqual(await h.closeCounts(host.child), plainClosedOnce, 'WM_CLOSE went to the filter\'s window');
  assert.equal(host.child.exitCode, null, 'the program was not terminated');
  assert.equal(korvel.testForProcess(host.name), true);
  await h.quitWindowHost(host.child);
});

test('cancelled: an abort in the second that confirms a closed program is gone', async (t) => {
  const app = await closingApp();
  const controller = new AbortController();
  let settled = false;
  const flow = closePrograms({
    names: [app.name], windows: [{ className: app.className, windowTitle: app.windowTitle }],
    timeoutMs: 15000, signal: controller.signal,
  }).finally(() => { settled = true; });
  // Looked at every 20 ms: the flow's own looks, 250 ms apart, need a whole
  // second without it.
  await h.within((async () => {
    while (korvel.testForProcess(app.name)) await new Promise((resolve) => setTimeout(resolve, 20));
  })(), h.timeoutMs, 'the app closes');
  assert.equal(settled, false, 'the flow settled as soon as the app had gone');
  const aborted = performance.now();
  controller.abort();
  assert.equal(await h.within(flow, h.timeoutMs, 'the cancelled flow'), Outcome.Cancelled);
  const took = elapsedSince(aborted);
  assert.ok(took < 500, `settled ${took} ms after the abort`);
  t.diagnostic(`settled ${took} ms after the abort`);
  assert.equal(await h.exitOf(app.child), 0, 'the app ended by itself');
});

test('cancelled before anything is done: a signal aborted already, or while the question is open', async () => {
  const host = await stubbornHost();
  const cases = [
    ['aborted before the call', (controller) => {
      controller.abort();
      return () => true;
    }],
    ['aborted while confirm has not answered', (controller) => () => {
      setTimeout(() => controller.abort(), 100);
      return new Promise(() => {});  // never answers
    }],
    ['aborted while confirm answers yes', (controller) => () => {
      controller.abort();
      return true;
    }],
  ];
  for (const [what, arrange] of cases) {
    const controller = new AbortController();
    const confirm = arrange(controller);
    const outcome = await h.within(closePrograms({ names: [host.name], windows: host.windows,
      timeoutMs: 0, signal: controller.signal, confirm }), h.timeoutMs, what);
    assert.equal(outcome, Outcome.Cancelled, what);
    assert.deepEqual(await h.closeCounts(host.child), nothingClosed, `${what}: no WM_CLOSE`);
    assert.equal(korvel.testForProcess(host.name), true, `${what}: still running`);
  }
  await h.quitWindowHost(host.child);
});

test('declined: anything but true from confirm closes and terminates nothing', async () => {
  const host = await stubbornHost();
  const answers = [['confirm gives false', () => false], ['confirm gives a Promise of false', async () => false],
    ['confirm gives undefined', () => undefined], ['confirm gives a truthy string', () => 'yes']];
  for (const [what, answer] of answers) {
    let asked = 0;
    const outcome = await closePrograms({ names: [host.name], windows: host.windows, timeoutMs: 0,
      confirm: () => { asked += 1; return answer(); } });
    assert.equal(outcome, Outcome.Declined, what);
    assert.equal(asked, 1, `${what}: asked once`);
    assert.deepEqual(await h.closeCounts(host.child), nothingClosed, `${what}: no WM_CLOSE`);
    assert.equal(korvel.testForProcess(host.name), true, `${what}: still running`);
  }
  await h.quitWindowHost(host.child);
});

test('none running: nothing listed runs, nobody is asked', async () => {
  let asked = 0;
  const began = performance.now();
  const outcome = await closePrograms({ names: [`${unique('absent')}.exe`, `${unique('absent')}.exe`],
    windows: [{ className: 'KvFlowAbsent', windowTitle: '' }], confirm: () => { asked += 1; return true; } });
  assert.equal(outcome, Outcome.NoneRunning);
  assert.equal(asked, 0);
  assert.ok(elapsedSince(began) < 1000, 'answered without waiting');
});

// It closes on WM_CLOSE and is back 400 ms after each end: a gap that a look
// every 250 ms sees, yet under the second that gone takes.
test('still running: a program that closes, back soon after it closed and after termination', async (t) => {
  const id = unique('guarded');
  const name = `${id}.exe`;
  const windowTitle = `Flow guarded ${id}`;
  const window = { className: `KvFlowDog-${id}`, windowTitle };
  const program = h.copyOf('kv_demo_app.exe', name);
  const watchdog = await h.start(h.copyOf('kv_watchdog.exe', `${unique('watchdog')}.exe`),
    ['--after', '400', program, '--window', `${window.className}:${windowTitle}`]);
  // The program shares the watchdog's output: its own ready, window open.
  assert.match(await watchdog.nextLine('the program says ready'), /^ready /);
  assert.equal(korvel.testForProcess(name), true, 'the watchdog started the program');
  const timeoutMs = 3000;
  const began = performance.now();
  const outcome = await closePrograms({ names: [name], windows: [window], timeoutMs });
  const elapsed = elapsedSince(began);
  assert.equal(outcome, Outcome.StillRunning);
  assert.equal(await watchdog.nextLine('the program closes'), `closed ${windowTitle}`);
  assert.ok(elapsed >= timeoutMs + 3000, `waited to the limit, then looked again for 3 s (${elapsed} ms)`);
  t.diagnostic(`still running after ${elapsed} ms`);
  assert.equal(watchdog.exitCode, null, 'the watchdog, of another name, was left alone');
  watchdog.kill();
  await h.exitOf(watchdog);
  korvel.terminateProcess(name);
  await h.within((async () => {
    while (korvel.testForProcess(name)) await new Promise((resolve) => setTimeout(resolve, 100));
  })(), h.timeoutMs, 'the last restarted copy ends');
});

test('error: a Korvel.dll that cannot be loaded; load() of a good one works', async (t) => {
  const installed = path.dirname(require.resolve('korvel/package.json'));
  const otherArch = h.arch === 'x64' ? 'x86' : 'x64';
  const notADll = path.win32.join(h.work, 'not-a-dll', 'Korvel.dll');
  fs.mkdirSync(path.win32.dirname(notADll), { recursive: true });
  fs.writeFileSync(notADll, 'text, not a program\r\n');
  const cases = [
    [`the ${otherArch} DLL`, path.join(installed, otherArch, 'Korvel.dll')],
    ['a missing file', path.win32.join(h.work, 'missing', 'Korvel.dll')],
    ['a text file', notADll],
  ];
  const listed = await sleeper();
  for (const [what, file] of cases) {
    if (what.endsWith('DLL') && !fs.existsSync(file)) {
      t.diagnostic(`SKIPPED ${what}: ${file} is not in this package (that architecture is not built)`);
      continue;
    }
    const api = korvel.load(file);
    assert.ok(api.loadError instanceof Error, `${what}: loadError is set`);
    assert.ok(api.loadError.message.includes(file), `${what}: loadError names the file`);
    assert.equal(await api.closePrograms({ names: [listed.name], timeoutMs: 0 }), Outcome.Error, what);
    assert.throws(() => api.testForProcess(listed.name), (error) => error === api.loadError, what);
    await assert.rejects(api.closePrograms({ names: [] }), TypeError, `${what}: options are still checked`);
    assert.equal(korvel.testForProcess(listed.name), true, `${what}: nothing was terminated`);
  }
  assert.throws(() => korvel.load(''), TypeError);

  const good = korvel.load(korvel.dllPath);
  assert.equal(good.loadError, null);
  assert.equal(good.testForProcess(listed.name), true);
  good.terminateProcess(listed.name);
  await h.exitOf(listed.child);
  assert.equal(await good.closePrograms({ names: [listed.name] }), Outcome.NoneRunning);
});

test('other calls work while a flow waits, the raw wait and a second flow included', async () => {
  const host = await stubbornHost();
  const other = await sleeper();
  let ticks = 0;
  const timer = setInterval(() => { ticks += 1; }, 20);
  const timeoutMs = 3000;
  const began = performance.now();
  const flow = closePrograms({ names: [host.name], windows: host.windows, timeoutMs });
  await new Promise((resolve) => setTimeout(resolve, 500));

  assert.equal(korvel.testForProcess(other.name), true);
  korvel.addToProcessList(other.name);
  assert.equal(korvel.testForProcess(''), true, 'list mode works meanwhile');
  korvel.clearProcessList();
  korvel.closeTopLevelWindows(`KvWinTwin-${host.id}`, '', false);
  assert.equal(await closePrograms({ names: [`${unique('absent')}.exe`] }), Outcome.NoneRunning,
    'a second flow');
  await h.within(korvel.addScrollingDotsWhileProcessActive(`${unique('absent')}.exe`, null, 0, 'x'),
    h.timeoutMs, 'the raw wait beside the flow');
  // The first flow's WM_CLOSE and the twin's one from here.
  assert.deepEqual(await h.closeCounts(host.child), [1, 1, 0, 0, 0, 0, 0, 0, 0]);

  assert.equal(await h.within(flow, timeoutMs + h.timeoutMs, 'the flow'), Outcome.Terminated);
  const elapsed = elapsedSince(began);
  clearInterval(timer);
  assert.ok(elapsed >= timeoutMs, `the limit held (${elapsed} ms)`);
  assert.ok(ticks >= elapsed / 20 / 3, `the event loop ran throughout (${ticks} ticks in ${elapsed} ms)`);
  assert.equal(await h.exitOf(host.child), 0);
  assert.equal(korvel.testForProcess(other.name), true, 'only the listed program was terminated');
  korvel.terminateProcess(other.name);
  await h.exitOf(other.child);
});

test('process.exit() while a flow is pending takes effect at once', async (t) => {
  const listed = await sleeper();
  const report = path.win32.join(h.work, `${unique('exit')}.txt`);
  const child = await h.start(process.execPath, [path.join(__dirname, 'flow-exit.js'), listed.name, report],
    null);
  const code = await h.within(child.exited, 30000, 'the Node.js that calls process.exit');
  const ended = Date.now();
  const line = fs.readFileSync(report, 'latin1').trim();
  assert.match(line, /^exit \d+$/, 'process.exit was called while the flow was pending');
  assert.equal(code, 5);
  const lag = ended - Number(line.split(' ')[1]);
  assert.ok(lag < 2000, `ended ${lag} ms after process.exit(5)`);
  t.diagnostic(`ended ${lag} ms after process.exit(5)`);
  assert.equal(korvel.testForProcess(listed.name), true, 'the pending flow terminated nothing');
  korvel.terminateProcess(listed.name);
  await h.exitOf(listed.child);
});

test('wrong options reject with a TypeError that names them, and nothing is done', async () => {
  const host = await stubbornHost();
  const name = host.name;
  const cases = [
    [undefined, /options object/],
    [{}, /names/],
    [{ names: [] }, /names/],
    [{ names: name }, /names/],
    [{ names: [''] }, /names\[0\] is empty/],
    [{ names: [name, 42] }, /names\[1\]/],
    [{ names: ['日本.exe'] }, /names\[0\]/],
    [{ names: [name], windows: {} }, /windows/],
    [{ names: [name], windows: [null] }, /windows\[0\]/],
    [{ names: [name], windows: [{}] }, /windows\[0\] needs a className or a windowTitle/],
    [{ names: [name], windows: [{ className: '', windowTitle: '' }] }, /windows\[0\]/],
    [{ names: [name], windows: [{ className: 'A', includeOwned: 1 }] }, /windows\[0\]\.includeOwned/],
    [{ names: [name], windows: [{ className: 7 }] }, /windows\[0\]\.className/],
    [{ names: [name], timeoutMs: -1 }, /timeoutMs/],
    [{ names: [name], timeoutMs: NaN }, /timeoutMs/],
    [{ names: [name], timeoutMs: Infinity }, /timeoutMs/],
    [{ names: [name], timeoutMs: '1000' }, /timeoutMs/],
    [{ names: [name], signal: {} }, /signal/],
    [{ names: [name], confirm: true }, /confirm/],
    [{ names: [name], timeout: 1000 }, /unknown option "timeout"/],
    // Korvel.dll would terminate this very process.
    [{ names: [name, 'NODE.EXE'] },
      /^korvel\.closePrograms: names\[1\] "NODE\.EXE" is this process's own executable \(node\.exe\)/],
  ];
  for (const [options, message] of cases) {
    await assert.rejects(closePrograms(options), (error) => error instanceof TypeError &&
      message.test(error.message), `${JSON.stringify(options)} rejects naming ${message}`);
  }
  assert.deepEqual(await h.closeCounts(host.child), nothingClosed, 'no WM_CLOSE');
  assert.equal(korvel.testForProcess(name), true, 'still running');
  await h.quitWindowHost(host.child);
});
