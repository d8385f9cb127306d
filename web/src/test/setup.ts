import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

afterEach(() => {
  cleanup();
  window.localStorage.clear();
  delete (window as { __lumarth_ipc?: unknown }).__lumarth_ipc;
});
