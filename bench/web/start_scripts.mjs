// What each screen of a start loads of the embedded interface: the first script (and style sheet)
// that the document names, then what the sign-in screen and the signed-in overview fetch on top:
// the scripts they import, the chunks those import, and the style sheets that come with them.
// Sizes are those of the asset table (bytes as built, and as stored with Brotli).
//
//   node bench/web/start_scripts.mjs <web-dist folder> <asset_sizes.tsv>
import { readFileSync, readdirSync } from "node:fs";
import { join } from "node:path";

const [dist, table] = process.argv.slice(2);
const sizes = new Map(
  readFileSync(table, "utf8")
    .trim()
    .split("\n")
    .slice(1)
    .map((line) => line.split("\t"))
    .map(([key, bytes, brotli]) => [key, { bytes: Number(bytes), brotli: Number(brotli) }]),
);

// A chunk's static imports, and for each script it imports on demand, what is fetched with it
// (Vite lists the scripts and style sheets to load alongside each import()).
function links(file) {
  const code = readFileSync(join(dist, "assets", file), "utf8");
  const statics = [...code.matchAll(/(?:from|import)\s*"\.\/([^"]+\.js)"/g)].map((m) => m[1]);
  const table = code.match(/m\.f=\[([^\]]*)\]/)?.[1];
  const listed = table ? [...table.matchAll(/"assets\/([^"]+)"/g)].map((m) => m[1]) : [];
  const dynamic = new Map();
  for (const m of code.matchAll(/import\("\.\/([^"]+\.js)"\)[^;]*?__vite__mapDeps\(\[([\d,]*)\]\)/g)) {
    dynamic.set(m[1], m[2] === "" ? [] : m[2].split(",").map((i) => listed[Number(i)]));
  }
  for (const m of code.matchAll(/import\("\.\/([^"]+\.js)"\)/g)) if (!dynamic.has(m[1])) dynamic.set(m[1], []);
  return { statics: statics.filter((f) => f !== file), dynamic };
}

const scripts = readdirSync(join(dist, "assets")).filter((f) => f.endsWith(".js"));
const graph = new Map(scripts.map((f) => [f, links(f)]));

function add(set, file) {
  if (set.has(file)) return;
  set.add(file);
  if (file.endsWith(".js")) for (const next of graph.get(file)?.statics ?? []) add(set, next);
}

// `names`: the scripts loaded on demand that the screen needs, by the start of their file name.
function screen(first, names) {
  const set = new Set(first);
  for (const name of names) {
    for (const { dynamic } of graph.values()) {
      for (const [target, deps] of dynamic) {
        if (!target.startsWith(`${name}-`)) continue;
        add(set, target);
        for (const dep of deps) add(set, dep);
      }
    }
  }
  return set;
}

const html = readFileSync(join(dist, "index.html"), "utf8");
const first = new Set();
for (const m of html.matchAll(/(?:src|href)="\/assets\/([^"]+\.(?:js|css))"/g)) add(first, m[1]);

const rows = [
  ["first script and style sheet", first],
  ["sign-in screen", screen(first, ["sign_in"])],
  ["signed in: the overview", screen(first, ["signed_in", "status_list", "page-overview"])],
  // The overview's first paint waits for the graph; what it shows once the graph is in (the full
  // overview, the ranking of fixes) is fetched meanwhile, and counted here.
  [
    "signed in: the overview, drawn in full",
    screen(first, ["signed_in", "status_list", "page-overview", "full_overview", "rank"]),
  ],
];
const sum = (set, ext, field) =>
  [...set].filter((f) => f.endsWith(ext)).reduce((total, f) => total + (sizes.get(`/assets/${f}`)?.[field] ?? 0), 0);
console.log(`\n${"what a start loads".padEnd(40)} ${"scripts".padStart(8)} ${"bytes".padStart(10)} ${"brotli".padStart(10)}   style sheets (brotli)`);
for (const [label, set] of rows) {
  const count = [...set].filter((f) => f.endsWith(".js")).length;
  console.log(
    `${label.padEnd(40)} ${String(count).padStart(8)} ${String(sum(set, ".js", "bytes")).padStart(10)} ` +
      `${String(sum(set, ".js", "brotli")).padStart(10)}   ${sum(set, ".css", "brotli")}`,
  );
}
