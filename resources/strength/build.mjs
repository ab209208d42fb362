// Writes the strength script that the client runs in Qt's script engine: our prelude, the
// zxcvbn-ts packages lowered to ES2016, and our wrapper. Usage: node build.mjs <output.js>
import { build } from 'esbuild';
import { readFileSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const here = (name) => fileURLToPath(new URL(name, import.meta.url));
const output = process.argv[2];
if (!output) {
  console.error('usage: node build.mjs <output.js>');
  process.exit(2);
}

const bundle = await build({
  entryPoints: [here('entry.js')],
  // Paths in the bundle's comments are relative to this folder, whatever the caller's.
  absWorkingDir: here('.'),
  bundle: true,
  // As a module the bundle keeps its declarations at the top level, where they become
  // globals of the script. Inside an IIFE, Qt's compiler logs a warning for every one that
  // a function uses above its declaration.
  format: 'esm',
  target: 'es2016',
  charset: 'utf8',
  write: false,
  logLevel: 'warning',
});

let code = bundle.outputFiles[0].text;

// esbuild lowers object spread to helpers that define each property one by one, as the
// language does; in Qt's engine that was the largest cost of the l33t matcher after its
// duplicate check. The library only spreads plain data objects into fresh ones, where
// Object.assign makes the same objects, four times faster there.
const spreadHelpers = [
  [/^var __spreadValues = \(a, b\) => \{\n(?: {2}.*\n)+\};\n/m, 'var __spreadValues = (a, b) => Object.assign(a, b);\n'],
  [/^var __spreadProps = \(a, b\) => __defProps\(a, __getOwnPropDescs\(b\)\);\n/m, 'var __spreadProps = (a, b) => Object.assign(a, b);\n'],
];
for (const [helper, replacement] of spreadHelpers) {
  if ((code.match(new RegExp(helper.source, 'gm')) || []).length !== 1) {
    console.error(`build.mjs: esbuild's helper ${helper} is not in the bundle once`);
    process.exit(1);
  }
  code = code.replace(helper, replacement);
}

// The engine evaluates a script, not a module: drop the one export, leaving zxcvbnts global.
const exportStatement = /\nexport \{\n {2}zxcvbnts\n\};\n$/;
if (!exportStatement.test(code)) {
  console.error('build.mjs: the bundle does not end with the expected export of zxcvbnts');
  process.exit(1);
}

const parts = [readFileSync(here('prelude.js'), 'utf8'), code.replace(exportStatement, '\n'), readFileSync(here('wrapper.js'), 'utf8')];
writeFileSync(output, parts.join('\n'));
