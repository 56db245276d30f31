'use strict';
// terminateStandaloneAUv1 against the updater stand-in: zelGUIProbe.dll run
// by rundll32.exe, which reports on a named pipe served here.
const assert = require('node:assert/strict');
const net = require('node:net');
const path = require('node:path');
const h = require('./helpers');
const korvel = require('korvel');

const { test } = h;
const { UpdaterAction } = korvel;

test('terminateStandaloneAUv1 detects, closes the windows of and terminates the updater', async () => {
  const pipeName = `\\\\.\\pipe\\korvel-node-${h.tag}`;
  const lines = [];
  let notify = () => {};
  const server = net.createServer((socket) => {
    let pending = '';
    socket.setEncoding('latin1');
    socket.on('data', (chunk) => {
      pending += chunk;
      let end;
      while ((end = pending.indexOf('\n')) >= 0) {
        lines.push(pending.slice(0, end));
        pending = pending.slice(end + 1);
      }
      notify();
    });
  });
  await new Promise((resolve) => server.listen(pipeName, resolve));
  const nextLine = (what) => h.within(new Promise((resolve) => {
    const take = () => { if (lines.length) { notify = () => {}; resolve(lines.shift()); } };
    notify = take;
    take();
  }), h.timeoutMs, what);

  assert.equal(korvel.terminateStandaloneAUv1(UpdaterAction.Detect), false, 'no updater yet');
  const rundll32 = path.win32.join(process.env.SystemRoot || 'C:\\windows', 'system32', 'rundll32.exe');
  const probe = await h.start(rundll32, [`${path.win32.join(h.bin, 'zelGUIProbe.dll')},Entry`, pipeName], null);
  const ready = await nextLine('the probe is ready');
  const [word, pid, thread] = ready.split(' ');
  assert.equal(word, 'ready');
  assert.equal(Number(pid), probe.pid);

  assert.equal(korvel.terminateStandaloneAUv1(UpdaterAction.Detect), true);
  assert.equal(korvel.terminateStandaloneAUv1(3), false, 'no such action');
  assert.equal(korvel.terminateStandaloneAUv1(UpdaterAction.CloseWindows), true);
  assert.equal(h.win.PostThreadMessageA(Number(thread), 0x8001, 0, 0), 1);
  assert.match(await nextLine('the probe reports'), /^report unowned=1 owned=0 /);
  assert.equal(korvel.terminateStandaloneAUv1(UpdaterAction.Terminate), true);
  assert.equal(await h.exitOf(probe), 0);
  assert.equal(korvel.terminateStandaloneAUv1(UpdaterAction.Detect), false);
  server.close();
});
