// The mail finder benchmark's Vitest set-up: the interface's own test environment, with only the
// benchmark file included. bench/web/mail_finder.sh runs it from web/.
export default {
  test: {
    environment: "jsdom",
    include: ["src/pages/connections/mail_finder.perf.tsx"],
    testTimeout: 600_000,
  },
};
