// Tauri's NSIS template, as its bundler lays it out, without the bundler:
//
//   node template.js extract NODE_FILE OUT_DIR
//   node template.js render OUT_DIR DATA_JSON
//
// extract cuts installer.nsi, its includes and English.nsh out of the
// .node binary of @tauri-apps/cli-linux-x64-gnu (the bundler embeds them as
// plain text, each after its file name) and checks each against
// template.sha256. render renders installer.nsi with handlebars, the
// bundler's three helpers and its escape function, and writes every file
// with the UTF-8 byte order mark the bundler writes.
'use strict';
const fs = require('fs');
const path = require('path');
const crypto = require('crypto');

// name in the output, where it begins (the bundler's own file name comes
// first and is left out), what follows it.
const files = [
  ['installer.nsi', 'installer.nsiTarget {{installer_target}}', 'installer.nsi'.length,
   'Failed to setup handlebar template'],
  ['FileAssociation.nsh', 'FileAssociation.nsh; from https', 'FileAssociation.nsh'.length, 'console.nsh;'],
  ['console.nsh', 'console.nsh; Writes a message', 'console.nsh'.length, 'context.nsh;'],
  ['context.nsh', 'context.nsh; Change shell', 'context.nsh'.length, 'dpi.nsh;'],
  ['dpi.nsh', 'dpi.nsh; DPI helpers.', 'dpi.nsh'.length, 'pagespages/reinstall.nsh;'],
  ['pages/reinstall.nsh', 'pages/reinstall.nsh; Custom page', 'pages/reinstall.nsh'.length,
   'pages/uninstall-confirm.nsh;'],
  ['pages/uninstall-confirm.nsh', 'pages/uninstall-confirm.nsh; Functions used',
   'pages/uninstall-confirm.nsh'.length, 'process.nsh;'],
  ['process.nsh', 'process.nsh; Checks whether', 'process.nsh'.length, 'shell.nsh;'],
  ['shell.nsh', 'shell.nsh; Windows shell helpers', 'shell.nsh'.length, 'shortcuts.nsh;'],
  ['shortcuts.nsh', 'shortcuts.nsh; Functions to create', 'shortcuts.nsh'.length, 'utils.nsh;'],
  ['utils.nsh', 'utils.nsh; Only kept', 'utils.nsh'.length, 'webview2.nsh;'],
  ['webview2.nsh', 'webview2.nsh; Installs or updates', 'webview2.nsh'.length, 'Signing NSIS plugins'],
  ['English.nsh', 'LangString addOrReinstall ${LANG_ENGLISH}', 0,
   'LangString addOrReinstall ${LANG_DUTCH}'],
];

function fail(message) {
  console.error(`template.js: ${message}`);
  process.exit(1);
}

function extract(nodeFile, outDir) {
  const binary = fs.readFileSync(nodeFile);
  const pins = new Map(fs.readFileSync(path.join(__dirname, 'template.sha256'), 'utf8')
    .split('\n').filter((line) => line.trim() && !line.startsWith('#'))
    .map((line) => { const [hash, name] = line.trim().split(/\s+/); return [name, hash]; }));
  for (const [name, begin, skip, next] of files) {
    const at = binary.indexOf(begin);
    if (at < 0 || binary.indexOf(begin, at + 1) >= 0) fail(`${name}: "${begin}" is not in the binary exactly once`);
    const end = binary.indexOf(next, at + begin.length);
    if (end < 0) fail(`${name}: "${next}" does not follow it`);
    const text = binary.subarray(at + skip, end);
    const hash = crypto.createHash('sha256').update(text).digest('hex');
    if (pins.get(name) !== hash) fail(`${name}: sha256 ${hash}, pinned ${pins.get(name) || 'nothing'}`);
    const out = path.join(outDir, 'template', name);
    fs.mkdirSync(path.dirname(out), { recursive: true });
    fs.writeFileSync(out, text);
  }
}

// The bundler's escape function: NSIS string escapes for what a value holds.
// A value that is not there renders empty, as in the bundler.
function escape(value) {
  if (value === undefined || value === null) return '';
  let out = '';
  for (const c of String(value)) {
    out += { '"': '$\\"', $: '$$', '`': '$\\`', '\n': '$\\n', '\t': '$\\t', '\r': '$\\r' }[c] ?? c;
  }
  return out;
}

function render(outDir, dataFile) {
  const handlebars = require(process.env.KORVEL_HANDLEBARS || 'handlebars');
  const hb = handlebars.create();
  hb.Utils.escapeExpression = escape;
  hb.registerHelper('or', (a, b) => (String(a ?? '') === '' ? b : a));
  hb.registerHelper('association-description', (description, ext) =>
    (String(description ?? '') === '' ? `${String(ext).toUpperCase()} File` : description));
  hb.registerHelper('no-escape', (value) => new hb.SafeString(String(value)));
  const data = JSON.parse(fs.readFileSync(dataFile, 'utf8'));
  const bom = Buffer.from([0xef, 0xbb, 0xbf]);
  for (const [name] of files) {
    let text = fs.readFileSync(path.join(outDir, 'template', name));
    if (name === 'installer.nsi') {
      text = Buffer.from(hb.compile(text.toString('utf8'), { strict: false })(data), 'utf8');
    }
    const out = path.join(outDir, name);
    fs.mkdirSync(path.dirname(out), { recursive: true });
    fs.writeFileSync(out, Buffer.concat([bom, text]));
  }
}

const [command, ...args] = process.argv.slice(2);
if (command === 'extract' && args.length === 2) extract(...args);
else if (command === 'render' && args.length === 2) render(...args);
else fail('usage: template.js extract NODE_FILE OUT_DIR | render OUT_DIR DATA_JSON');
