import { describe, expect, test } from "vitest";

import { shell } from "./commands";
import { CommandError } from "./ipc";
import { install_bridge } from "./test/bridge_double";

describe("opening a link in the system browser", () => {
  test.each([
    { name: "a web page", url: "https://lumarth.app/account/support", mailto: false, opened: true },
    { name: "a plain http page", url: "http://localhost:8080/", mailto: false, opened: true },
    { name: "a mail address where the page allows one", url: "mailto:support@lumarth.app", mailto: true, opened: true },
    { name: "a mail address where the page does not", url: "mailto:support@lumarth.app", mailto: false, opened: false },
    { name: "script", url: "javascript:alert(1)", mailto: true, opened: false },
    { name: "a local file", url: "file:///etc/passwd", mailto: false, opened: false },
    { name: "no address at all", url: "lumarth.app", mailto: false, opened: false },
  ])("$name", async ({ url, mailto, opened }) => {
    const bridge = install_bridge({ "plugin:opener|open_url": () => null });
    const result = shell.openUrl(url, { mailto });
    if (opened) {
      await expect(result).resolves.toBeUndefined();
      expect(bridge.calls).toEqual([{ cmd: "plugin:opener|open_url", args: { url } }]);
    } else {
      // Refused before it reaches the program, and said to the caller.
      const error = await result.catch((thrown: unknown) => thrown);
      expect(error).toBeInstanceOf(CommandError);
      expect((error as CommandError).detail).toEqual({ code: "INTERNAL", retryable: false });
      expect(bridge.calls).toEqual([]);
    }
  });

  test("the program's opener refusing the address reaches the caller as a CommandError", async () => {
    install_bridge({
      "plugin:opener|open_url": () => {
        throw "the URL could not be opened";
      },
    });
    const error = await shell.openUrl("https://lumarth.app/").catch((thrown: unknown) => thrown);
    expect(error).toBeInstanceOf(CommandError);
    expect((error as CommandError).code).toBe("INTERNAL");
  });
});
