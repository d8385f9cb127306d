import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

export default defineConfig({
  plugins: [react()],
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    // Limits for a machine that is busy building C++ beside the suite; no test measures time.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
