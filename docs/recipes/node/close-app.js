'use strict';
// Closes a running program before an update: asks its window to close,
// waits up to the time limit, then terminates it. Ctrl+C cancels the wait.
//   node close-app.js [exe name] [window class] [seconds]
const { closePrograms, Outcome } = require('korvel');

const [exeName = 'app.exe', windowClass = 'AppMainWindow', seconds = '10'] = process.argv.slice(2);

async function main() {
  const cancel = new AbortController();
  process.once('SIGINT', () => cancel.abort());

  const outcome = await closePrograms({
    names: [exeName],
    windows: [{ className: windowClass }],
    timeoutMs: Number(seconds) * 1000,
    signal: cancel.signal,
  });
  console.log(`${exeName}: ${outcome}`);

  // Go on with the update only once the program is gone.
  const gone = [Outcome.NoneRunning, Outcome.Closed, Outcome.Terminated];
  process.exitCode = gone.includes(outcome) ? 0 : 1;
}

main().catch((error) => {
  console.error(error.message);
  process.exitCode = 2;
});
