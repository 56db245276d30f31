'use strict';
// closePrograms against a scripted Korvel.dll and a fake clock, run by the
// Linux Node.js (node --test): which programs are seen is a function of fake
// time and of what the flow has posted or terminated, so every outcome, each
// limit of the waiting rule and each point of a cancel is exact to the
// millisecond. What the real DLL does under Wine is close_programs.test.js's.
const assert = require('node:assert/strict');
const path = require('node:path');
const { describe, test } = require('node:test');
const flow = require('../../hosts/node/close-programs.js');

const { Outcome, makeClosePrograms } = flow;

// Names as the package passes them: NUL-terminated bytes (latin1 here).
const convert = {
  ansiName(value, argument, fn) {
    if (typeof value !== 'string') throw new TypeError(`korvel.${fn}: ${argument} must be a string`);
    return Buffer.from(`${value}\0`, 'latin1');
  },
  flag(value, argument, fn) {
    if (typeof value !== 'boolean') throw new TypeError(`korvel.${fn}: ${argument} must be a boolean`);
    return value ? 1 : 0;
  },
};
const nameOf = (bytes) => bytes.toString('latin1', 0, bytes.length - 1);
const fold = (name) => name.replace(/[A-Z]/g, (letter) => letter.toLowerCase());

// Fake time. pause() wakes after `ms` (plus `lateBy`, as timers on a busy
// machine do) or at an abort; later() is a value that arrives at a time.
function fakeClock({ lateBy = 0 } = {}) {
  let time = 0;
  const timers = new Set();
  const pauses = [];
  function schedule(due, fire) {
    const timer = { due, fire: () => { timers.delete(timer); fire(); } };
    timers.add(timer);
    return timer;
  }
  return {
    now: () => time,
    pause(ms, signal) {
      pauses.push(ms);
      return new Promise((resolve) => {
        const onAbort = () => { timers.delete(timer); resolve(); };
        const timer = schedule(time + ms + lateBy, () => {
          if (signal) signal.removeEventListener('abort', onAbort);
          resolve();
        });
        if (signal) signal.addEventListener('abort', onAbort, { once: true });
      });
    },
    later(ms, value) {
      return new Promise((resolve, reject) => schedule(time + ms,
        () => (value instanceof Error ? reject(value) : resolve(value))));
    },
    nextDue: () => Math.min(...[...timers].map((timer) => timer.due)),
    fireDue() {
      for (const timer of [...timers].filter((each) => each.due <= time)) timer.fire();
    },
    set time(value) { time = value; },
    get time() { return time; },
    pauses,
  };
}

// Korvel.dll as a script: `programs` maps a name to seen(t, state), state
// being when the flow posted WM_CLOSE and terminated that name. `faults`
// names a function and which of its calls (1 = the first) throws.
function scriptedDll(clock, programs, faults = {}) {
  const calls = [];
  const closed = [];
  const terminated = new Map();
  const counts = {};
  function enter(fn, argument) {
    calls.push({ fn, at: clock.now(), argument });
    counts[fn] = (counts[fn] || 0) + 1;
    if (faults[fn] === counts[fn]) throw new Error(`${fn} failed`);
  }
  const program = (name) => Object.entries(programs).find(([key]) => fold(key) === fold(name));
  return {
    calls,
    testForProcess(bytes) {
      const name = nameOf(bytes);
      enter('testForProcess', name);
      const found = program(name);
      if (!found) return 0;
      const state = { closed: closed.length ? closed[0] : null, terminated: terminated.get(fold(found[0])) ?? null };
      return found[1](clock.now(), state) ? 1 : 0;
    },
    closeTopLevelWindows(className, windowTitle, includeOwned) {
      enter('closeTopLevelWindows', `${nameOf(className)}|${nameOf(windowTitle)}|${includeOwned}`);
      closed.push(clock.now());
    },
    terminateProcess(bytes) {
      const name = nameOf(bytes);
      enter('terminateProcess', name);
      if (!terminated.has(fold(name))) terminated.set(fold(name), clock.now());
    },
    clearAllLists() {
      enter('clearAllLists');
    },
  };
}

// How programs behave. Each ends when it is terminated unless told otherwise.
const ignoresClose = (endsAfterTerminate = 0) => (t, s) =>
  s.terminated === null || t < s.terminated + endsAfterTerminate;
const closesAfter = (ms) => (t, s) =>
  (s.closed === null || t < s.closed + ms) && (s.terminated === null || t < s.terminated);
const runsUntil = (end) => (t) => t < end;
const seenDuring = (...spans) => (t) => spans.some(([from, to]) => t >= from && t < to);
const neverEnds = () => () => true;
// Ends `closesMs` after WM_CLOSE and after termination; a watchdog starts it
// again `gapMs` after each end.
const restarted = (closesMs, gapMs) => (t, s) => {
  const ends = [];
  if (s.closed !== null) ends.push(s.closed + closesMs);
  if (s.terminated !== null) ends.push(s.terminated);
  return !ends.some((end) => t >= end && t < end + gapMs);
};

const LIMIT_OF_FAKE_TIME = 120000;

// One flow to its end in fake time. `abortAt` aborts the signal at that time
// (before the timers due then fire; -1: before the call); `confirm` gets the
// clock. Resolves with the outcome (or the rejection), when it settled, the
// DLL's calls and how often confirm was asked.
async function runFlow({
  names = ['app.exe'], windows = [{ className: 'AppWindow' }], timeoutMs = 2000, programs = {},
  faults, abortAt, confirm, lateBy, rawWait = false, ownExecutable = () => 'host.exe',
} = {}) {
  const clock = fakeClock({ lateBy });
  const dll = scriptedDll(clock, programs, faults);
  const closePrograms = makeClosePrograms(dll, convert, () => rawWait, { clock, ownExecutable });
  const controller = abortAt === undefined ? null : new AbortController();
  if (abortAt === -1) controller.abort();
  let asked = 0;
  const options = { names, windows, timeoutMs };
  if (controller) options.signal = controller.signal;
  if (confirm) options.confirm = () => { asked += 1; return confirm(clock, controller); };
  let result = null;
  closePrograms(options).then((outcome) => { result = { outcome, at: clock.time }; },
    (error) => { result = { error, at: clock.time }; });
  const drain = () => new Promise((resolve) => setImmediate(resolve));
  for (;;) {
    await drain();
    if (result) break;
    let next = clock.nextDue();
    if (controller && !controller.signal.aborted && abortAt >= clock.time) next = Math.min(next, abortAt);
    assert.ok(Number.isFinite(next), `the flow waits on nothing at ${clock.time} ms`);
    assert.ok(next <= LIMIT_OF_FAKE_TIME, 'the flow ends within two minutes of fake time');
    clock.time = next;
    if (controller && !controller.signal.aborted && abortAt === next) {
      controller.abort();
      await drain();
    }
    clock.fireDue();
  }
  const callsOf = (fn) => dll.calls.filter((call) => call.fn === fn);
  return {
    ...result, asked, calls: dll.calls, pauses: clock.pauses,
    looks: callsOf('testForProcess').map((call) => call.at),
    posted: callsOf('closeTopLevelWindows').map((call) => `${call.at} ${call.argument}`),
    terminated: callsOf('terminateProcess').map((call) => `${call.at} ${call.argument}`),
    cleared: callsOf('clearAllLists').length,
  };
}

// Looks from `from` to `to`, every `every` ms.
const looksFrom = (from, to, every = 250) =>
  Array.from({ length: Math.floor((to - from) / every) + 1 }, (_, index) => from + index * every);

function expectRun(run, expected, what) {
  assert.equal(run.error, undefined, `${what}: resolves, never rejects (${run.error})`);
  assert.equal(run.outcome, expected.outcome, `${what}: outcome`);
  assert.equal(run.at, expected.at, `${what}: settles at ${expected.at} ms of fake time`);
  if ('looks' in expected) assert.deepEqual(run.looks, expected.looks, `${what}: looks`);
  if ('terminated' in expected) assert.deepEqual(run.terminated, expected.terminated, `${what}: terminated`);
  if ('posted' in expected) assert.deepEqual(run.posted, expected.posted, `${what}: WM_CLOSE`);
  assert.ok(run.pauses.every((ms) => ms === 250), `${what}: every pause is 250 ms (${run.pauses})`);
  assert.equal(run.cleared, 1, `${what}: both lists emptied once`);
  assert.equal(run.calls.at(-1).fn, 'clearAllLists', `${what}: the lists are emptied last`);
}

test('the rule\'s constants', () => {
  assert.deepEqual([flow.KORVEL_LOOK_EVERY_MS, flow.KORVEL_GONE_FOR_MS, flow.KORVEL_LOOK_AGAIN_MS],
    [250, 1000, 3000]);
});

describe('every outcome', () => {
  const cases = [
    ['none running: one look, nobody asked, no WM_CLOSE', { programs: {}, confirm: () => true },
      { outcome: Outcome.NoneRunning, at: 0, looks: [0], posted: [], terminated: [], asked: 0 }],
    ['declined: confirm gives false', { programs: { 'app.exe': neverEnds() }, confirm: () => false },
      { outcome: Outcome.Declined, at: 0, looks: [0], posted: [], terminated: [], asked: 1 }],
    ['closed: gone 300 ms after WM_CLOSE, unseen from the look at 500 for 1 s',
      { programs: { 'app.exe': closesAfter(300) }, confirm: () => true },
      { outcome: Outcome.Closed, at: 1500, looks: [0, ...looksFrom(250, 1500)], posted: ['0 AppWindow||0'],
        terminated: [], asked: 1 }],
    ['closed with no window to close: it ends by itself', { windows: [], programs: { 'app.exe': runsUntil(600) } },
      { outcome: Outcome.Closed, at: 1750, posted: [], terminated: [] }],
    ['terminated: it ignores WM_CLOSE; ends at termination', { programs: { 'app.exe': ignoresClose() } },
      { outcome: Outcome.Terminated, at: 3250, looks: [0, ...looksFrom(250, 3250)], terminated: ['2000 app.exe'] }],
    ['still running: it outlives termination', { programs: { 'app.exe': neverEnds() } },
      { outcome: Outcome.StillRunning, at: 5000, looks: [0, ...looksFrom(250, 5000)], terminated: ['2000 app.exe'] }],
    ['error: the first look fails', { programs: { 'app.exe': neverEnds() }, faults: { testForProcess: 1 } },
      { outcome: Outcome.Error, at: 0, posted: [], terminated: [] }],
    ['timeoutMs 0: terminated after the first look of the wait', { timeoutMs: 0, programs: { 'app.exe': ignoresClose() } },
      { outcome: Outcome.Terminated, at: 1500, terminated: ['250 app.exe'] }],
  ];
  for (const [what, scenario, expected] of cases) {
    test(what, async () => {
      const run = await runFlow(scenario);
      expectRun(run, expected, what);
      if ('asked' in expected) assert.equal(run.asked, expected.asked, `${what}: asked`);
    });
  }

  test('several names: each looked at and terminated singly', async () => {
    const run = await runFlow({ names: ['a.exe', 'B.EXE'], programs: { 'a.exe': runsUntil(100), 'b.exe': ignoresClose() } });
    expectRun(run, { outcome: Outcome.Terminated, at: 3250, terminated: ['2000 a.exe', '2000 B.EXE'] }, 'two names');
    // a.exe is unseen from the first look on, so both are asked each time.
    assert.deepEqual(run.calls.filter((call) => call.fn === 'testForProcess' && call.at === 250)
      .map((call) => call.argument), ['a.exe', 'B.EXE']);
  });

  test('a raw wait running: the flow leaves the lists to it', async () => {
    const run = await runFlow({ rawWait: true, programs: { 'app.exe': closesAfter(100) } });
    assert.equal(run.outcome, Outcome.Closed);
    assert.equal(run.cleared, 0);
  });
});

// Looks at 250, 500, ... after WM_CLOSE at 0; the limit is 2000 and the look
// again's 3000 after the termination.
describe('the limits: time decides, and a program unseen at a limit is waited for', () => {
  const cases = [
    ['gone well before the limit', { 'app.exe': runsUntil(1100) },
      { outcome: Outcome.Closed, at: 2250, terminated: [] }],
    ['gone just before the limit: waited for past it', { 'app.exe': runsUntil(1900) },
      { outcome: Outcome.Closed, at: 3000, terminated: [] }],
    ['gone at the limit\'s look: waited for past it', { 'app.exe': runsUntil(2000) },
      { outcome: Outcome.Closed, at: 3000, terminated: [] }],
    ['gone just after the limit\'s look: terminated at the limit', { 'app.exe': runsUntil(2001) },
      { outcome: Outcome.Terminated, at: 3250, terminated: ['2000 app.exe'] }],
    ['unseen at the limit, then back before 1 s: terminated when seen again',
      { 'app.exe': seenDuring([0, 1900], [2600, Infinity]) },
      { outcome: Outcome.StillRunning, at: 5750, terminated: ['2750 app.exe'] }],
    ['gone well before the look again\'s limit', { 'app.exe': ignoresClose(1100) },
      { outcome: Outcome.Terminated, at: 4250, terminated: ['2000 app.exe'] }],
    ['gone just before the look again\'s limit: waited for past it', { 'app.exe': ignoresClose(2900) },
      { outcome: Outcome.Terminated, at: 6000 }],
    ['gone at the look again\'s limit: waited for past it', { 'app.exe': ignoresClose(3000) },
      { outcome: Outcome.Terminated, at: 6000 }],
    ['gone just after the look again\'s limit: still running', { 'app.exe': ignoresClose(3001) },
      { outcome: Outcome.StillRunning, at: 5000 }],
    ['unseen at the look again\'s limit, then back: still running when seen again',
      { 'app.exe': (t, s) => s.terminated === null || t < s.terminated + 2900 || t >= s.terminated + 3600 },
      { outcome: Outcome.StillRunning, at: 5750 }],
  ];
  for (const [what, programs, expected] of cases) {
    test(what, async () => expectRun(await runFlow({ programs }), expected, what));
  }

  test('a limit between two looks is reached at the first look past it', async () => {
    // 2100: the look at 2000 is under it, the one at 2250 past it.
    expectRun(await runFlow({ timeoutMs: 2100, programs: { 'app.exe': runsUntil(2200) } }),
      { outcome: Outcome.Closed, at: 3250, terminated: [] }, 'gone before the look at 2250');
    expectRun(await runFlow({ timeoutMs: 2100, programs: { 'app.exe': runsUntil(2300) } }),
      { outcome: Outcome.Terminated, at: 3500, terminated: ['2250 app.exe'] }, 'seen at the look at 2250');
  });

  test('timers that fire late (a busy machine): elapsed time counts, not looks', async () => {
    // Each pause of 250 ms takes 400: looks at 400, 800, ...; 1 s unseen is
    // three looks here, the limit of 2000 the fifth.
    expectRun(await runFlow({ lateBy: 150, programs: { 'app.exe': runsUntil(900) } }),
      { outcome: Outcome.Closed, at: 2400, looks: [0, 400, 800, 1200, 1600, 2000, 2400] }, 'closed');
    expectRun(await runFlow({ lateBy: 150, programs: { 'app.exe': ignoresClose(500) } }),
      { outcome: Outcome.Terminated, at: 4000, terminated: ['2000 app.exe'] }, 'terminated');
    expectRun(await runFlow({ lateBy: 150, programs: { 'app.exe': neverEnds() } }),
      { outcome: Outcome.StillRunning, at: 5200, terminated: ['2000 app.exe'] }, 'still running');
    // Pauses of 300: unseen from 1200, gone at 2400 (1.2 s), not at 2100 (0.9 s).
    expectRun(await runFlow({ lateBy: 50, programs: { 'app.exe': runsUntil(1000) } }),
      { outcome: Outcome.Closed, at: 2400, looks: [0, ...looksFrom(300, 2400, 300)] }, 'pauses of 300');
  });
});

describe('a watchdog that starts the program again', () => {
  test('back 400 ms after each end: never gone for 1 s, so still running', async () => {
    // Gone at 300 (unseen at 500), back at 700; terminated at the limit,
    // gone from 2000 to 2400 (unseen at 2250), back for good.
    const run = await runFlow({ programs: { 'app.exe': restarted(300, 400) } });
    expectRun(run, { outcome: Outcome.StillRunning, at: 5000, terminated: ['2000 app.exe'] }, 'restarted');
  });

  test('back 400 ms after closing, gone for good once terminated', async () => {
    const once = (t, s) => (s.closed === null || t < s.closed + 300 || t >= s.closed + 700) &&
      (s.terminated === null || t < s.terminated);
    expectRun(await runFlow({ programs: { 'app.exe': once } }),
      { outcome: Outcome.Terminated, at: 3250, terminated: ['2000 app.exe'] }, 'restarted once');
  });

  test('a gap that the looks see for a whole second is gone', async () => {
    // Unseen at 500, 750, 1000, 1250 and 1500: gone at 1500 (back at 1600).
    expectRun(await runFlow({ programs: { 'app.exe': restarted(300, 1300) } }),
      { outcome: Outcome.Closed, at: 1500, terminated: [] }, 'gap of 1.3 s');
    // Unseen at 500 to 1250, seen at 1500 (back at 1400): not gone.
    expectRun(await runFlow({ programs: { 'app.exe': restarted(300, 1100) } }),
      { outcome: Outcome.StillRunning, at: 5000, terminated: ['2000 app.exe'] }, 'gap of 1.1 s');
  });
});

describe('confirm', () => {
  const program = { 'app.exe': closesAfter(300) };
  const cases = [
    ['true', () => true, { outcome: Outcome.Closed, at: 1500 }],
    ['a Promise of true, 700 ms later: the wait begins then', (clock) => clock.later(700, true),
      { outcome: Outcome.Closed, at: 2200, posted: ['700 AppWindow||0'] }],
    ['false', () => false, { outcome: Outcome.Declined, at: 0, posted: [] }],
    ['a Promise of false', (clock) => clock.later(500, false), { outcome: Outcome.Declined, at: 500, posted: [] }],
    ['undefined', () => undefined, { outcome: Outcome.Declined, at: 0, posted: [] }],
    ['a truthy string', () => 'yes', { outcome: Outcome.Declined, at: 0, posted: [] }],
  ];
  for (const [what, confirm, expected] of cases) {
    test(`answers ${what}`, async () => {
      const run = await runFlow({ programs: program, confirm });
      expectRun(run, { ...expected, terminated: [] }, what);
      assert.equal(run.asked, 1, `${what}: asked once`);
      assert.equal(run.looks[0], 0, `${what}: asked after the first look`);
    });
  }

  const failures = [
    ['throws', () => { throw new Error('the question failed'); }],
    ['rejects', (clock) => clock.later(300, new Error('the question failed'))],
  ];
  for (const [what, confirm] of failures) {
    test(`${what}: the flow rejects with its error, nothing closed or terminated`, async () => {
      const run = await runFlow({ programs: program, confirm });
      assert.equal(run.error?.message, 'the question failed', what);
      assert.deepEqual([run.posted, run.terminated, run.cleared], [[], [], 1], what);
    });
  }
});

describe('a cancel', () => {
  const stubborn = { 'app.exe': ignoresClose() };
  const cases = [
    ['before the call: no look, no question, no WM_CLOSE', { abortAt: -1, confirm: () => true },
      { outcome: Outcome.Cancelled, at: 0, looks: [], posted: [], terminated: [] }],
    ['while confirm has not answered', { abortAt: 400, confirm: () => new Promise(() => {}) },
      { outcome: Outcome.Cancelled, at: 400, looks: [0], posted: [], terminated: [] }],
    ['while confirm answers true', { abortAt: 0, confirm: (clock, controller) => { controller.abort(); return true; } },
      { outcome: Outcome.Cancelled, at: 0, posted: [], terminated: [] }],
    // Two microtasks on: after confirm's answer has settled the question,
    // before the flow goes on to post WM_CLOSE.
    ['right after confirm answered true', { abortAt: 0, confirm: (clock, controller) => {
      queueMicrotask(() => queueMicrotask(() => controller.abort()));
      return true;
    } }, { outcome: Outcome.Cancelled, at: 0, posted: [], terminated: [] }],
    ['after confirm answered false: declined stands', { abortAt: 100, confirm: () => false },
      { outcome: Outcome.Declined, at: 0, posted: [] }],
    ['during the wait, between looks: at once', { abortAt: 600 },
      { outcome: Outcome.Cancelled, at: 600, looks: [0, 250, 500], posted: ['0 AppWindow||0'], terminated: [] }],
    ['at the limit\'s look: before that look, nothing terminated', { abortAt: 2000 },
      { outcome: Outcome.Cancelled, at: 2000, terminated: [] }],
    ['in the second that confirms a closed program is gone', { abortAt: 1200, programs: { 'app.exe': closesAfter(300) } },
      { outcome: Outcome.Cancelled, at: 1200, terminated: [] }],
    ['while one unseen at the limit is waited for', { abortAt: 2600, programs: { 'app.exe': runsUntil(1900) } },
      { outcome: Outcome.Cancelled, at: 2600, terminated: [] }],
    ['after termination: changes nothing (terminated)', { abortAt: 2100 },
      { outcome: Outcome.Terminated, at: 3250, terminated: ['2000 app.exe'] }],
    ['after termination: changes nothing (still running)', { abortAt: 2100, programs: { 'app.exe': neverEnds() } },
      { outcome: Outcome.StillRunning, at: 5000, terminated: ['2000 app.exe'] }],
    ['after it settled: nothing', { abortAt: 4000 },
      { outcome: Outcome.Terminated, at: 3250 }],
  ];
  for (const [what, scenario, expected] of cases) {
    test(what, async () => {
      const run = await runFlow({ programs: stubborn, ...scenario });
      expectRun(run, expected, what);
    });
  }
});

describe('a DLL call that throws resolves \'error\'', () => {
  const cases = [
    ['the first look', { testForProcess: 1 }, 0, []],
    ['a look of the wait', { testForProcess: 3 }, 500, []],
    ['closeTopLevelWindows', { closeTopLevelWindows: 1 }, 0, []],
    ['terminateProcess', { terminateProcess: 1 }, 2000, ['2000 app.exe']],
    ['a look after termination', { testForProcess: 11 }, 2500, ['2000 app.exe']],
  ];
  for (const [what, faults, at, terminated] of cases) {
    test(what, async () => {
      const run = await runFlow({ programs: { 'app.exe': neverEnds() }, faults });
      expectRun(run, { outcome: Outcome.Error, at, terminated }, what);
    });
  }

  test('clearAllLists failing leaves the outcome as it was', async () => {
    const run = await runFlow({ programs: { 'app.exe': closesAfter(300) }, faults: { clearAllLists: 1 } });
    assert.equal(run.outcome, Outcome.Closed);
  });

  test('no DLL at all', async () => {
    const closePrograms = makeClosePrograms(null, convert, () => false, { clock: fakeClock() });
    assert.equal(await closePrograms({ names: ['app.exe'] }), Outcome.Error);
    await assert.rejects(closePrograms({ names: [] }), TypeError, 'options are still checked');
  });
});

describe('its own executable is refused before anything runs', () => {
  const cases = [
    ['its own name', 'MyApp.exe', ['other.exe', 'MyApp.exe'], 1],
    ['A-Z in another case', 'MyApp.exe', ['MYAPP.EXE'], 0],
    ['a lower-case own name', 'myapp.exe', ['MyApp.Exe'], 0],
  ];
  for (const [what, own, names, index] of cases) {
    test(what, async () => {
      const clock = fakeClock();
      // Nothing runs: a flow that took the name would settle 'none running'.
      const dll = scriptedDll(clock, {});
      let asked = 0;
      const closePrograms = makeClosePrograms(dll, convert, () => false, { clock, ownExecutable: () => own });
      await assert.rejects(closePrograms({ names, confirm: () => { asked += 1; return true; } }),
        (error) => error instanceof TypeError && error.message ===
          `korvel.closePrograms: names[${index}] ${JSON.stringify(names[index])} is this process's own ` +
          `executable (${own}); the flow would terminate the process that runs it`);
      assert.deepEqual([dll.calls, asked], [[], 0], 'no DLL call, no question');
    });
  }

  const allowed = [
    ['another name that contains it', 'MyApp.exe', 'xMyApp.exe'],
    ['it without its extension', 'MyApp.exe', 'MyApp'],
    ['a letter past A-Z in another case', 'Café.exe', 'CAFÉ.exe'],
  ];
  for (const [what, own, name] of allowed) {
    test(`not refused: ${what}`, async () => {
      const run = await runFlow({ names: [name], ownExecutable: () => own });
      assert.equal(run.outcome, Outcome.NoneRunning, what);
    });
  }

  test('by default the name is the base name of process.execPath', async () => {
    const clock = fakeClock();
    const dll = scriptedDll(clock, {});
    const closePrograms = makeClosePrograms(dll, convert, () => false, { clock });
    const own = path.basename(process.execPath);
    await assert.rejects(closePrograms({ names: [own.replace(/[a-z]/g, (l) => l.toUpperCase())] }),
      (error) => error instanceof TypeError && error.message.includes(`own executable (${own})`));
    assert.deepEqual(dll.calls, []);
  });
});
