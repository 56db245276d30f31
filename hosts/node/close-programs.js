'use strict';
// The close-wait-end flow: look, ask, post WM_CLOSE, wait up to a time limit,
// terminate what still runs, look again. It looks on timers, never through
// the DLL's blocking wait, so the event loop, other calls and process.exit()
// stay free while it is pending.

const path = require('path');

const Outcome = Object.freeze({
  NoneRunning: 'none running',
  Declined: 'declined',
  Cancelled: 'cancelled',
  Closed: 'closed',
  Terminated: 'terminated',
  StillRunning: 'still running',
  Error: 'error',
});

// The waiting rule that every Korvel host shares: look every
// KORVEL_LOOK_EVERY_MS; a program unseen for KORVEL_GONE_FOR_MS is gone (one
// that a watchdog starts again is back within that); after termination,
// look again for KORVEL_LOOK_AGAIN_MS.
const KORVEL_LOOK_EVERY_MS = 250;
const KORVEL_GONE_FOR_MS = 1000;
const KORVEL_LOOK_AGAIN_MS = 3000;
const DEFAULT_TIMEOUT_MS = 10000;
const OPTIONS = ['names', 'windows', 'timeoutMs', 'signal', 'confirm'];

// A DLL call that threw: the flow's outcome is 'error', not a rejection.
class DllCallFailed {
  constructor(error) {
    this.error = error;
  }
}

function dllStep(action) {
  try {
    return action();
  } catch (error) {
    throw new DllCallFailed(error);
  }
}

// The flow's clock: performance.now() and timers. pause() resolves after
// `ms`, or as soon as the signal aborts.
const realClock = Object.freeze({
  now: () => performance.now(),
  pause(ms, signal) {
    return new Promise((resolve) => {
      const done = () => {
        clearTimeout(timer);
        if (signal) signal.removeEventListener('abort', done);
        resolve();
      };
      const timer = setTimeout(done, ms);
      if (signal) signal.addEventListener('abort', done, { once: true });
    });
  },
});

// The DLL ends any process it is given, its caller's too.
const ownExecutable = () => path.win32.basename(process.execPath);

// Names as Korvel.dll compares them: whole, ignoring the case of A-Z only.
const foldAscii = (name) => name.replace(/[A-Z]/g, (letter) => letter.toLowerCase());

const ABORTED = Symbol('aborted');

// The host's answer, or ABORTED once the signal aborts first.
function ask(confirm, signal) {
  return new Promise((resolve, reject) => {
    const onAbort = () => resolve(ABORTED);
    if (signal) signal.addEventListener('abort', onAbort, { once: true });
    Promise.resolve()
      .then(() => confirm())
      .then(resolve, reject)
      .finally(() => { if (signal) signal.removeEventListener('abort', onAbort); });
  });
}

function isAbortSignal(value) {
  return value !== null && typeof value === 'object' && typeof value.aborted === 'boolean' &&
    typeof value.addEventListener === 'function' && typeof value.removeEventListener === 'function';
}

// Checks the options and turns names and filters into the DLL's bytes before
// anything runs, so that a wrong option rejects with nothing done.
function readOptions(options, convert, ownName) {
  const fn = 'closePrograms';
  if (options === null || typeof options !== 'object') {
    throw new TypeError(`korvel.${fn}: takes an options object { names, windows, timeoutMs, signal, confirm }`);
  }
  for (const key of Object.keys(options)) {
    if (!OPTIONS.includes(key)) {
      throw new TypeError(`korvel.${fn}: unknown option "${key}" (options: ${OPTIONS.join(', ')})`);
    }
  }
  const { names, windows = [], timeoutMs = DEFAULT_TIMEOUT_MS, signal = null, confirm = null } = options;
  if (!Array.isArray(names) || names.length === 0) {
    throw new TypeError(`korvel.${fn}: names must be a non-empty array of executable names`);
  }
  const nameBytes = names.map((name, index) => {
    // The DLL reads an empty name as "every name of the process list".
    if (name === '') throw new TypeError(`korvel.${fn}: names[${index}] is empty`);
    return convert.ansiName(name, `names[${index}]`, fn);
  });
  const own = ownName();
  const ownIndex = names.findIndex((name) => foldAscii(name) === foldAscii(own));
  if (ownIndex >= 0) {
    throw new TypeError(`korvel.${fn}: names[${ownIndex}] ${JSON.stringify(names[ownIndex])} is this ` +
      `process's own executable (${own}); the flow would terminate the process that runs it`);
  }
  if (!Array.isArray(windows)) {
    throw new TypeError(`korvel.${fn}: windows must be an array of { className, windowTitle, includeOwned }`);
  }
  const filters = windows.map((filter, index) => {
    const argument = `windows[${index}]`;
    if (filter === null || typeof filter !== 'object') {
      throw new TypeError(`korvel.${fn}: ${argument} must be { className, windowTitle, includeOwned }`);
    }
    const { className = '', windowTitle = '', includeOwned = false } = filter;
    // Both empty would post WM_CLOSE to every top-level window (or, to the
    // DLL, mean its filter list).
    if (className === '' && windowTitle === '') {
      throw new TypeError(`korvel.${fn}: ${argument} needs a className or a windowTitle`);
    }
    return {
      className: convert.ansiName(className, `${argument}.className`, fn),
      windowTitle: convert.ansiName(windowTitle, `${argument}.windowTitle`, fn),
      includeOwned: convert.flag(includeOwned, `${argument}.includeOwned`, fn),
    };
  });
  if (typeof timeoutMs !== 'number' || !Number.isFinite(timeoutMs) || timeoutMs < 0) {
    throw new TypeError(`korvel.${fn}: timeoutMs must be a finite number of milliseconds, 0 or more`);
  }
  if (signal !== null && !isAbortSignal(signal)) {
    throw new TypeError(`korvel.${fn}: signal must be an AbortSignal`);
  }
  if (confirm !== null && typeof confirm !== 'function') {
    throw new TypeError(`korvel.${fn}: confirm must be a function returning a boolean or a Promise of one`);
  }
  return { nameBytes, filters, timeoutMs, signal, confirm };
}

const GONE = 'gone';
const SEEN = 'seen';

// `dll` holds the DLL's functions (null when it could not be loaded);
// `rawWaitRunning()` tells whether addScrollingDotsWhileProcessActive is
// waiting on another thread. `clock` ({ now(), pause(ms, signal) }) and
// `ownExecutable` (the name the DLL would see this process under) stand in
// for the system's in tests.
function makeClosePrograms(dll, convert, rawWaitRunning,
  { clock = realClock, ownExecutable: ownName = ownExecutable } = {}) {
  return async function closePrograms(options) {
    const { nameBytes, filters, timeoutMs, signal, confirm } = readOptions(options, convert, ownName);
    if (dll === null) return Outcome.Error;
    // Each name and filter goes singly, so the flow never reads or changes
    // the lists while it runs: other calls, list calls too, work meanwhile.
    const anyRunning = () => dllStep(() => nameBytes.some((name) => dll.testForProcess(name) === 1));

    // Gone once none has been seen for KORVEL_GONE_FOR_MS; seen when one
    // still runs at the limit. Time, not the number of looks, decides: a
    // program unseen at the limit is waited for until it has been gone for
    // long enough or shows again. With a signal, an abort ends the wait
    // (ABORTED).
    async function wait(limitMs, waitSignal) {
      const began = clock.now();
      let unseenSince = null;
      for (;;) {
        await clock.pause(KORVEL_LOOK_EVERY_MS, waitSignal);
        if (waitSignal && waitSignal.aborted) return ABORTED;
        const t = clock.now();
        if (anyRunning()) unseenSince = null;
        else if (unseenSince === null) unseenSince = t;
        if (unseenSince !== null && t - unseenSince >= KORVEL_GONE_FOR_MS) return GONE;
        if (unseenSince === null && t - began >= limitMs) return SEEN;
      }
    }

    try {
      if (signal && signal.aborted) return Outcome.Cancelled;
      if (!anyRunning()) return Outcome.NoneRunning;
      if (confirm) {
        const answer = await ask(confirm, signal);
        if (answer === ABORTED || (signal && signal.aborted)) return Outcome.Cancelled;
        if (answer !== true) return Outcome.Declined;
      }
      dllStep(() => {
        for (const filter of filters) {
          dll.closeTopLevelWindows(filter.className, filter.windowTitle, filter.includeOwned);
        }
      });
      const closing = await wait(timeoutMs, signal);
      if (closing === ABORTED) return Outcome.Cancelled;
      if (closing === GONE) return Outcome.Closed;
      dllStep(() => {
        for (const name of nameBytes) dll.terminateProcess(name);
      });
      // Past termination a cancel changes nothing: report what happened.
      return (await wait(KORVEL_LOOK_AGAIN_MS, null)) === GONE ? Outcome.Terminated : Outcome.StillRunning;
    } catch (error) {
      if (error instanceof DllCallFailed) return Outcome.Error;
      throw error;
    } finally {
      // A raw wait reads the process list on its own thread and empties
      // both lists itself when it ends.
      if (!rawWaitRunning()) {
        try {
          dll.clearAllLists();
        } catch {
          // the outcome already says what went wrong
        }
      }
    }
  };
}

module.exports = {
  Outcome, makeClosePrograms, KORVEL_LOOK_EVERY_MS, KORVEL_GONE_FOR_MS, KORVEL_LOOK_AGAIN_MS,
};
