// Builds the page into one folder, the way the program embeds it:
//   index.html                   referring to the two assets below
//   assets/index-<hash>.js       src/main.js and its modules bundled by esbuild
//   assets/index-<hash>.css      style.css
//   manifest.json                {"index": "/index.html", "script": "/assets/…", "style": "/assets/…"}
// <hash> is the first 8 hex digits of the SHA-256 of the file's bytes, so a
// change of a file changes its name. Runs offline; esbuild is Debian's binary.
//
//   node build.mjs --out DIR [--esbuild PATH] [--expect-script URL --expect-style URL]
//
// With --expect-*, the build fails when the names come out different (the
// build system fixed them when it was configured and must be configured again).

import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  if (i === -1) return fallback;
  const value = process.argv[i + 1];
  if (value === undefined) throw new Error(`${name} needs a value`);
  return value;
}

const out = path.resolve(option('--out', path.join(here, 'dist')));
const esbuild = option('--esbuild', 'esbuild');
const expectScript = option('--expect-script', null);
const expectStyle = option('--expect-style', null);

const hash8 = (bytes) => createHash('sha256').update(bytes).digest('hex').slice(0, 8);

const script = execFileSync(
  esbuild,
  [
    path.join(here, 'src', 'main.js'),
    '--bundle',
    '--format=esm',
    '--minify',
    '--target=es2020',
    '--charset=ascii',
    '--legal-comments=none',
    '--log-level=warning',
  ],
  { cwd: here, maxBuffer: 16 * 1024 * 1024 },
);
const style = fs.readFileSync(path.join(here, 'style.css'));

const scriptUrl = `/assets/index-${hash8(script)}.js`;
const styleUrl = `/assets/index-${hash8(style)}.css`;
if ((expectScript && expectScript !== scriptUrl) || (expectStyle && expectStyle !== styleUrl)) {
  console.error(
    `build.mjs: the page built as ${scriptUrl} and ${styleUrl}, not as configured ` +
      `(${expectScript}, ${expectStyle}); run cmake again`,
  );
  process.exit(1);
}

const source = fs.readFileSync(path.join(here, 'index.html'), 'utf8');
const html = source.replace('src="/src/main.js"', `src="${scriptUrl}"`).replace('href="/style.css"', `href="${styleUrl}"`);
if (!html.includes(scriptUrl) || !html.includes(styleUrl)) {
  console.error('build.mjs: index.html does not name /src/main.js and /style.css');
  process.exit(1);
}

// Write each file beside its final name and rename it, so an interrupted build
// never leaves a half file; old hashed assets go.
function writeAtomic(file, bytes) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  const tmp = `${file}.tmp`;
  fs.writeFileSync(tmp, bytes);
  fs.renameSync(tmp, file);
}

const assets = path.join(out, 'assets');
fs.mkdirSync(assets, { recursive: true });
for (const name of fs.readdirSync(assets)) {
  const url = `/assets/${name}`;
  if (url !== scriptUrl && url !== styleUrl) fs.rmSync(path.join(assets, name), { force: true });
}
writeAtomic(path.join(out, scriptUrl), script);
writeAtomic(path.join(out, styleUrl), style);
writeAtomic(path.join(out, 'index.html'), html);
writeAtomic(
  path.join(out, 'manifest.json'),
  `${JSON.stringify({ index: '/index.html', script: scriptUrl, style: styleUrl }, null, 2)}\n`,
);
console.log(`${out}: /index.html ${scriptUrl} ${styleUrl}`);
