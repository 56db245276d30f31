'use strict';
// The close-wait-end flow: look, ask, post WM_CLOSE, wait up to a time limit,
// terminate what still runs, look again. It looks on timers, never through
// the DLL's blocking wait, so the event loop, other calls and process.exit()
// stay free while it is pending.

const Outcome = Object.freeze({
  NoneRunning: 'none running',
  Declined: 'declined',
  Cancelled: 'cancelled',
  Closed: 'closed',
  Terminated: 'terminated',
  StillRunning: 'still running',
  Error: 'error',
});

const LOOK_EVERY_MS = 250;
// Termination is asynchronous: a terminated process can show for a moment.
const GONE_WITHIN_MS = 2500;
// A program that a watchdog starts again is back a moment after it closed or
// was terminated: gone means none seen for a whole second.
const GONE_FOR_MS = 1000;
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

// Resolves after `ms`, or as soon as the signal aborts.
function pause(ms, signal) {
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      if (signal) signal.removeEventListener('abort', done);
      resolve();
    };
    const timer = setTimeout(done, ms);
    if (signal) signal.addEventListener('abort', done, { once: true });
  });
}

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
function readOptions(options, convert) {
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

// Since when none has been seen, given the last look: null while one runs.
function lookedAt(running, goneSince) {
  if (running) return null;
  return goneSince === null ? performance.now() : goneSince;
}

// `dll` holds the DLL's functions (null when it could not be loaded);
// `rawWaitRunning()` tells whether addScrollingDotsWhileProcessActive is
// waiting on another thread.
function makeClosePrograms(dll, convert, rawWaitRunning) {
  return async function closePrograms(options) {
    const { nameBytes, filters, timeoutMs, signal, confirm } = readOptions(options, convert);
    if (dll === null) return Outcome.Error;
    // Each name and filter goes singly, so the flow never reads or changes
    // the lists while it runs: other calls, list calls too, work meanwhile.
    const anyRunning = () => dllStep(() => nameBytes.some((name) => dll.testForProcess(name) === 1));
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
      // At the limit (as at the end of the look again), a program gone but
      // not yet for GONE_FOR_MS is waited for.
      const waitBegan = performance.now();
      let goneSince = null;
      for (;;) {
        await pause(LOOK_EVERY_MS, signal);
        if (signal && signal.aborted) return Outcome.Cancelled;
        goneSince = lookedAt(anyRunning(), goneSince);
        if (goneSince !== null && performance.now() - goneSince >= GONE_FOR_MS) return Outcome.Closed;
        if (goneSince === null && performance.now() - waitBegan >= timeoutMs) break;
      }
      dllStep(() => {
        for (const name of nameBytes) dll.terminateProcess(name);
      });
      // Past termination a cancel changes nothing: report what happened.
      const terminated = performance.now();
      goneSince = null;
      for (;;) {
        await pause(LOOK_EVERY_MS, null);
        goneSince = lookedAt(anyRunning(), goneSince);
        if (goneSince !== null && performance.now() - goneSince >= GONE_FOR_MS) return Outcome.Terminated;
        if (goneSince === null && performance.now() - terminated >= GONE_WITHIN_MS) return Outcome.StillRunning;
      }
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

module.exports = { Outcome, makeClosePrograms };
