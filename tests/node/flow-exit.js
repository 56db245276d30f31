'use strict';
// Started by close-programs.test.js: begins a flow with a long time limit on
// a program that has no window to close, then calls process.exit(5) while it
// is pending. It writes the time of that call to the file it is given.
//   node flow-exit.js <exe name> <file>
const fs = require('node:fs');
const korvel = require('korvel');

const [exeName, file] = process.argv.slice(2);
korvel.closePrograms({ names: [exeName], timeoutMs: 60000 }).then((outcome) => {
  fs.writeFileSync(file, `settled ${outcome}\n`);
  process.exit(6);
});
setTimeout(() => {
  fs.writeFileSync(file, `exit ${Date.now()}\n`);
  process.exit(5);
}, 1000);
