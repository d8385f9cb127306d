// The mail finder at 2000 findings over 500 services: from the findings reply to the painted list,
// and each switch of the "Show" filter, against the floor of a plain list of the same rows (each
// row's domain and summary line, worked out beforehand). Run by bench/web/mail_finder.sh, which
// prints the p50 and p95 of every case; the test suites never run it and nothing here is asserted.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, render } from "@testing-library/react";
import type { ReactNode } from "react";
import { MemoryRouter } from "react-router";
import { test } from "vitest";

import type { MailFinding } from "../../contract/records";
import { DELETION_DIRECTORY, DELETION_ENTRIES } from "./deletion_directory";
import { FinderList } from "./mail_finder";
import { FILTERS } from "./texts";
import { type FinderFilter, row_summary, service_rows } from "./view_model";

const SERVICES = 500;
const PER_SERVICE = 4;
const WARMUP = 5;
const SAMPLES = 40;
const NOW = Date.parse("2026-06-01T12:00:00Z");
const DAY = 24 * 3600 * 1000;
const KINDS = ["account", "newsletter", "security_alert", "broker"] as const;
const CATEGORIES = ["password_reset", "new_sign_in", "security_notice", null] as const;

// Half the services are in the deletion directory (through a sender subdomain), half are not.
const domains = Array.from({ length: SERVICES }, (_, i) =>
  i % 2 === 0 ? `mail.${DELETION_ENTRIES[i % DELETION_ENTRIES.length]!.domains[0]}`.replace(/^mail\.(.*)$/, `m${i}.$1`) : `service-${i}.example`,
);
const findings: MailFinding[] = domains.flatMap((domain, d) =>
  Array.from({ length: PER_SERVICE }, (_, k) => {
    const kind = KINDS[(d + k) % KINDS.length]!;
    const age = ((d * 37 + k * 101) % 1200) * DAY + k * 1000;
    return {
      id: `f-${d}-${k}`,
      connectionId: "m1",
      kind,
      domain,
      category: kind === "security_alert" ? CATEGORIES[(d + k) % CATEGORIES.length]! : null,
      firstSeenAt: new Date(NOW - age - 400 * DAY).toISOString(),
      // Half the times without fractions, as the mail check writes them.
      lastSeenAt: new Date(NOW - age).toISOString().replace(k % 2 === 0 ? ".000Z" : "#", "Z"),
      count: 1 + ((d + k) % 9),
      status: (d + k) % 7 === 0 ? "done" : "open",
    };
  }),
);

const client = new QueryClient();
const wrap = (node: ReactNode) => (
  <QueryClientProvider client={client}>
    <MemoryRouter>{node}</MemoryRouter>
  </QueryClientProvider>
);

// The floor: the rows the finder would show, as plain list items with the same two texts.
function PlainList({ filter }: { filter: FinderFilter }) {
  return (
    <ul>
      {plain[filter].map((row) => (
        <li key={row.domain}>
          <span>{row.domain}</span>
          <p>{row.summary}</p>
        </li>
      ))}
    </ul>
  );
}
const plain = Object.fromEntries(
  FILTERS.map(({ value }) => [
    value,
    service_rows(findings, value, DELETION_DIRECTORY, NOW).map((row) => ({ domain: row.domain, summary: row_summary(row, NOW) })),
  ]),
) as Record<FinderFilter, { domain: string; summary: string }[]>;

function percentile(samples: number[], p: number): number {
  const sorted = [...samples].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)]!;
}

const time = (run: () => void) => {
  const start = performance.now();
  run();
  return performance.now() - start;
};

const line = (name: string, samples: number[]) =>
  `${name.padEnd(44)} p50 ${percentile(samples, 50).toFixed(2).padStart(8)} ms   p95 ${percentile(samples, 95).toFixed(2).padStart(8)} ms`;

// The finder and its floor in alternated pairs, so that drift (garbage collection, the JIT, the
// machine's load) touches both alike; the ratio is of the medians.
function measure_pair(name: string, finder: () => void, floor: () => void) {
  for (let i = 0; i < WARMUP; i++) {
    finder();
    floor();
  }
  const a: number[] = [];
  const b: number[] = [];
  for (let i = 0; i < SAMPLES; i++) {
    a.push(time(finder));
    b.push(time(floor));
  }
  console.log(line(`finder: ${name}`, a));
  console.log(line(`floor: plain list, ${name}`, b));
  console.log(`ratio ${name}: ${(percentile(a, 50) / percentile(b, 50)).toFixed(2)}x`);
}

// Mounting from nothing to the painted list, then taking it down again (not timed).
function mounter(node: () => ReactNode) {
  let view: ReturnType<typeof render> | null = null;
  return () => {
    const elapsed = time(() =>
      act(() => {
        view = render(wrap(node()));
      }),
    );
    act(() => view!.unmount());
    return elapsed;
  };
}

// One list kept mounted, switched to the next filter each time.
function switcher(node: (filter: FinderFilter) => ReactNode) {
  let view: ReturnType<typeof render> | null = null;
  act(() => {
    view = render(wrap(node("all")));
  });
  let i = 0;
  return {
    run: () => {
      i = (i + 1) % FILTERS.length;
      act(() => view!.rerender(wrap(node(FILTERS[i]!.value))));
    },
    done: () => act(() => view!.unmount()),
  };
}

test("mail finder: 2000 findings over 500 services", { timeout: 600_000 }, () => {
  console.log(`${findings.length} findings, ${new Set(domains).size} services, ${SAMPLES} alternated pairs after ${WARMUP} warm-up pairs`);
  // Only the mount is timed, not the unmount that makes room for the next one.
  const mountFinder = mounter(() => <FinderList findings={findings} filter="all" now={NOW} />);
  const mountFloor = mounter(() => <PlainList filter="all" />);
  const mounts = { finder: [] as number[], floor: [] as number[] };
  for (let i = 0; i < WARMUP; i++) {
    mountFinder();
    mountFloor();
  }
  for (let i = 0; i < SAMPLES; i++) {
    mounts.finder.push(mountFinder());
    mounts.floor.push(mountFloor());
  }
  console.log(line("finder: reply to painted list", mounts.finder));
  console.log(line("floor: plain list, 500 rows", mounts.floor));
  console.log(`ratio reply to painted list: ${(percentile(mounts.finder, 50) / percentile(mounts.floor, 50)).toFixed(2)}x`);

  const finder = switcher((filter) => <FinderList findings={findings} filter={filter} now={NOW} />);
  const floor = switcher((filter) => <PlainList filter={filter} />);
  measure_pair("filter switch", finder.run, floor.run);
  finder.done();
  floor.done();
});
