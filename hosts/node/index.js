'use strict';
// Korvel.dll for Node.js and Electron on Windows, called through koffi.
// Each function turns JavaScript values into what the DLL takes (names in the
// system's ANSI code page, 32-bit integers, a pointer-sized window handle) and
// its 1 or 0 into a boolean. What the calls do is the DLL's own behaviour.
// closePrograms (close-programs.js) is the close-wait-end flow over them.

const path = require('path');

const SUPPORTED_TARGETS = 'Windows x86 (ia32), Windows x64 and Windows ARM64';

// The folder of the DLL that a process of this architecture can load. Refused
// before koffi is loaded, so an unsupported system gets an Error, never a crash.
function dllFolderFor(platform, arch) {
  if (platform !== 'win32') return null;
  if (arch === 'ia32') return 'x86';
  if (arch === 'x64') return 'x64';
  if (arch === 'arm64') return 'arm64';
  return null;
}

const archFolder = dllFolderFor(process.platform, process.arch);
if (archFolder === null) {
  throw new Error(
    `korvel: Korvel.dll runs on ${SUPPORTED_TARGETS} only; this is ${process.platform} ` +
      `${process.arch}. Load the package only in a Windows build of your app, where ` +
      'process.platform is "win32" and process.arch is "ia32", "x64" or "arm64".');
}

const koffi = require('koffi');

const { Outcome, makeClosePrograms } = require('./close-programs');

// Electron packs the app into app.asar, from which Windows cannot load a DLL.
// Packaged with asarUnpack, the DLLs sit in app.asar.unpacked beside it.
const dllPath = path.join(
  __dirname.replace(/\.asar([\\/]|$)/, '.asar.unpacked$1'), archFolder, 'Korvel.dll');

const kernel32 = koffi.load('kernel32.dll');

// Names go as NUL-terminated bytes in the ANSI code page (Buffers), never as
// koffi's UTF-8 strings; the waiting text goes as UTF-16. Throws when the
// file cannot be loaded (missing, not a DLL, the other architecture's) or
// lacks an export.
function loadDll(file) {
  const korvelDll = koffi.load(file);
  return {
    addScrollingDotsWhileProcessActive: korvelDll.func(
      'void __cdecl KV_AddScrollingDotsWhileProcessActive(const uint8_t *exeName, uintptr_t dialog, ' +
        'int controlId, const char16_t *baseText)'),
    addToProcessList: korvelDll.func('void __cdecl KV_AddToProcessList(const uint8_t *exeName)'),
    addToWindowFilterList: korvelDll.func(
      'void __cdecl KV_AddToWindowFilterList(const uint8_t *className, const uint8_t *windowTitle, ' +
        'int includeOwned)'),
    clearAllLists: korvelDll.func('void __cdecl KV_ClearAllLists()'),
    clearProcessList: korvelDll.func('void __cdecl KV_ClearProcessList()'),
    clearWindowFilterList: korvelDll.func('void __cdecl KV_ClearWindowFilterList()'),
    closeTopLevelWindows: korvelDll.func(
      'void __cdecl KV_CloseTopLevelWindows(const uint8_t *className, const uint8_t *windowTitle, ' +
        'int includeOwned)'),
    terminateProcess: korvelDll.func('void __cdecl KV_TerminateProcess(const uint8_t *exeName)'),
    terminateProcessesByModule: korvelDll.func(
      'int __cdecl KV_TerminateProcessesByModule(const uint8_t *moduleName, int mode)'),
    terminateStandaloneAUv1: korvelDll.func('int __cdecl KV_TerminateStandaloneAUv1(int action)'),
    testForProcess: korvelDll.func('int __cdecl KV_TestForProcess(const uint8_t *exeName)'),
  };
}

const GetACP = kernel32.func('uint32_t __stdcall GetACP()');
const WideCharToMultiByte = kernel32.func(
  'int __stdcall WideCharToMultiByte(uint32_t codePage, uint32_t flags, const char16_t *wide, ' +
    'int wideLength, _Out_ uint8_t *bytes, int byteLength, const char *defaultChar, ' +
    '_Out_ int *usedDefaultChar)');

const CP_ACP = 0;
const CP_UTF8 = 65001;
const WC_NO_BEST_FIT_CHARS = 0x400;
const WC_ERR_INVALID_CHARS = 0x80;
const ansiCodePage = GetACP();

function describe(value) {
  if (value === null) return 'null';
  if (Buffer.isBuffer(value)) return 'a Buffer';
  return typeof value === 'object' ? 'an object' : `a ${typeof value}`;
}

// A name in the ANSI code page, NUL-terminated. A character the code page
// lacks would become '?' (or a look-alike letter) and name another program,
// so it is refused; so is a NUL inside the name, which would end it early.
function ansiName(value, argument, fn) {
  if (typeof value !== 'string') {
    throw new TypeError(`korvel.${fn}: ${argument} must be a string, not ${describe(value)}`);
  }
  if (value.includes('\0')) {
    throw new TypeError(`korvel.${fn}: ${argument} contains a NUL character, which would end ` +
      'the name there');
  }
  if (value.length === 0) return Buffer.alloc(1);
  // At most 3 bytes per UTF-16 unit in any ANSI code page, UTF-8 included;
  // the byte after the converted ones stays 0.
  const bytes = Buffer.alloc(value.length * 3 + 1);
  const used = [0];
  // A UTF-8 code page takes neither flag nor the "used default" answer; it
  // fails on what it cannot encode instead (a lone surrogate).
  const utf8 = ansiCodePage === CP_UTF8;
  const length = WideCharToMultiByte(CP_ACP, utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS,
    value, value.length, bytes, bytes.length - 1, null, utf8 ? null : used);
  if (length <= 0 || used[0] !== 0) {
    throw new TypeError(`korvel.${fn}: ${argument} ${JSON.stringify(value)} cannot be written in ` +
      `this system's ANSI code page (${ansiCodePage}), in which Korvel.dll compares names`);
  }
  return bytes.subarray(0, length + 1);
}

function int32(value, argument, fn) {
  if (typeof value !== 'number' || !Number.isInteger(value)) {
    throw new TypeError(`korvel.${fn}: ${argument} must be an integer, not ${describe(value)}` +
      (typeof value === 'number' ? ` (${value})` : ''));
  }
  if (value < -0x80000000 || value > 0xFFFFFFFF) {
    throw new RangeError(`korvel.${fn}: ${argument} ${value} does not fit in 32 bits`);
  }
  return value | 0;
}

function flag(value, argument, fn) {
  if (typeof value !== 'boolean') {
    throw new TypeError(`korvel.${fn}: ${argument} must be a boolean, not ${describe(value)}`);
  }
  return value ? 1 : 0;
}

const pointerBytes = archFolder === 'x86' ? 4 : 8;
const pointerBits = BigInt(pointerBytes * 8);

// A window handle: a Buffer as Electron's getNativeWindowHandle() returns it
// (the handle's bytes, little-endian, pointer-sized), a bigint, or null.
function windowHandle(value, argument, fn) {
  if (value === null) return 0n;
  if (typeof value === 'bigint') {
    if (value < -(1n << (pointerBits - 1n)) || value >= (1n << pointerBits)) {
      throw new RangeError(`korvel.${fn}: ${argument} ${value} does not fit in a ` +
        `${pointerBits}-bit window handle`);
    }
    return BigInt.asUintN(Number(pointerBits), value);
  }
  if (Buffer.isBuffer(value)) {
    if (value.length !== pointerBytes) {
      throw new TypeError(`korvel.${fn}: ${argument} is a Buffer of ${value.length} bytes; a ` +
        `window handle in this ${pointerBits}-bit process takes ${pointerBytes}`);
    }
    return pointerBytes === 8 ? value.readBigUInt64LE(0) : BigInt(value.readUInt32LE(0));
  }
  throw new TypeError(`korvel.${fn}: ${argument} must be a Buffer (getNativeWindowHandle()), ` +
    `a bigint or null, not ${describe(value)}`);
}

// Korvel.dll's two lists have no lock. While the waiting call runs on koffi's
// worker thread, a call from this thread could change them under it.
let waiting = false;

function refuseWhileWaiting(fn) {
  if (waiting) {
    throw new Error(`korvel.${fn}: refused while addScrollingDotsWhileProcessActive is waiting. ` +
      "That call runs on another thread and Korvel.dll's lists have no lock, so no other call " +
      'but closePrograms may run until its Promise settles.');
  }
}

const ModuleSearchMode = Object.freeze({ Detect: 0, Terminate: 1 });
const UpdaterAction = Object.freeze({ Detect: 0, CloseWindows: 1, Terminate: 2 });

// The functions over one loaded DLL. With `dll` null (it could not be
// loaded), every call throws `loadError` and closePrograms gives 'error'.
function apiFor(file, dll, loadError) {
  function enter(fn) {
    refuseWhileWaiting(fn);
    if (dll === null) throw loadError;
  }

  function testForProcess(exeName) {
    enter('testForProcess');
    return dll.testForProcess(ansiName(exeName, 'exeName', 'testForProcess')) === 1;
  }

  function terminateProcess(exeName) {
    enter('terminateProcess');
    dll.terminateProcess(ansiName(exeName, 'exeName', 'terminateProcess'));
  }

  function addToProcessList(exeName) {
    enter('addToProcessList');
    dll.addToProcessList(ansiName(exeName, 'exeName', 'addToProcessList'));
  }

  function clearProcessList() {
    enter('clearProcessList');
    dll.clearProcessList();
  }

  function clearWindowFilterList() {
    enter('clearWindowFilterList');
    dll.clearWindowFilterList();
  }

  function clearAllLists() {
    enter('clearAllLists');
    dll.clearAllLists();
  }

  function addToWindowFilterList(className, windowTitle, includeOwned) {
    const fn = 'addToWindowFilterList';
    enter(fn);
    dll.addToWindowFilterList(ansiName(className, 'className', fn),
      ansiName(windowTitle, 'windowTitle', fn), flag(includeOwned, 'includeOwned', fn));
  }

  function closeTopLevelWindows(className, windowTitle, includeOwned) {
    const fn = 'closeTopLevelWindows';
    enter(fn);
    dll.closeTopLevelWindows(ansiName(className, 'className', fn),
      ansiName(windowTitle, 'windowTitle', fn), flag(includeOwned, 'includeOwned', fn));
  }

  function terminateProcessesByModule(moduleName, mode) {
    const fn = 'terminateProcessesByModule';
    enter(fn);
    return dll.terminateProcessesByModule(ansiName(moduleName, 'moduleName', fn),
      int32(mode, 'mode', fn)) === 1;
  }

  function terminateStandaloneAUv1(action) {
    const fn = 'terminateStandaloneAUv1';
    enter(fn);
    return dll.terminateStandaloneAUv1(int32(action, 'action', fn)) === 1;
  }

  // The DLL's call blocks for the whole wait, so it runs on koffi's worker
  // thread and the event loop goes on. Refusals reject the Promise.
  function addScrollingDotsWhileProcessActive(exeName, dialog, controlId, baseText) {
    const fn = 'addScrollingDotsWhileProcessActive';
    return new Promise((resolve, reject) => {
      enter(fn);
      const name = ansiName(exeName, 'exeName', fn);
      const handle = windowHandle(dialog, 'dialog', fn);
      const id = int32(controlId, 'controlId', fn);
      if (typeof baseText !== 'string') {
        throw new TypeError(`korvel.${fn}: baseText must be a string, not ${describe(baseText)}`);
      }
      waiting = true;
      try {
        // `name` stays referenced by this closure until the call has ended.
        dll.addScrollingDotsWhileProcessActive.async(name, handle, id, baseText, (error) => {
          waiting = false;
          if (error) reject(error);
          else resolve();
        });
      } catch (error) {
        waiting = false;
        throw error;
      }
    });
  }

  return Object.freeze({
    testForProcess,
    terminateProcess,
    addToProcessList,
    clearProcessList,
    clearWindowFilterList,
    clearAllLists,
    addToWindowFilterList,
    closeTopLevelWindows,
    terminateProcessesByModule,
    terminateStandaloneAUv1,
    addScrollingDotsWhileProcessActive,
    closePrograms: makeClosePrograms(dll, { ansiName, flag }, () => waiting),
    dllPath: file,
    loadError,
  });
}

// The API over the Korvel.dll at `file`, for an app that ships the DLL
// elsewhere. A file that cannot be loaded does not throw here: the API's
// loadError says why, its calls throw it and closePrograms resolves 'error'.
function load(file) {
  if (typeof file !== 'string' || file === '') {
    throw new TypeError(`korvel.load: the DLL's path must be a non-empty string, not ${describe(file)}`);
  }
  const resolved = path.resolve(file);
  try {
    return apiFor(resolved, loadDll(resolved), null);
  } catch (error) {
    return apiFor(resolved, null, new Error(`korvel: cannot load ${resolved}: ${error.message}`,
      { cause: error }));
  }
}

const packaged = load(dllPath);
if (packaged.loadError) throw packaged.loadError;

module.exports = {
  ...packaged,
  load,
  Outcome,
  ModuleSearchMode,
  UpdaterAction,
  ansiCodePage,
};
