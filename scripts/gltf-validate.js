#!/usr/bin/env node
// Runs the Khronos glTF validator over every .glb and .gltf under the folders given and prints one
// line per model with its counts, then every error (and, with --warnings, every warning). Exits 1
// when any model has an error or cannot be read, 2 when the validator package is missing.
// The package is found through NODE_PATH (scripts/test installs it into a cache folder).
"use strict";
const fs = require("fs");
const path = require("path");

let validator;
try {
  validator = require("gltf-validator");
} catch (e) {
  console.error("gltf-validate: the npm package gltf-validator is missing (scripts/test installs it)");
  process.exit(2);
}

const args = process.argv.slice(2);
const showWarnings = args.includes("--warnings");
const roots = args.filter((a) => !a.startsWith("--"));
if (roots.length === 0) {
  console.error("usage: gltf-validate.js [--warnings] FOLDER...");
  process.exit(2);
}

function models(dir, out) {
  for (const entry of fs.readdirSync(dir, { withFileTypes: true }).sort((a, b) => a.name.localeCompare(b.name))) {
    const p = path.join(dir, entry.name);
    if (entry.isDirectory()) models(p, out);
    else if (/\.(glb|gltf)$/i.test(entry.name)) out.push(p);
  }
  return out;
}

// Resources of a text glTF resolve inside its own folder only: a URI that climbs out is refused.
function loader(file) {
  const base = path.dirname(path.resolve(file));
  return (uri) =>
    new Promise((resolve, reject) => {
      const target = path.resolve(base, decodeURIComponent(uri));
      if (target !== base && !target.startsWith(base + path.sep)) return reject(`outside the model's folder: ${uri}`);
      fs.readFile(target, (err, data) => (err ? reject(err.toString()) : resolve(new Uint8Array(data))));
    });
}

async function main() {
  const files = [];
  for (const r of roots) {
    if (!fs.existsSync(r)) {
      console.error(`gltf-validate: no folder ${r}`);
      process.exit(1);
    }
    models(r, files);
  }
  if (files.length === 0) {
    console.error(`gltf-validate: no models under ${roots.join(" ")}`);
    process.exit(1);
  }
  let bad = 0, errors = 0, warnings = 0;
  for (const f of files) {
    let report;
    try {
      report = await validator.validateBytes(new Uint8Array(fs.readFileSync(f)), {
        uri: path.basename(f),
        maxIssues: 0,
        writeTimestamp: false,
        externalResourceFunction: loader(f),
      });
    } catch (e) {
      console.log(`${f}: cannot be validated: ${e}`);
      ++bad;
      continue;
    }
    const is = report.issues;
    errors += is.numErrors;
    warnings += is.numWarnings;
    if (is.numErrors > 0) ++bad;
    console.log(`${f}: ${is.numErrors} errors, ${is.numWarnings} warnings, ${is.numInfos} infos, ${is.numHints} hints`);
    // One line per issue code with its count and first place, so a mesh-wide fault is one line.
    const byCode = new Map();
    for (const m of is.messages) {
      if (m.severity !== 0 && !(showWarnings && m.severity === 1)) continue;
      const k = `${m.severity === 0 ? "error" : "warning"} ${m.code}`;
      if (!byCode.has(k)) byCode.set(k, { n: 0, first: m });
      byCode.get(k).n++;
    }
    for (const [k, v] of byCode) console.log(`  ${k} x${v.n}: ${v.first.message} (at ${v.first.pointer || "-"})`);
  }
  console.log(`gltf-validate: ${files.length} models, ${errors} errors, ${warnings} warnings, ${bad} failing`);
  process.exit(bad > 0 ? 1 : 0);
}

main().catch((e) => {
  console.error(`gltf-validate: ${e}`);
  process.exit(1);
});
