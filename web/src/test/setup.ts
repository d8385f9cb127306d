import { cleanup, configure } from "@testing-library/react";
import { afterEach } from "vitest";

// Waiting for the screen to settle may take long on a loaded machine; it never decides a result.
configure({ asyncUtilTimeout: 20_000 });

afterEach(() => {
  cleanup();
  window.localStorage.clear();
  delete (window as { __lumarth_ipc?: unknown }).__lumarth_ipc;
});
