import { describe, expect, test } from "vitest";

import { CommandError, invoke_command } from "./ipc";
import { install_bridge } from "./test/bridge_double";

describe("a refused command always arrives as a CommandError", () => {
  test.each([
    {
      name: "an AppError is kept whole",
      thrown: { code: "RATE_LIMITED", retryable: true, retryAfterSeconds: 5, issues: [{ path: "email", code: "x" }] },
      detail: { code: "RATE_LIMITED", retryable: true, retryAfterSeconds: 5, issues: [{ path: "email", code: "x" }] },
    },
    {
      name: "a plain text refusal of argument decoding",
      thrown: "invalid args `email` for command `auth_login`: missing field",
      detail: { code: "INTERNAL", retryable: false },
    },
    { name: "an object with a numeric code", thrown: { code: 42, retryable: true }, detail: { code: "INTERNAL", retryable: false } },
    { name: "a script error", thrown: new TypeError("boom"), detail: { code: "INTERNAL", retryable: false } },
    { name: "nothing at all", thrown: undefined, detail: { code: "INTERNAL", retryable: false } },
    { name: "an array", thrown: ["NOT_FOUND"], detail: { code: "INTERNAL", retryable: false } },
  ])("$name", async ({ thrown, detail }) => {
    install_bridge({
      probe: () => {
        throw thrown;
      },
    });
    const error = await invoke_command("probe").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(CommandError);
    const commandError = error as CommandError;
    expect(commandError.name).toBe("CommandError");
    expect(commandError.message).toBe(detail.code);
    expect(commandError.code).toBe(detail.code);
    expect(commandError.detail).toEqual(detail);
  });

  test("outside the program there is no bridge, and that too is INTERNAL", async () => {
    const error = await invoke_command("app_info").catch((e: unknown) => e);
    expect(error).toBeInstanceOf(CommandError);
    expect((error as CommandError).detail).toEqual({ code: "INTERNAL", retryable: false });
  });
});
