'use strict';
// The korvel package as an app installs it, under Node.js for Windows: real
// processes, a loaded module, a window host, the waiting Promise, and what
// the package refuses.
const assert = require('node:assert/strict');
const path = require('node:path');
const h = require('./helpers');

const { test } = h;

// Before the real load: another architecture is refused at require() with an
// Error that names the targets.
let refusal = null;
{
  const real = process.arch;
  Object.defineProperty(process, 'arch', { value: 'arm', configurable: true, writable: true });
  try {
    require('korvel');
  } catch (error) {
    refusal = error;
  } finally {
    Object.defineProperty(process, 'arch', { value: real, configurable: true, writable: true });
  }
}
test('require() on arm throws an Error naming the supported targets', () => {
  assert.ok(refusal instanceof Error, 'require() threw');
  assert.match(refusal.message, /Windows x86 \(ia32\), Windows x64 and Windows ARM64/);
  assert.match(refusal.message, /win32 arm\./);
});

const korvel = require('korvel');
const { ModuleSearchMode, UpdaterAction } = korvel;

test('loads the DLL of its own architecture from the installed package', () => {
  assert.equal(process.arch, h.arch === 'x64' ? 'x64' : 'ia32');
  assert.equal(path.win32.basename(path.win32.dirname(korvel.dllPath)), h.arch);
  assert.match(korvel.dllPath, /node_modules[\\/]korvel[\\/]x(86|64)[\\/]Korvel\.dll$/);
  assert.equal(korvel.ansiCodePage, 1252);
});

const sleeperName = `kvnode-${h.tag}-sleeper.exe`;

test('testForProcess and terminateProcess on a running process', async () => {
  const sleeper = await h.start(h.copyOf('kv_sleeper.exe', sleeperName));
  assert.equal(korvel.testForProcess(sleeperName), true);
  assert.equal(korvel.testForProcess(sleeperName.toUpperCase()), true, 'A-Z fold');
  assert.equal(korvel.testForProcess(sleeperName.replace(/\.exe$/, '')), false, 'whole names only');
  assert.equal(korvel.testForProcess(path.win32.join(h.work, sleeperName)), false, 'no paths');
  korvel.terminateProcess(sleeperName);
  assert.equal(await h.exitOf(sleeper), 0, 'terminated with exit code 0');
  assert.equal(korvel.testForProcess(sleeperName), false);
});

test('list mode: the empty name means every name of the process list', async () => {
  const name = `kvnode-${h.tag}-listed.exe`;
  const sleeper = await h.start(h.copyOf('kv_sleeper.exe', name));
  korvel.clearAllLists();
  assert.equal(korvel.testForProcess(''), false, 'an empty list matches nothing');
  korvel.addToProcessList(`kvnode-${h.tag}-absent.exe`);
  korvel.addToProcessList(name);
  assert.equal(korvel.testForProcess(''), true);
  korvel.clearProcessList();
  assert.equal(korvel.testForProcess(''), false);
  korvel.addToProcessList(name);
  korvel.terminateProcess('');
  assert.equal(await h.exitOf(sleeper), 0);
  korvel.clearAllLists();
});

test('names reach the DLL in the ANSI code page', async () => {
  const accented = `kvnode-${h.tag}-café.exe`;
  const plainA = `kvnode-${h.tag}-A.exe`;
  const sleepers = [await h.start(h.copyOf('kv_sleeper.exe', accented)),
    await h.start(h.copyOf('kv_sleeper.exe', plainA))];
  assert.equal(korvel.testForProcess(accented), true, 'é as cp1252 0xE9 matches the process');
  assert.equal(korvel.testForProcess(`kvnode-${h.tag}-cafe.exe`), false);
  assert.equal(korvel.testForProcess(accented.toUpperCase()), false, 'É is not é: only A-Z fold');
  assert.equal(korvel.testForProcess(plainA), true);
  // U+0100 has the best fit "A" in cp1252; it must not name the process "A".
  assert.throws(() => korvel.testForProcess(`kvnode-${h.tag}-\u0100.exe`),
    (error) => error instanceof TypeError && /exeName/.test(error.message));
  korvel.terminateProcess(accented);
  korvel.terminateProcess(plainA);
  for (const sleeper of sleepers) assert.equal(await h.exitOf(sleeper), 0);
});

test('names, flags and numbers of the wrong kind are refused with a TypeError', async () => {
  const calls = [
    ['exeName', (x) => korvel.testForProcess(x)],
    ['exeName', (x) => korvel.terminateProcess(x)],
    ['exeName', (x) => korvel.addToProcessList(x)],
    ['className', (x) => korvel.addToWindowFilterList(x, '', false)],
    ['windowTitle', (x) => korvel.addToWindowFilterList('', x, false)],
    ['className', (x) => korvel.closeTopLevelWindows(x, '', false)],
    ['windowTitle', (x) => korvel.closeTopLevelWindows('', x, false)],
    ['moduleName', (x) => korvel.terminateProcessesByModule(x, ModuleSearchMode.Detect)],
  ];
  const badNames = ['日本.exe', 'a\uD800.exe', 'app.exe\0x', 42, null, undefined, Buffer.from('a.exe')];
  korvel.clearAllLists();
  for (const [argument, call] of calls) {
    for (const value of badNames) {
      assert.throws(() => call(value),
        (error) => error instanceof TypeError && error.message.includes(argument),
        `${argument} = ${String(value)}`);
    }
  }
  for (const value of badNames) {
    await assert.rejects(korvel.addScrollingDotsWhileProcessActive(value, null, 0, ''),
      (error) => error instanceof TypeError && /exeName/.test(error.message));
  }
  assert.equal(korvel.testForProcess(''), false, 'no refused name reached the list');

  for (const value of [1, 0, 'true', undefined, null]) {
    assert.throws(() => korvel.closeTopLevelWindows('a', 'b', value), TypeError);
    assert.throws(() => korvel.addToWindowFilterList('a', 'b', value), /includeOwned/);
  }
  for (const value of ['0', 1.5, NaN, undefined, null, 0n]) {
    assert.throws(() => korvel.terminateProcessesByModule('a.dll', value),
      (error) => error instanceof TypeError && /mode/.test(error.message));
    assert.throws(() => korvel.terminateStandaloneAUv1(value),
      (error) => error instanceof TypeError && /action/.test(error.message));
  }
  assert.throws(() => korvel.terminateStandaloneAUv1(2 ** 33), RangeError);
  // Within 32 bits the DLL's own rules answer: no such mode or action.
  assert.equal(korvel.terminateProcessesByModule('kernel32.dll', 2), false);
  assert.equal(korvel.terminateProcessesByModule('kernel32.dll', -1), false);
  assert.equal(korvel.terminateStandaloneAUv1(3), false);
  assert.equal(korvel.terminateProcessesByModule('', ModuleSearchMode.Detect), false);

  const dialogs = [[42, TypeError], [Buffer.alloc(3), TypeError], [undefined, TypeError],
    [1n << 64n, RangeError], [{}, TypeError]];
  for (const [dialog, kind] of dialogs) {
    await assert.rejects(korvel.addScrollingDotsWhileProcessActive('a.exe', dialog, 0, ''),
      (error) => error instanceof kind && /dialog/.test(error.message));
  }
  await assert.rejects(korvel.addScrollingDotsWhileProcessActive('a.exe', null, 1.5, ''),
    (error) => error instanceof TypeError && /controlId/.test(error.message));
  await assert.rejects(korvel.addScrollingDotsWhileProcessActive('a.exe', null, 0, 7),
    (error) => error instanceof TypeError && /baseText/.test(error.message));
});

test('terminateProcessesByModule finds and ends the process that loaded a module', async () => {
  const moduleName = `kvnode-${h.tag}-probe.dll`;
  const modulePath = h.copyOf('kv_probe.dll', moduleName);
  const loader = await h.start(h.copyOf('kv_module_loader.exe', `kvnode-${h.tag}-loader.exe`),
    [modulePath]);
  assert.equal(korvel.terminateProcessesByModule(moduleName, ModuleSearchMode.Detect), true);
  assert.equal(korvel.terminateProcessesByModule(moduleName.toUpperCase(), 0), true);
  assert.equal(korvel.terminateProcessesByModule(`kvnode-${h.tag}-probe`, 0), false);
  assert.equal(loader.exitCode, null, 'Detect leaves it running');
  // Terminate reports nothing: false, however many processes it ended.
  assert.equal(korvel.terminateProcessesByModule(moduleName, ModuleSearchMode.Terminate), false);
  assert.equal(await h.exitOf(loader), 0);
  assert.equal(korvel.terminateProcessesByModule(moduleName, ModuleSearchMode.Detect), false);
});

test('closeTopLevelWindows asks the windows of a class and title to close', async () => {
  const host = await h.start(path.win32.join(h.bin, 'kv_window_host.exe'), [h.tag]);
  const thread = Number(host.readyLine.split(' ')[1]);
  let round = 0;
  // WM_CLOSE counts per window: plain, twin, owned, untitled, long, case
  // lower, case upper, A umlaut, a umlaut (tests/shared/helpers/kv_window_host.h).
  const closes = async () => {
    round += 1;
    assert.equal(h.win.PostThreadMessageA(thread, 0x8001, round, 0), 1);
    const line = await host.nextLine('the window host reports');
    const [word, seen, ...counts] = line.split(' ');
    assert.equal(`${word} ${seen}`, `counts ${round}`);
    return counts.map(Number);
  };
  const t = h.tag;
  const cases = [
    [() => korvel.closeTopLevelWindows(`KvWinPlain-${t}`, `Korvel plain ${t}`, false), [1, 0, 0, 0, 0, 0, 0, 0, 0]],
    [() => korvel.closeTopLevelWindows('', `Korvel plain ${t}`, false), [1, 1, 0, 0, 0, 0, 0, 0, 0]],
    [() => korvel.closeTopLevelWindows(`KvWinOwned-${t}`, `Korvel owned ${t}`, false), [0, 0, 0, 0, 0, 0, 0, 0, 0]],
    [() => korvel.closeTopLevelWindows(`KvWinOwned-${t}`, `Korvel owned ${t}`, true), [0, 0, 1, 0, 0, 0, 0, 0, 0]],
    [() => korvel.closeTopLevelWindows(`kvwincase-${t}`, `korvel case ${t}`, false), [0, 0, 0, 0, 0, 1, 1, 0, 0]],
    [() => korvel.closeTopLevelWindows(`KvWinUmlaut-${t}`, `Korvel Ä ${t}`, false), [0, 0, 0, 0, 0, 0, 0, 1, 0]],
    [() => korvel.closeTopLevelWindows(`KvWinUntitled-${t}`, '', false), [0, 0, 0, 1, 0, 0, 0, 0, 0]],
    [() => {
      korvel.addToWindowFilterList(`KvWinPlain-${t}`, '', false);
      korvel.addToWindowFilterList('', `Korvel owned ${t}`, true);
      korvel.closeTopLevelWindows('', '', false);
    }, [1, 0, 1, 0, 0, 0, 0, 0, 0]],
    [() => {
      korvel.clearWindowFilterList();
      korvel.closeTopLevelWindows('', '', false);
    }, [0, 0, 0, 0, 0, 0, 0, 0, 0]],
  ];
  for (const [act, expected] of cases) {
    act();
    assert.deepEqual(await closes(), expected, act.toString());
  }
  h.win.PostThreadMessageA(thread, 0x8002, 0, 0);
  assert.equal(await h.exitOf(host), 0);
});

test('the waiting Promise with a null dialog: the event loop runs, other calls are refused', async () => {
  let ticks = 0;
  const timer = setInterval(() => { ticks += 1; }, 10);
  const began = Date.now();
  const waiting = korvel.addScrollingDotsWhileProcessActive(`kvnode-${h.tag}-never.exe`, null, 0, 'x');
  assert.throws(() => korvel.testForProcess(sleeperName),
    (error) => !(error instanceof TypeError) && /refused while addScrollingDotsWhileProcessActive/.test(error.message) &&
      /lock/.test(error.message));
  for (const call of [() => korvel.clearAllLists(), () => korvel.addToProcessList('a.exe'),
    () => korvel.terminateStandaloneAUv1(0), () => korvel.closeTopLevelWindows('a', 'b', false)]) {
    assert.throws(call, /refused while/);
  }
  await assert.rejects(korvel.addScrollingDotsWhileProcessActive('a.exe', null, 0, 'x'), /refused while/);
  await h.within(waiting, h.timeoutMs, 'the wait');
  clearInterval(timer);
  const elapsed = Date.now() - began;
  assert.ok(elapsed >= 240, `one tick of 250 ms at least (${elapsed} ms)`);
  assert.ok(ticks >= 5, `the event loop ran during the wait (${ticks} timer ticks in ${elapsed} ms)`);
  assert.equal(korvel.testForProcess(sleeperName), false, 'calls work again once it settled');
});

test('the waiting Promise animates a control of a window given as a Buffer', async () => {
  const name = `kvnode-${h.tag}-waited.exe`;
  const sleeper = await h.start(h.copyOf('kv_sleeper.exe', name));
  const dialog = BigInt(h.win.CreateWindowExW(0, 'STATIC', `kvnode ${h.tag}`, 0x00C00000, 0, 0, 300, 100, 0, 0, 0, 0));
  const controlId = 1001;
  const control = BigInt(h.win.CreateWindowExW(0, 'STATIC', '', 0x50000000, 0, 0, 280, 20, dialog, controlId, 0, 0));
  assert.ok(dialog !== 0n && control !== 0n, 'the window and its control exist');
  const handle = Buffer.alloc(h.arch === 'x64' ? 8 : 4);  // as getNativeWindowHandle() gives it
  if (handle.length === 8) handle.writeBigUInt64LE(dialog); else handle.writeUInt32LE(Number(dialog));

  const texts = [h.windowText(control)];
  let ticks = 0;
  // The control belongs to this thread: its messages run here, between
  // other work of the event loop, as Electron's main thread would run them.
  const pump = setInterval(() => {
    ticks += 1;
    h.pumpMessages();
    const text = h.windowText(control);
    if (texts[texts.length - 1] !== text) texts.push(text);
  }, 15);
  let settled = false;
  const waiting = korvel.addScrollingDotsWhileProcessActive(name, handle, controlId, 'Waiting ☕')
    .finally(() => { settled = true; });
  const seen = (text) => h.within((async () => {
    while (!texts.includes(text)) await new Promise((resolve) => setTimeout(resolve, 20));
  })(), h.timeoutMs, `the text "${text}"`);
  await seen('Waiting ☕.');
  await seen('Waiting ☕..');
  assert.equal(settled, false, 'still waiting while the process runs');
  assert.throws(() => korvel.terminateProcess(name), /refused while/);
  sleeper.kill();
  await h.exitOf(sleeper);
  await h.within(waiting, h.timeoutMs, 'the wait after the process ended');
  clearInterval(pump);
  h.win.DestroyWindow(dialog);
  assert.deepEqual(texts.slice(0, 3), ['', 'Waiting ☕.', 'Waiting ☕..']);
  assert.ok(ticks >= 40, `the event loop ran during the wait (${ticks} ticks)`);
});

test('packed by Electron, it loads its DLL from app.asar.unpacked', () => {
  // Electron's layout: the package's scripts in resources\app.asar, its
  // DLLs unpacked (asarUnpack) into resources\app.asar.unpacked beside it.
  const fs = require('node:fs');
  const installed = path.dirname(require.resolve('korvel/package.json'));
  const packed = path.join(__dirname, 'resources', 'app.asar', 'node_modules', 'korvel');
  const unpacked = path.join(__dirname, 'resources', 'app.asar.unpacked', 'node_modules', 'korvel');
  fs.mkdirSync(packed, { recursive: true });
  for (const file of ['index.js', 'close-programs.js', 'package.json']) {
    fs.copyFileSync(path.join(installed, file), path.join(packed, file));
  }
  fs.mkdirSync(path.join(unpacked, h.arch), { recursive: true });
  fs.copyFileSync(korvel.dllPath, path.join(unpacked, h.arch, 'Korvel.dll'));
  const fromAsar = require(packed);
  assert.equal(fromAsar.dllPath.toLowerCase(), path.join(unpacked, h.arch, 'Korvel.dll').toLowerCase());
  assert.equal(fromAsar.testForProcess(`kvnode-${h.tag}-absent.exe`), false);
});
