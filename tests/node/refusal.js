'use strict';
// Run by the Linux Node.js in the installed app: require('korvel') throws an
// Error naming the supported targets on this system and on every other
// platform and architecture it is told it runs on, without loading koffi.
const assert = require('node:assert/strict');

const real = { platform: process.platform, arch: process.arch };
const systems = [[real.platform, real.arch], ['win32', 'arm'], ['darwin', 'arm64'],
  ['linux', 'ia32'], ['linux', 'arm64']];
let failures = 0;
for (const [platform, arch] of systems) {
  Object.defineProperty(process, 'platform', { value: platform, configurable: true, writable: true });
  Object.defineProperty(process, 'arch', { value: arch, configurable: true, writable: true });
  let thrown = null;
  try {
    require('korvel');
  } catch (error) {
    thrown = error;
  } finally {
    Object.defineProperty(process, 'platform', { value: real.platform, configurable: true, writable: true });
    Object.defineProperty(process, 'arch', { value: real.arch, configurable: true, writable: true });
  }
  try {
    assert.ok(thrown instanceof Error && !(thrown instanceof TypeError), 'an Error is thrown');
    assert.match(thrown.message, /Windows x86 \(ia32\), Windows x64 and Windows ARM64/);
    assert.ok(thrown.message.includes(`${platform} ${arch}`), thrown.message);
    assert.equal(Object.keys(require.cache).some((file) => /[\\/]koffi[\\/]/.test(file)), false,
      'koffi is not loaded');
    console.log(`ok: require('korvel') on ${platform} ${arch}: ${thrown.message.split(';')[0]}`);
  } catch (error) {
    failures += 1;
    console.log(`FAIL: require('korvel') on ${platform} ${arch}: ${error.message}`);
  }
}
process.exit(failures === 0 ? 0 : 1);
