// The first script holds what the window needs to be shown: the frame with its spinner and the
// first reads. The query cache comes with the session's script, the route contract and the schema
// library with the signed-in shell: a static import that reaches them from here would put them
// back into every start, before the window is shown.
import { existsSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { describe, expect, test } from "vitest";

const SRC = resolve(__dirname);

// Static imports only: `import type` leaves nothing in the script, import() is fetched later.
const STATIC = /^\s*(?:import|export)\s+(?!type\s)(?:[^'";]*?\sfrom\s*)?["']([^"']+)["']/gm;

function module_file(from: string, specifier: string): string | null {
  const base = resolve(dirname(from), specifier);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, join(base, "index.ts"), join(base, "index.tsx")]) {
    if (/\.(ts|tsx)$/.test(candidate) && existsSync(candidate)) return candidate;
  }
  return null;
}

// Every module the first script is built from, and the packages they import, with the path of
// imports that led to each.
function first_script(entry: string) {
  const files = new Map<string, string[]>([[entry, []]]);
  const packages = new Map<string, string[]>();
  const queue = [entry];
  while (queue.length > 0) {
    const file = queue.shift()!;
    const chain = [...files.get(file)!, relative(SRC, file)];
    for (const match of readFileSync(file, "utf8").matchAll(STATIC)) {
      const specifier = match[1]!;
      if (!specifier.startsWith(".")) {
        const name = specifier.match(/^(?:@[^/]+\/)?[^/]+/)![0];
        if (!packages.has(name)) packages.set(name, chain);
        continue;
      }
      const target = module_file(file, specifier);
      if (target === null || files.has(target)) continue;
      files.set(target, chain);
      queue.push(target);
    }
  }
  return { files, packages };
}

describe("the first script", () => {
  const { files, packages } = first_script(join(SRC, "main.tsx"));

  test("reaches the frame and the first reads, and the reply checks with them", () => {
    const reached = [...files.keys()].map((f) => relative(SRC, f));
    expect(reached).toEqual(
      expect.arrayContaining(["commands.ts", "frame/app.tsx", "frame/first_reads.ts", "contract/reply_check.ts"]),
    );
  });

  test("carries neither the query cache nor the session's part of the frame", () => {
    expect(packages.get("@tanstack/react-query")).toBeUndefined();
    const session = [...files.entries()]
      .filter(([file]) => /frame\/(?:session|body|auth|settings|query)\.tsx?$/.test(file))
      .map(([file, chain]) => `${[...chain, relative(SRC, file)].join(" → ")}`);
    expect(session).toEqual([]);
  });

  test("carries neither the schema library nor the route contract", () => {
    expect(packages.get("zod")).toBeUndefined();
    const contract = [...files.entries()]
      .filter(([file]) => /contract\/(?:zod|shapes|records|values|routes|call)\.ts$/.test(file))
      .map(([file, chain]) => `${[...chain, relative(SRC, file)].join(" → ")}`);
    expect(contract).toEqual([]);
  });
});
